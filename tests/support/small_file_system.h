// A small tmpfs mounted over a test's folder, so that a real program meets a
// full disk or a read-only working folder as a user would. Mounting needs
// root (CAP_SYS_ADMIN); where it is not allowed Mounted() is false and the
// test skips. The file system goes when the object does.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

class CSmallFileSystem {
public:
    // Mounts megabytes of tmpfs at path (an existing, empty folder).
    CSmallFileSystem(const std::string& path, int megabytes) : path(path)
    {
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~CSmallFileSystem()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;

    bool Mounted() const { return mounted; }

    // Makes the file system read-only; false when it could not be.
    bool MakeReadOnly()
    {
        return mounted && mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                                nullptr) == 0;
    }

    // Makes the file system writable again; false when it could not be.
    bool MakeWritable()
    {
        return mounted && mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

    // Writes the file name until the disk is full; true when it is.
    bool Fill(const std::string& name = "filler")
    {
        int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        std::vector<char> block(1 << 16, 'x');
        size_t piece = block.size();
        bool full = false;
        while (!full) {
            ssize_t written = write(fd, block.data(), piece);
            if (written >= 0)
                continue;
            if (errno != ENOSPC)
                break;
            // The last bytes go in smaller pieces, so that not even one is left.
            if (piece == 1)
                full = true;
            else
                piece /= 2;
        }
        close(fd);
        return full;
    }

private:
    std::string path;
    bool mounted = false;
};
