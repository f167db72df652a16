#include "foundation/files/file_stream.h"

#include "foundation/text/binstr_take.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

CFileStream::~CFileStream()
{
    Flush(1);
    file.Close();
}

int CFileStream::Open(const char* newPath, int newMode)
{
    if (!newPath || !*newPath)
        return kStreamFailed;
    CStr copy(newPath);
    if (!copy.data)
        return kStreamFailed;
    Close();
    TakeBuffer(path, copy);
    return OpenMode(newMode);
}

int CFileStream::OpenMode(int newMode)
{
    if (file.stream)
        Close();
    mode = newMode;
    endOwed = false;
    writtenCount = 0;
    if (path.data && newMode != kOpenWriteTruncate)
        writtenCount = static_cast<int32_t>(std::min<int64_t>(GetFileLength(path.data), INT32_MAX));
    windowEnd = 0;
    EmptyWindow();
    if (!path.data || !file.OpenIndex(path.data, newMode))
        return kStreamOpenFailed;
    // The stream keeps its own write buffer and read window. A C library
    // buffer beneath them would only copy the bytes once more, and refill
    // itself with a read on every seek (a message is read by windows at
    // several positions): unbuffered, a seek is one lseek and a window one
    // read.
    std::setvbuf(file.stream, nullptr, _IONBF, 0);
    return kStreamOk;
}

int CFileStream::Close()
{
    int result = Flush(1);
    endOwed = false;
    if (!file.Close())
        result = kStreamFailed;
    windowEnd = 0;
    EmptyWindow();
    writeBuffer.length = 0;
    if (writeBuffer.data)
        writeBuffer.data[0] = 0;
    return result;
}

int CFileStream::Delete()
{
    Close();
    return path.data && DeleteFileSafe(path.data, 0) ? kStreamOk : kStreamFailed;
}

int CFileStream::Seek(int32_t position)
{
    if (!file.stream || Flush(1) != kStreamOk)
        return kStreamFailed;
    if (fseeko(file.stream, static_cast<off_t>(startOffset) + position, SEEK_SET) != 0)
        return kStreamFailed;
    endOwed = false;
    windowEnd = position;
    EmptyWindow();
    return kStreamOk;
}

int CFileStream::ReadRest(CStr* out)
{
    if (!file.stream)
        return kStreamNoData;
    int result = Flush(1);
    if (result != kStreamOk || (result = MoveToEndIfOwed()) != kStreamOk)
        return result;
    EmptyWindow();
    std::vector<char> piece(std::max(bufferSize, 4096));
    for (;;) {
        size_t got = std::fread(piece.data(), 1, piece.size(), file.stream);
        if (got == 0)
            return kStreamOk;
        if (out)
            out->AppendRaw(static_cast<int32_t>(got), piece.data());
        windowEnd += static_cast<int32_t>(got);
    }
}

int CFileStream::WriteLengthField(int32_t position, int32_t value)
{
    int result = Flush(1);
    if (result != kStreamOk)
        return result;
    char field[11];
    if (value == -1)
        value = GetSize();
    if (!file.stream || mode == kOpenAppend || position < 0 || !FormatLengthField(value, field))
        return kStreamFailed;
    if (pwrite(fileno(file.stream), field, 10, position) != 10)
        result = kStreamFailed;
    // Writes and reads go on at the end, which is sought only when one comes.
    endOwed = true;
    return result;
}

int CFileStream::MoveToEndIfOwed()
{
    if (!endOwed)
        return kStreamOk;
    if (fseeko(file.stream, 0, SEEK_END) != 0)
        return kStreamFailed;
    endOwed = false;
    return kStreamOk;
}

bool CFileStream::Writable() const
{
    return mode == kOpenReadWriteCreate || mode == kOpenWriteTruncate || mode == kOpenAppend;
}

int CFileStream::Buffered(int32_t before)
{
    const int32_t added = writeBuffer.length - before;
    if (added > INT32_MAX - writtenCount) {
        writeBuffer.length = before;
        writeBuffer.data[before] = 0;
        return kStreamFailed;
    }
    writtenCount += added;
    return Flush(0);
}

int CFileStream::WriteEscaped(int32_t length, const char* data, int escapeMode)
{
    if (!Writable())
        return kStreamFailed;
    const int32_t before = writeBuffer.length;
    writeBuffer.AppendEscaped(length, data, escapeMode);
    return Buffered(before);
}

int CFileStream::Write(int32_t length, const char* data)
{
    if (!Writable())
        return kStreamFailed;
    if (length <= 0 || !data)
        return kStreamOk;
    const int32_t before = writeBuffer.length;
    if (length > INT32_MAX - 8 - before || writeBuffer.AppendRaw(length, data) != before + length)
        return kStreamFailed;
    return Buffered(before);
}

int CFileStream::WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                               int32_t replacementLength, const char* replacement)
{
    if (!Writable())
        return kStreamFailed;
    const int32_t before = writeBuffer.length;
    writeBuffer.AppendReplaced(text, patternLength, pattern, replacementLength, replacement);
    return Buffered(before);
}

int CFileStream::ReadWindow(int32_t count, CStr** out)
{
    EmptyWindow();
    if (!file.stream)
        return kStreamNoData;
    int result = Flush(1);
    if (result != kStreamOk || (result = MoveToEndIfOwed()) != kStreamOk)
        return result;
    count = std::max(count, 0);
    if (window.capacity < count + 2 && window.SetBufferSize(count + 2) < count + 2)
        return kStreamFailed;
    size_t got = std::fread(window.data, 1, count, file.stream);
    window.length = static_cast<int32_t>(got);
    window.data[got] = 0;
    windowEnd += window.length;
    if (out)
        *out = &window;
    return kStreamOk;
}

int CFileStream::Truncate(int32_t position)
{
    if (!file.stream || Flush(1) != kStreamOk || std::fflush(file.stream) != 0)
        return kStreamFailed;
    if (position == -1) {
        if (MoveToEndIfOwed() != kStreamOk)
            return kStreamFailed;
        off_t current = ftello(file.stream);
        if (current < 0 || current > INT32_MAX)
            return kStreamFailed;
        position = static_cast<int32_t>(current);
    }
    if (position < 0 || ftruncate(fileno(file.stream), position) != 0)
        return kStreamFailed;
    writtenCount = position;
    return kStreamOk;
}

int CFileStream::Flush(int force)
{
    if (!Writable() || writeBuffer.length == 0 || (!force && writeBuffer.length <= bufferSize))
        return kStreamOk;
    if (!file.stream || MoveToEndIfOwed() != kStreamOk)
        return kStreamFailed;
    const int32_t pending = writeBuffer.length;
    const size_t written = std::fwrite(writeBuffer.data, 1, pending, file.stream);
    file.dirty = 1;
    const bool flushed = std::fflush(file.stream) == 0;
    if (flushed)
        file.dirty = 0;
    // What the file did not take stays pending.
    writeBuffer.Mid(static_cast<int32_t>(written), pending);
    return flushed && static_cast<int32_t>(written) == pending ? kStreamOk : kStreamFailed;
}
