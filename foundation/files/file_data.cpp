/*
 * Reads and writes whole files that may start with a version line, "Ver", two numbers and a line
 * end, ahead of the data. Reading goes through ReadFileRaw, which opens the stream, and ReadOpen,
 * which sizes the buffer and takes the line off if the caller asked for a version. The checksums
 * do not ask, so they cover that line too.
 */
#include "foundation/files/file_data.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/codecs/checksum.h"
#include "foundation/files/file_handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace {

constexpr size_t kVersionProbe = 64;

// Parses the version line at the start of head (length bytes, NUL after).
// Returns the offset where the data begins.
size_t ParseVersionLine(const char* head, size_t length, int32_t* major, int32_t* minor)
{
    // Without a version line these defaults stand and the data begins at 0. "Ver2.5" and a LF give
    // 2 and 5 and an offset of 7. The NUL after head is needed because atol knows no length.
    int32_t majorValue = 1;
    int32_t minorValue = 0;
    size_t offset = 0;
    if (length >= 3 && std::memcmp(head, "Ver", 3) == 0) {
        offset = 3;
        majorValue = static_cast<int32_t>(std::atol(head + offset));
        while (offset < length && AsciiIsDigit(head[offset]))
            ++offset;
        if (offset < length)
            ++offset;  // the point
        minorValue = static_cast<int32_t>(std::atol(head + offset));
        while (offset < length && AsciiIsDigit(head[offset]))
            ++offset;
        if (offset < length && head[offset] == '\r' && offset + 1 < length && head[offset + 1] == '\n')
            offset += 2;
        else if (offset < length && head[offset] == '\n')
            ++offset;
    }
    if (major)
        *major = majorValue;
    if (minor)
        *minor = minorValue;
    return offset;
}

size_t ReadFully(FILE* stream, char* buffer, size_t wanted)
{
    size_t got = 0;
    while (got < wanted) {
        size_t n = std::fread(buffer + got, 1, wanted - got, stream);
        // Zero means the end of the file or an error; ReadOpen tells them apart with ferror.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

int32_t ReadOpen(FILE* stream, char** data, int32_t* major, int32_t* minor)
{
    struct stat info;
    // The limit leaves room in an int32_t for the length plus the closing NUL, which ReadFileData
    // passes on as a size.
    if (fstat(fileno(stream), &info) != 0 || info.st_size < 0 ||
        info.st_size > std::numeric_limits<int32_t>::max() - 2)
        return 0;
    size_t fileLength = static_cast<size_t>(info.st_size);

    char head[kVersionProbe + 1];
    size_t headLength = 0;
    size_t dataStart = 0;
    if (major || minor) {
        headLength = ReadFully(stream, head, fileLength < kVersionProbe ? fileLength : kVersionProbe);
        head[headLength] = 0;
        dataStart = ParseVersionLine(head, headLength, major, minor);
    }
    // A caller may want the version alone; the numbers are set by now, though the result is 0.
    if (!data)
        return 0;

    size_t dataLength = fileLength - dataStart;
    char* buffer = static_cast<char*>(std::malloc(dataLength + 1));
    if (!buffer)
        return 0;
    // The probe usually reads past the version line, and those bytes are data already taken from
    // the stream. For a 100-byte file with a 7-byte line, 57 of the 93 data bytes come from head
    // and 36 are still to be read. Without a probe both terms are 0.
    size_t fromHead = headLength - dataStart;
    std::memcpy(buffer, head + dataStart, fromHead);
    size_t got = fromHead + ReadFully(stream, buffer + fromHead, dataLength - fromHead);
    if (std::ferror(stream)) {
        std::free(buffer);
        return 0;
    }
    // A file that shrank while it was read gives what was there.
    buffer[got] = 0;
    *data = buffer;
    return static_cast<int32_t>(got);
}

}  // namespace

int32_t ReadFileRaw(const char* path, char** data, int32_t* major, int32_t* minor, const char* mode)
{
    // Cleared first, so that a result of 0 can be told apart: null data is a failure, a buffer
    // holding only the NUL is an empty file. The caller frees the buffer.
    if (data)
        *data = nullptr;
    if (!path || !*path)
        return 0;
    FILE* stream = OpenStream(path, mode ? mode : "rb");
    if (!stream)
        return 0;
    int32_t length = ReadOpen(stream, data, major, minor);
    std::fclose(stream);
    return length;
}

CStr* ReadFileData(const char* path, int32_t* major, int32_t* minor, const char* mode)
{
    // The caller gets an object even when the read fails; it then has no data attached.
    CStr* text = new CStr();
    char* data = nullptr;
    int32_t length = ReadFileRaw(path, &data, major, minor, mode);
    if (data)
        text->Attach(length + 1, length, &data);
    return text;
}

int32_t WriteFileData(const char* path, int32_t length, const void* data, const char* mode,
                      int32_t major, int32_t minor)
{
    // Refused before the file is opened, because the default mode would already have emptied an
    // existing one.
    if (!path || !*path || !data || length <= 0)
        return 0;
    FILE* stream = OpenStream(path, mode ? mode : "wb");
    if (!stream)
        return 0;
    bool ok = true;
    // 1.0 is what reading reports when there is no version line, so it need not be written. The
    // line is not part of the count returned.
    if (major != 1 || minor != 0)
        ok = std::fprintf(stream, "Ver%ld.%ld\n", static_cast<long>(major), static_cast<long>(minor)) > 0;
    size_t written = ok ? std::fwrite(data, 1, static_cast<size_t>(length), stream) : 0;
    // Bytes that never left the stream's buffer were not written.
    if (std::fclose(stream) != 0)
        return 0;
    return static_cast<int32_t>(written);
}

namespace {

// Checksum of a whole file's bytes, or 0 when it cannot be read.
uint32_t FileChecksum(const char* path, uint32_t (*checksum)(int32_t, const void*))
{
    char* data = nullptr;
    int32_t length = ReadFileRaw(path, &data, nullptr, nullptr, "rb");
    // An empty file still has a buffer and goes through checksum with length 0; only a failed read
    // skips it.
    uint32_t crc = data ? checksum(length, data) : 0;
    std::free(data);
    return crc;
}

}  // namespace

uint32_t GetFileCrc16(const char* path)
{
    return FileChecksum(path, Crc16);
}

uint32_t GetFileCRC(const char* path)
{
    return FileChecksum(path, Crc32);
}
