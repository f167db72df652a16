/*
 * Opens files through one table of modes, as streams or as raw descriptors, and closes them
 * through two holder classes. Paths go through DiskPath right before the system call, and opens
 * ask for close-on-exec. Both holders close what they have before opening anew, so one object can
 * serve several files and a failed open leaves it empty.
 */
#include "foundation/files/file_handle.h"

#include "foundation/files/disk_path.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// New files get read and write for everyone the umask lets through, as the
// stream opens do.
constexpr mode_t kCreatePermission = 0666;

struct OpenMode {
    const char* streamMode;
    int descriptorFlags;
    int streamFlags;  // the flags the stream mode stands for
};

// The kOpen constants index these rows, so both must keep the same order.
const OpenMode kModes[kOpenModeCount] = {
    {"rb", O_RDONLY, O_RDONLY},
    {"rb+", O_RDWR, O_RDWR},
    {"rb+", O_RDWR | O_CREAT, O_RDWR | O_CREAT},
    {"wb+", O_WRONLY | O_CREAT, O_RDWR | O_CREAT | O_TRUNC},
    {"ab", O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_APPEND | O_CREAT},
};

bool ValidIndex(int modeIndex)
{
    return modeIndex >= 0 && modeIndex < kOpenModeCount;
}

}  // namespace

FILE* OpenStream(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    std::string withCloseOnExec(mode);
    // The C library reads 'e' as close-on-exec: "rb" is opened as "rbe".
    if (withCloseOnExec.find('e') == std::string::npos)
        withCloseOnExec += 'e';
    return std::fopen(DiskPath(path).c_str(), withCloseOnExec.c_str());
}

FILE* OpenFileMode(const char* path, int modeIndex)
{
    if (!path || !ValidIndex(modeIndex))
        return nullptr;
    // This row's "rb+" would fail in fopen on a missing file, so it takes the path below.
    if (modeIndex != kOpenReadWriteCreate)
        return OpenStream(path, kModes[modeIndex].streamMode);
    // Open or create in one step: trying "rb+" and then "wb+" would truncate a
    // file that another process created in between.
    int descriptor = open(DiskPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kCreatePermission);
    if (descriptor < 0)
        return nullptr;
    FILE* stream = fdopen(descriptor, "rb+");
    // A failed fdopen does not take over the descriptor; without this close it would leak.
    if (!stream)
        close(descriptor);
    return stream;
}

// Seeking writes out buffered data first, so pending writes count. The old position is restored; a
// stream that cannot seek gives 0.
int64_t GetStreamLength(FILE* stream)
{
    if (!stream)
        return 0;
    off_t position = ftello(stream);
    if (position < 0 || fseeko(stream, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(stream);
    fseeko(stream, position, SEEK_SET);
    return end < 0 ? 0 : end;
}

// A line too long for the buffer comes in pieces: with size 4, "abcdef" and its LF give "abc",
// "def", then "".
char* ReadLine(char* buffer, int size, FILE* stream)
{
    if (!buffer || size <= 0 || !stream || !std::fgets(buffer, size, stream))
        return nullptr;
    size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[--length] = 0;
        if (length > 0 && buffer[length - 1] == '\r')
            buffer[--length] = 0;
    }
    return buffer;
}

bool CFileHandle::Open(const char* path, const char* mode)
{
    Close();
    stream = OpenStream(path, mode);
    dirty = 0;
    return stream != nullptr;
}

bool CFileHandle::OpenIndex(const char* path, int modeIndex)
{
    Close();
    stream = OpenFileMode(path, modeIndex);
    dirty = 0;
    return stream != nullptr;
}

bool CFileHandle::Close()
{
    if (!stream)
        return true;
    // The stream is gone even when fclose fails, so the pointer is dropped either way; the result
    // still tells of buffered data that could not be written.
    int result = std::fclose(stream);
    stream = nullptr;
    dirty = 0;
    return result == 0;
}

bool CFileDesc::OpenIndex(const char* path, int modeIndex)
{
    Close();
    if (!path || !ValidIndex(modeIndex))
        return false;
    descriptor = open(DiskPath(path).c_str(), kModes[modeIndex].descriptorFlags | O_CLOEXEC,
                      kCreatePermission);
    return descriptor >= 0;
}

bool CFileDesc::OpenAsStream(const char* path, int modeIndex)
{
    Close();
    if (!path || !ValidIndex(modeIndex))
        return false;
    descriptor = open(DiskPath(path).c_str(), kModes[modeIndex].streamFlags | O_CLOEXEC, kCreatePermission);
    return descriptor >= 0;
}

bool CFileDesc::Open(const char* path, const char* modeText)
{
    int modeIndex = kOpenReadWrite;
    for (int i = 0; modeText && i < kOpenModeCount; ++i) {
        // The first match wins, so "rb+" gives row 1 and never the creating row 2.
        if (std::strcmp(modeText, kModes[i].streamMode) == 0) {
            modeIndex = i;
            break;
        }
    }
    return OpenIndex(path, modeIndex);
}

size_t CFileDesc::Read(void* buffer, size_t size, size_t count)
{
    // The division keeps size * count from overflowing.
    if (descriptor < 0 || !buffer || size == 0 || count > SIZE_MAX / size)
        return 0;
    size_t wanted = size * count;
    size_t got = 0;
    char* bytes = static_cast<char*>(buffer);
    // One read may return less than asked or be interrupted by a signal, so it repeats until the
    // request is filled, the file ends or an error occurs.
    while (got < wanted) {
        ssize_t n = read(descriptor, bytes + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A partial item is not counted: 10 bytes read with size 4 return 2, though the buffer and
    // file position include the last 2 bytes.
    return got / size;
}

bool CFileDesc::Close()
{
    if (descriptor < 0)
        return true;
    int result = close(descriptor);
    descriptor = -1;
    return result == 0;
}
