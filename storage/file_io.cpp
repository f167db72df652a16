/*
 * Wraps the POSIX file calls for the storage code and converts integers to and from little-endian
 * bytes. Reads and writes take explicit offsets, so they neither use nor move the descriptor's
 * file position. Calls interrupted by a signal are repeated, and short transfers are continued
 * until the length is met, the file ends or an error stops them.
 */
#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// New files are open to their owner only, and O_CLOEXEC keeps the descriptor from programs started
// later.
int OpenStoreFile(const char* path, int flags)
{
    if (!path || !*path)
        return kStorageFailed;
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An error after some progress returns the bytes written: 60 of 100 gives 60, which WriteAllAt
// turns into false.
int64_t WriteSomeAt(int fd, const void* data, int64_t length, int64_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(fd, bytes + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done == 0 && length > 0 ? kStorageFailed : done;
}

bool WriteAllAt(int fd, const void* data, int64_t length, int64_t offset)
{
    return length <= 0 || WriteSomeAt(fd, data, length, offset) == length;
}

// Unlike a write, an error here discards earlier progress; a short count means the file ended.
int64_t ReadSomeAt(int fd, void* buffer, int64_t length, int64_t offset)
{
    char* bytes = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, bytes + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kStorageFailed;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Each chunk starts at the size gathered so far. On a read error, out keeps the part already read.
bool ReadStoreFile(const char* path, std::string& out)
{
    int fd = OpenStoreFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    out.clear();
    char chunk[65536];
    int64_t got;
    while ((got = ReadSomeAt(fd, chunk, sizeof chunk, static_cast<int64_t>(out.size()))) > 0)
        out.append(chunk, static_cast<size_t>(got));
    close(fd);
    return got == 0;
}

// Syncing the folder makes a new or renamed file's directory entry durable. "/a" gives "/", and a
// bare name gives ".".
bool SyncParentFolder(const char* path)
{
    std::string folder(path ? path : "");
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash == 0 ? 1 : slash);
    int fd = OpenStoreFile(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Shifts make the layout independent of the host's byte order and alignment: 0x01020304 is stored
// as 04 03 02 01.
void PutLE32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLE64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

uint64_t GetLE64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}
