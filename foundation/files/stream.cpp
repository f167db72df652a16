/*
 * Supplies the parts of a byte stream that do not depend on where the bytes live, built on the
 * Seek, ReadWindow, Write and GetSize of derived classes. The window and windowEnd are the shared
 * state: the window's first byte is at windowEnd minus its length, and GetRange, PositionOf and
 * SeekToPointer convert between positions and pointers by that rule. A pointer into the window
 * should be used before the next read or seek.
 */
#include "foundation/files/stream.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A re-read window holds at least this much, and 4 KB more than asked for.
constexpr int64_t kMinimumWindow = 16384;
constexpr int64_t kWindowSlack = 4096;
constexpr int32_t kCopyWindow = 1048576;

}  // namespace

bool FormatLengthField(int32_t value, char field[11])
{
    // The width pads short values to ten, so another count means the value was too long:
    // -1234567890 needs eleven characters. The eleventh byte of field is for the zero.
    return std::snprintf(field, 11, "%10ld", static_cast<long>(value)) == 10;
}

void CStream::EmptyWindow()
{
    window.length = 0;
    if (window.data)
        window.data[0] = 0;
}

void CStream::SetStart(int32_t offset)
{
    // Positions shift by the change of the start, so the window still names
    // the same bytes afterwards.
    if (windowEnd >= 1)
        windowEnd -= offset - startOffset;
    startOffset = offset;
}

const char* CStream::GetRange(int32_t position, int32_t length, int32_t* available)
{
    if (available)
        *available = 0;
    if (position < 0 || length < 0)
        return nullptr;
    const int64_t windowStart = static_cast<int64_t>(windowEnd) - window.length;
    int32_t got = length;
    // A window that reaches the end of the stream holds all there is of a
    // range that begins in it: reading again would bring the same bytes.
    if (window.length > 0 && position >= windowStart && position < windowEnd &&
        static_cast<int64_t>(position) + length > windowEnd && windowEnd == GetSize()) {
        got = windowEnd - position;
    } else if (position < windowStart || static_cast<int64_t>(position) + length > windowEnd) {
        // A length of 100 asks for 16,384 bytes, one of 20,000 for 24,096. The sum is 64-bit, so a
        // huge length cannot overflow before it is capped.
        int64_t wanted = std::max<int64_t>(static_cast<int64_t>(length) + kWindowSlack, kMinimumWindow);
        wanted = std::min<int64_t>(wanted, INT32_MAX - 8);
        if (Seek(position) != kStreamOk || ReadWindow(static_cast<int32_t>(wanted), nullptr) != kStreamOk)
            return nullptr;
        got = std::min(length, window.length);
    }
    if (window.length == 0 || !window.data)
        return nullptr;
    if (available)
        *available = got;
    // The window's start is worked out afresh, since a re-read has replaced both the window and
    // windowEnd.
    return window.data + (position - (static_cast<int64_t>(windowEnd) - window.length));
}

int32_t CStream::PositionOf(const char* pointer) const
{
    // The place just behind the last byte is accepted, so a parser that has used up the window can
    // still ask for its position.
    if (!pointer || !window.data || pointer < window.data || pointer > window.data + window.length)
        return kFoundationNotFound;
    return windowEnd - window.length + static_cast<int32_t>(pointer - window.data);
}

int CStream::SeekToPointer(const char* pointer)
{
    int32_t position = PositionOf(pointer);
    if (position < 0)
        return kStreamFailed;
    return Seek(position);
}

int CStream::ReadChunk(int32_t count, const char** data, int32_t* length)
{
    CStr* read = nullptr;
    int result = ReadWindow(count, &read);
    if (read) {
        if (data)
            *data = read->data;
        if (length)
            *length = read->length;
    }
    return result;
}

int CStream::Flush(int)
{
    return kStreamOk;
}

int CStream::CopyFrom(CStream* source)
{
    if (!source)
        return kStreamOk;
    if (source == this)
        return kStreamFailed;
    for (;;) {
        CStr* piece = nullptr;
        // The end of the data may arrive as a result other than kStreamOk, so that ends the copy
        // with success; only Write's failures are passed on.
        if (source->ReadWindow(kCopyWindow, &piece) != kStreamOk || !piece || piece->length == 0)
            return kStreamOk;
        int result = Write(piece->length, piece->data);
        if (result != kStreamOk)
            return result;
    }
}

int CStream::WriteString(const char* text)
{
    return Write(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

int CStream::WriteStr(const CBinStr& text)
{
    return Write(text.length, text.data);
}
