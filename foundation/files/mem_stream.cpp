/*
 * Keeps a whole stream in one memory buffer. Writes go to the end of the buffer wherever
 * readPosition stands; reads start at readPosition and advance it together with windowEnd. Close
 * resets the reading state and leaves the content in place.
 */
#include "foundation/files/mem_stream.h"

#include <algorithm>
#include <cstring>

int CMemStream::Close()
{
    windowEnd = 0;
    readPosition = 0;
    EmptyWindow();
    return kStreamOk;
}

int CMemStream::Seek(int32_t position)
{
    // With startOffset 100 and 150 bytes in the buffer, positions 0 to 50 are accepted; 50 sets
    // readPosition to 150, the end.
    if (position < 0 || position > GetSize())
        return kStreamFailed;
    readPosition = startOffset + position;
    windowEnd = position;
    EmptyWindow();
    return kStreamOk;
}

int CMemStream::ReadRest(CStr* out)
{
    const int32_t count = std::max(buffer.length - readPosition, 0);
    if (out && count > 0)
        out->AppendRaw(count, buffer.data + readPosition);
    readPosition += count;
    windowEnd += count;
    EmptyWindow();
    return kStreamOk;
}

int CMemStream::WriteLengthField(int32_t position, int32_t value)
{
    char field[11];
    if (value == -1)
        value = GetSize();
    // The position counts from the start of the buffer, not from startOffset. Subtracting 10
    // avoids an overflow, and a buffer shorter than ten bytes refuses every position.
    if (position < 0 || position > buffer.length - 10 || !FormatLengthField(value, field))
        return kStreamFailed;
    std::memcpy(buffer.data + position, field, 10);
    return kStreamOk;
}

int CMemStream::WriteEscaped(int32_t length, const char* data, int mode)
{
    buffer.AppendEscaped(length, data, mode);
    return kStreamOk;
}

int CMemStream::Write(int32_t length, const char* data)
{
    if (length <= 0 || !data)
        return kStreamOk;
    const int32_t before = buffer.length;
    return buffer.AppendRaw(length, data) == before + length ? kStreamOk : kStreamFailed;
}

int CMemStream::ReadWindow(int32_t count, CStr** out)
{
    const int32_t left = buffer.length - readPosition;
    if (left <= 0)
        return kStreamNoData;
    count = std::clamp(count, 0, left);
    window.Set(count, buffer.data + readPosition);
    // If the window could not take all the bytes, the read position stays, so the same bytes can
    // be read again.
    if (window.length != count)
        return kStreamFailed;
    readPosition += count;
    windowEnd += count;
    if (out)
        *out = &window;
    return kStreamOk;
}

int CMemStream::Truncate(int32_t position)
{
    // Only shortens: a negative position or one at or past the end changes nothing.
    if (position >= 0 && position < buffer.length) {
        buffer.length = position;
        buffer.data[position] = 0;
        // Keeps the read position from lying behind the new end.
        readPosition = std::min(readPosition, position);
    }
    return kStreamOk;
}

int CMemStream::WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                              int32_t replacementLength, const char* replacement)
{
    buffer.AppendReplaced(text, patternLength, pattern, replacementLength, replacement);
    return kStreamOk;
}
