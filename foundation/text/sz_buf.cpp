// Core operations of the second counted string: ownership, setting,
// appending, numbers and the buffer.
#include "foundation/text/sz_buf.h"

#include "foundation/text/digit_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr uint64_t kBufLargeStep = 0x200000;  // growth step beyond 2 MB
// Size sums made in 64 bits are tested against this before they are narrowed to uint32_t.
constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

}  // namespace

CSZBuf::CSZBuf(uint32_t size)
{
    Grow(size);
}

CSZBuf::CSZBuf(const char* text) : CSZBuf(text ? static_cast<uint32_t>(std::strlen(text)) : 0, text) {}

CSZBuf::CSZBuf(uint32_t count, const void* bytes)
{
    if (!bytes)
        return;
    // A capacity above count leaves room for the bytes and the NUL. For a count of 0xFFFFFFFF the
    // request is capped at that same value, which is not above count, so the string stays empty.
    if (Grow(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} + 1, kMaxSize))) > count) {
        std::memcpy(data, bytes, count);
        length = count;
        data[length] = 0;
    }
}

CSZBuf::CSZBuf(char** heapText)
{
    if (heapText)
        AdoptOrClear(heapText);
}

CSZBuf::CSZBuf(const CSZBuf& other)
{
    // A copy always owns a buffer, also the copy of a string without one.
    if (Grow(other.length + 1) > other.length) {
        // A source without text may have no buffer, and memcpy must not be given its null pointer.
        if (other.length)
            std::memcpy(data, other.data, other.length);
        length = other.length;
        data[length] = 0;
    }
}

CSZBuf::~CSZBuf()
{
    std::free(data);
    data = nullptr;
}

// Replaces all three fields together and takes ownership of heapText. Passing the string's own
// buffer is allowed: it is then not freed, and only the length and capacity change.
void CSZBuf::Adopt(char* heapText, uint32_t textLength, uint32_t newCapacity)
{
    if (heapText != data)
        std::free(data);
    data = heapText;
    length = textLength;
    capacity = newCapacity;
}

void CSZBuf::AdoptSz(char* heapText)
{
    if (!heapText) {
        Clear();
        return;
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(heapText));
    Adopt(heapText, n, n + 1);
}

void CSZBuf::AdoptOrClear(char** heapText)
{
    if (!heapText) {
        Clear();
        return;
    }
    // The caller's pointer is nulled before the text is adopted, so that only one owner is left to
    // free it.
    char* text = *heapText;
    *heapText = nullptr;
    AdoptSz(text);
}

void CSZBuf::AdoptSzExact(char** heapText)
{
    char* text = heapText ? *heapText : nullptr;
    if (heapText)
        *heapText = nullptr;
    if (!text) {
        Adopt(nullptr, 0, 0);
        return;
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // The NUL is left out of the capacity: "abc" records 3 and 3. A later append therefore sees
    // too little room and grows first.
    Adopt(text, n, n);
}

void CSZBuf::TakeFrom(CSZBuf& other)
{
    // For the string itself, the steps below would null its own buffer and lose the text.
    if (&other == this)
        return;
    if (!other.data || !other.length) {
        Clear();
        return;
    }
    // Only length + 1 is recorded, even if other's buffer was larger; the spare room is no longer
    // counted on.
    Adopt(other.data, other.length, other.length + 1);
    other.data = nullptr;
    other.capacity = 0;
    other.length = 0;
}

void CSZBuf::Clear()
{
    if (length && data)
        data[0] = 0;
    length = 0;
}

char* CSZBuf::Set(uint32_t count, const void* bytes)
{
    if (!count || !bytes) {
        Clear();
        return data;
    }
    if (uint64_t{count} + 1 > capacity) {
        // The bytes may lie inside this buffer, which the reallocation moves.
        const char* source = static_cast<const char*>(bytes);
        bool inside = data && source >= data && source < data + capacity;
        size_t offset = inside ? source - data : 0;
        // When the buffer cannot grow, the old text is still whole and is what the returned
        // pointer shows.
        if (uint64_t{count} + 1 > kMaxSize || Grow(count + 1) <= count)
            return data;
        if (inside)
            bytes = data + offset;
    }
    // The source may be a part of this same text, so the two ranges can overlap.
    std::memmove(data, bytes, count);
    length = count;
    data[length] = 0;
    return data;
}

char* CSZBuf::SetSz(const char* text)
{
    return Set(text ? static_cast<uint32_t>(std::strlen(text)) : 0, text);
}

char* CSZBuf::SetBuf(const CSZBuf& other)
{
    if (&other == this)
        return data;
    return Set(other.length, other.data);
}

// Makes at most one growth step and reports whether the new length and its NUL fit. With capacity
// 16, length 10 and 5 bytes to append, 12 is below 15, so a step of 16 grows the buffer to 40.
// Should that allocation fail, the append still succeeds, because 15 is below 16.
bool CSZBuf::GrowForAppend(uint32_t added, uint64_t step)
{
    uint64_t newLength = uint64_t{length} + added;
    // Testing for less than 4 first keeps the unsigned subtraction from wrapping.
    if (capacity < 4 || capacity - 4 < newLength) {
        uint64_t grown = capacity + step + 8;
        if (grown <= kMaxSize)
            Grow(static_cast<uint32_t>(grown));
    }
    return newLength < capacity;
}

uint32_t CSZBuf::Append(uint32_t added, const void* bytes)
{
    if (!added || !bytes)
        return length;
    const char* source = static_cast<const char*>(bytes);
    bool inside = data && source >= data && source < data + capacity;
    // Growing may move the buffer, so a source inside it is remembered as an offset and turned
    // back into a pointer afterwards.
    size_t offset = inside ? source - data : 0;
    uint64_t step = std::max<uint64_t>(2 * uint64_t{added}, std::min<uint64_t>(capacity, kBufLargeStep));
    if (!GrowForAppend(added, step))
        return length;
    if (inside)
        source = data + offset;
    std::memmove(data + length, source, added);
    length += added;
    data[length] = 0;
    return length;
}

uint32_t CSZBuf::AppendSz(const char* text)
{
    if (!text)
        return 0;
    return Append(static_cast<uint32_t>(std::strlen(text)), text);
}

uint32_t CSZBuf::AppendBuf(const CSZBuf& other)
{
    return Append(other.length, other.data);
}

uint32_t CSZBuf::AppendChar(char character)
{
    // The first character allocates 2 + 8 = 10 bytes; the seventh finds 10 - 4 below 7 and grows
    // to 10 + 10 + 8 = 28. Once past 2 MB the steps stop doubling.
    uint64_t step = std::min<uint64_t>(std::max<uint64_t>(capacity, 2), kBufLargeStep);
    if (!GrowForAppend(1, step))
        return length;
    data[length++] = character;
    data[length] = 0;
    return length;
}

uint32_t CSZBuf::Prepend(uint32_t added, const void* bytes)
{
    if (!added || !bytes)
        return length;
    uint64_t needed = uint64_t{length} + added + 1;
    if (needed > kMaxSize)
        return length;
    // Bytes from this buffer are copied out first: the text moves under them.
    const char* source = static_cast<const char*>(bytes);
    std::string copy;
    if (data && source >= data && source < data + capacity) {
        copy.assign(source, added);
        source = copy.data();
    }
    // Nothing has been moved yet, so a failed growth leaves the text as it was.
    if (Grow(static_cast<uint32_t>(needed)) < needed)
        return length;
    // The old text must move up before the new bytes are written, or they would overwrite its
    // start.
    std::memmove(data + added, data, length);
    std::memcpy(data, source, added);
    length += added;
    data[length] = 0;
    return length;
}

uint32_t CSZBuf::PrependSz(const char* text)
{
    return text ? Prepend(static_cast<uint32_t>(std::strlen(text)), text) : length;
}

uint32_t CSZBuf::AppendDigits(uint32_t count, const char* digits)
{
    // Byte by byte while there is room; the rest goes in one step, growing.
    for (uint32_t i = 0; i < count; i++) {
        // One byte is kept free for the NUL. The digits stored so far are already in length, so
        // Append carries on right behind them.
        if (uint64_t{length} + 1 >= capacity)
            return Append(count - i, digits + i);
        data[length++] = digits[i];
    }
    // With no digits to add and no buffer yet, data is still null.
    if (data)
        data[length] = 0;
    return length;
}

uint32_t CSZBuf::AppendInt(int32_t value)
{
    return AppendInt64(value);
}

uint32_t CSZBuf::AppendLong(int32_t value)
{
    return AppendInt64(value);
}

uint32_t CSZBuf::AppendInt64(int64_t value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    // Negating in unsigned arithmetic also works for the lowest value, whose magnitude
    // 9223372036854775808 does not fit in int64_t.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The digits are laid down backwards from end, so the sign can go in front of them and end - p
    // is the count. The longest result takes 20 of the 24 bytes.
    char* p = DecimalDigitsBefore(end, magnitude);
    if (value < 0)
        *--p = '-';
    return AppendDigits(static_cast<uint32_t>(end - p), p);
}

uint32_t CSZBuf::AppendUInt64(uint64_t value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = DecimalDigitsBefore(end, value);
    return AppendDigits(static_cast<uint32_t>(end - p), p);
}

uint32_t CSZBuf::AppendHex(uint32_t value)
{
    return AppendHex64(value);
}

uint32_t CSZBuf::AppendHex64(uint64_t value)
{
    // 64 bits need at most 16 hexadecimal digits, and no NUL is stored.
    char digits[16];
    char* end = digits + sizeof digits;
    char* p = HexDigitsBefore(end, value);
    return AppendDigits(static_cast<uint32_t>(end - p), p);
}

char* CSZBuf::GetBufferEx(uint32_t* lengthOut, int32_t max, char* destination) const
{
    // The full length is reported even when max cuts the copy short, so the caller can tell that
    // bytes are missing.
    if (lengthOut)
        *lengthOut = length;
    if (max >= 0 && destination && data)
        std::memcpy(destination, data, std::min<uint32_t>(static_cast<uint32_t>(max), length));
    return data;
}

uint32_t CSZBuf::Grow(uint32_t size)
{
    if (size <= capacity)
        return capacity;
    char* grown = static_cast<char*>(std::realloc(data, size));
    // The result is checked before it replaces data, since a failed realloc leaves the old block
    // allocated and in use.
    if (!grown)
        return capacity;
    data = grown;
    capacity = size;
    // Makes a first buffer a valid empty text, and puts the NUL inside the capacity for a string
    // adopted with capacity equal to length.
    data[length] = 0;
    return capacity;
}

void CSZBuf::Reserve(uint32_t size, int zeroTail)
{
    // For a size of 100, a capacity of 103 grows to 116 while 104 is kept. A size within 16 of the
    // limit is not acted on.
    if (uint64_t{capacity} < uint64_t{size} + 4 && uint64_t{size} + 16 <= kMaxSize)
        Grow(size + 16);
    if (zeroTail && data && length < capacity)
        std::memset(data + length, 0, capacity - length);
}

uint32_t CSZBuf::Mid(uint32_t start, uint32_t count)
{
    if (!data || start > length)
        return length;
    // Comparing with what is left avoids the sum start + count, which could wrap; a count of
    // 0xFFFFFFFF simply keeps the rest.
    uint32_t keep = std::min(count, length - start);
    std::memmove(data, data + start, keep);
    length = keep;
    data[length] = 0;
    return length;
}

// Replacing 3 bytes at position 2 of "abcdef" by "XY" gives delta -1 and a new length of 5; the
// tail "f" moves from 5 to 4, and the result is "abXYf".
uint32_t CSZBuf::Splice(uint32_t removeLength, uint32_t position, uint32_t insertLength, const void* insert)
{
    if (position > length)
        return length;
    if (!insert)
        insertLength = 0;
    // A removal reaching past the end stops at the end, so the tail length below cannot go
    // negative.
    removeLength = std::min(removeLength, length - position);
    int64_t delta = int64_t{insertLength} - removeLength;
    int64_t newLength = int64_t{length} + delta;
    if (newLength > static_cast<int64_t>(kMaxSize) - 4)
        return length;
    const char* source = static_cast<const char*>(insert);
    std::string copy;
    if (data && source && source >= data && source < data + capacity) {
        copy.assign(source, insertLength);
        source = copy.data();
    }
    // At least 4 spare bytes stay behind the text.
    if (int64_t{capacity} - newLength < 4) {
        // Getting here means delta is above -4, so size exceeds the capacity, and a result other
        // than size means that the allocation failed.
        int64_t size = int64_t{capacity} + delta + 4;
        if (size > static_cast<int64_t>(kMaxSize) || Grow(static_cast<uint32_t>(size)) != size)
            return length;
    }
    uint32_t tail = length - position - removeLength;
    // The tail moves before the insertion is written, because a longer insertion would overwrite
    // it.
    std::memmove(data + position + insertLength, data + position + removeLength, tail);
    if (insertLength)
        std::memcpy(data + position, source, insertLength);
    length = static_cast<uint32_t>(newLength);
    data[length] = 0;
    return length;
}
