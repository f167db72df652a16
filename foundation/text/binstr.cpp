// Core operations of the counted byte string.
#include "foundation/text/binstr.h"

#include "foundation/text/byte_find.h"
#include "foundation/text/digit_text.h"
#include "foundation/files/path_names.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/split.h"
#include "foundation/text/markup_escape.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kDoublingLimit = 2097152;  // below it capacity doubles, past it grows by half

// Capacity an append of added bytes to length bytes grows to: what the
// append needs, and at least twice the capacity (half as much again past
// 2 MB), so that appends take amortised constant time however long the
// string gets, while one large append to a short string reserves little
// more than itself. -1 when the append would not fit int32.
int64_t GrownCapacity(int32_t capacity, int32_t length, int64_t added)
{
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    // The 8 extra bytes cover the 4 spare bytes GrowFor asks for, so the next short append does
    // not grow again at once. With capacity 16, length 10 and 5 added, needed is 23 and doubling
    // gives 32, so 32 is returned.
    const int64_t needed = static_cast<int64_t>(length) + added + 8;
    if (needed > kLargest)
        return kFoundationFailed;
    const int64_t geometric = capacity + (capacity < kDoublingLimit ? capacity : capacity / 2);
    return std::min(std::max(needed, geometric), kLargest);
}

}  // namespace

// Only the buffer is made and length stays 0. A size of 0 or less, or a failed allocation, leaves
// data null and capacity 0.
CBinStr::CBinStr(int32_t size)
{
    if (size > 0 && (data = static_cast<char*>(std::malloc(size))) != nullptr) {
        capacity = size;
        data[0] = 0;
    }
}

// Even a count of 0 gets a one-byte buffer, so data is non-null here unless the allocation failed.
// Null bytes with a positive count give an empty string.
CBinStr::CBinStr(int32_t count, const void* bytes)
{
    if (count < 0)
        count = 0;
    data = static_cast<char*>(std::malloc(count + 1));
    if (!data)
        return;
    if (count > 0 && bytes)
        std::memcpy(data, bytes, count);
    else
        count = 0;
    length = count;
    capacity = count + 1;
    data[length] = 0;
}

// Unlike the counted constructor, a null or empty text allocates nothing and leaves data null.
CBinStr::CBinStr(const char* text)
{
    if (!text || !*text)
        return;
    size_t n = std::strlen(text);
    data = static_cast<char*>(std::malloc(n + 1));
    if (!data)
        return;
    std::memcpy(data, text, n + 1);
    length = static_cast<int32_t>(n);
    capacity = length + 1;
}

// Takes ownership of a zero-terminated text and clears the caller's pointer. The text must not be
// null and must come from malloc, because the string later passes it to realloc or free.
CBinStr::CBinStr(char** heapText)
{
    data = *heapText;
    *heapText = nullptr;
    length = static_cast<int32_t>(std::strlen(data));
    capacity = length + 1;
}

// The copy gets a block sized to the text, length + 1 bytes; spare capacity of other is not
// carried over.
CBinStr::CBinStr(const CBinStr& other) : CBinStr(other.length, other.data) {}

CBinStr::~CBinStr()
{
    std::free(data);
    data = nullptr;
}

// Sets the exact size, larger or smaller. On failure the old buffer and capacity stay, so callers
// compare the result with the size they asked for. length is not adjusted, so whoever shrinks the
// buffer must keep it below the new size.
int32_t CBinStr::SetBufferSize(int32_t size)
{
    if (size <= 0)
        return capacity;
    char* grown = static_cast<char*>(std::realloc(data, size));
    if (grown) {
        data = grown;
        capacity = size;
    }
    return capacity;
}

void CBinStr::ReplaceBuffer(int32_t size)
{
    std::free(data);
    data = nullptr;
    length = 0;
    capacity = 0;
    // With data null realloc acts as malloc, so none of the old text is copied.
    if (SetBufferSize(size) > 0)
        data[0] = 0;
}

void CBinStr::AllocBuffer(int32_t size, int clear)
{
    // The extra byte is for the terminating zero. Clearing wipes the whole buffer, old text
    // included, but length keeps its value.
    if (SetBufferSize(size + 1) == size + 1 && clear)
        std::memset(data, 0, capacity);
}

void CBinStr::Reserve(int32_t size, int zeroTail)
{
    // Keeps the 4 spare bytes that the direct path of AppendRaw needs. Reserving 100 with capacity
    // 100 gives 100 > 96, so the buffer becomes 116 bytes.
    if (size > capacity - 4)
        SetBufferSize(size + 16);
    if (zeroTail && data && length < capacity)
        std::memset(data + length, 0, capacity - length);
}

// Frees the old buffer and owns the new one from here on, so it must come from malloc and be at
// least newCapacity bytes long. The zero is written only if newLength leaves room for it.
void CBinStr::Attach(int32_t newCapacity, int32_t newLength, char** heapBuffer)
{
    std::free(data);
    data = *heapBuffer;
    *heapBuffer = nullptr;
    capacity = newCapacity;
    length = newLength;
    if (data && length < capacity)
        data[length] = 0;
}

// The caller owns the result and releases it with free. An empty string gives a one-byte copy
// holding just the zero.
char* CBinStr::DupSz() const
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, data, length);
    copy[length] = 0;
    return copy;
}

char* CStr::MoveFrom(CStr& source)
{
    std::free(data);
    data = source.data;
    length = source.length;
    // The recorded capacity is the text length, not the size of the block, so the next append goes
    // through the growing path. The move constructor puts the real capacity back afterwards.
    capacity = source.length;
    source.data = nullptr;
    source.length = 0;
    source.capacity = 0;
    return data;
}

int32_t CBinStr::Set(int32_t count, const void* bytes)
{
    if (count > 0 && bytes) {
        if (count >= capacity) {
            // The limit keeps count + 2 within int32. If the buffer cannot grow, the old text
            // stays and its length is returned.
            if (count > std::numeric_limits<int32_t>::max() - 2 || SetBufferSize(count + 2) < count + 2)
                return length;
        }
        // memmove allows bytes to be a piece of this string's own text, which may overlap the
        // destination.
        std::memmove(data, bytes, count);
        length = count;
        data[length] = 0;
        return length;
    }
    length = 0;
    if (data)
        data[0] = 0;
    return 0;
}

// A null text means the string's present content is quoted in place; otherwise text replaces the
// content. Only a blank triggers quoting, a tab does not.
void CBinStr::SetQuotedIfSpace(const char* text)
{
    if (!text) {
        if (data && std::memchr(data, ' ', length)) {
            Prepend(1, "\"");
            AppendChar('"');
        }
        return;
    }
    if (!*text) {
        Set(0, nullptr);
        return;
    }
    if (!std::strchr(text, ' ')) {
        Set(static_cast<int32_t>(std::strlen(text)), text);
        return;
    }
    // The quoted form is built in a string of its own, so text is still readable if it points into
    // this buffer.
    CStr quoted(static_cast<int32_t>(std::strlen(text)) + 3);
    quoted.AppendChar('"');
    quoted.AppendSz(text);
    quoted.AppendChar('"');
    Set(quoted.length, quoted.data);
}

// Growth starts when fewer than 4 bytes would stay spare, but the answer only asks for room for
// the text and its zero. With capacity 20, length 10 and 8 added, 16 < 18 asks for 40 bytes; if
// that fails, 18 < 20 still reports success.
bool CBinStr::GrowFor(int32_t added)
{
    int64_t newLength = static_cast<int64_t>(length) + added;
    if (capacity - 4 < newLength) {
        int64_t grown = GrownCapacity(capacity, length, added);
        if (grown > 0)
            SetBufferSize(static_cast<int32_t>(grown));
    }
    return newLength < capacity;
}

// bytes must not point into this string, since growing may move the buffer. An added of 0 copies
// nothing but still leaves a terminated buffer behind.
int32_t CBinStr::AppendRawGrowing(int32_t added, const void* bytes)
{
    if (added < 0 || !GrowFor(added))
        return length;
    int64_t newLength = static_cast<int64_t>(length) + added;
    if (added > 0)
        std::memcpy(data + length, bytes, added);
    length = static_cast<int32_t>(newLength);
    data[length] = 0;
    return length;
}

int32_t CBinStr::Append(int32_t added, const void* bytes)
{
    if (added <= 0 || !bytes)
        return length;
    return AppendRaw(added, bytes);
}

int32_t CBinStr::AppendUntilChar(const char* text, char stop)
{
    if (!text)
        return length;
    const char* p = text;
    while (*p && *p != stop) {
        // Bytes are copied singly while room for the zero remains. Once it runs out, the rest up
        // to stop, or to the end of the text, is measured and appended in one piece, so the buffer
        // grows at most once.
        if (length >= capacity - 1) {
            const char* end = stop ? std::strchr(p, stop) : nullptr;
            int32_t rest = static_cast<int32_t>(end ? end - p : std::strlen(p));
            return AppendRaw(rest, p);
        }
        data[length++] = *p++;
        data[length] = 0;
    }
    return length;
}

int32_t CBinStr::AppendUntil(const char* text, char stop)
{
    return AppendUntilChar(text, stop);
}

int32_t CBinStr::Prepend(int32_t added, const void* bytes)
{
    if (added <= 0 || !bytes)
        return length;
    int64_t size = static_cast<int64_t>(length) + added + 1;
    if (size > std::numeric_limits<int32_t>::max())
        return length;
    // The block is resized to exactly the text and its zero, which also drops spare capacity:
    // length 5 with 2 added gives 8 bytes even if there were 64. bytes must lie outside this
    // buffer, which may move.
    char* grown = static_cast<char*>(std::realloc(data, size));
    if (!grown)
        return length;
    data = grown;
    capacity = static_cast<int32_t>(size);
    std::memmove(data + added, data, length);
    std::memcpy(data, bytes, added);
    length += added;
    data[length] = 0;
    return length;
}

int32_t CBinStr::Splice(int32_t removeLength, int32_t position, int32_t insertLength, const void* bytes)
{
    if (position < 0 || position > length || removeLength < 0 || insertLength < 0)
        return length;
    // A removal reaching past the end is cut to what is there.
    removeLength = std::min(removeLength, length - position);
    int64_t delta = static_cast<int64_t>(insertLength) - removeLength;
    if (capacity - length < delta + 4) {
        int64_t size = capacity + delta + 4;
        if (size > std::numeric_limits<int32_t>::max() || SetBufferSize(static_cast<int32_t>(size)) != size)
            return length;
    }
    // The text after the removed part moves first, so the insertion cannot overwrite it. With
    // length 10, removing 3 at 4 and inserting 5, the 3 bytes at 7 move to 9 and the length
    // becomes 12.
    int32_t tail = length - position - removeLength;
    std::memmove(data + position + insertLength, data + position + removeLength, tail);
    // Null bytes with a positive insertLength open a gap of that size, whose content the caller
    // has to fill in.
    if (insertLength > 0 && bytes)
        std::memcpy(data + position, bytes, insertLength);
    length = static_cast<int32_t>(length + delta);
    data[length] = 0;
    return length;
}

// A start beyond the end leaves the text unchanged, while a start equal to length empties it. A
// negative start counts as 0 and a negative count keeps nothing.
int32_t CBinStr::Mid(int32_t start, int32_t count)
{
    if (start > length || !data)
        return length;
    if (start < 0)
        start = 0;
    int32_t keep = std::min(count, length - start);
    if (keep < 0)
        keep = 0;
    std::memmove(data, data + start, keep);
    length = keep;
    data[length] = 0;
    return length;
}

// The caller owns the returned string. Null means there was nothing at or after position; a
// negative position moves the whole text over.
CStr* CBinStr::SplitOff(int32_t position)
{
    if (position >= length)
        return nullptr;
    if (position < 0)
        position = 0;
    CStr* rest = new CStr(length - position, data + position);
    length = position;
    data[length] = 0;
    return rest;
}

// Returns an empty string where SplitOff returns null, so callers need no null check; they own it
// either way.
CStr* CBinStr::SplitOffCopy(int32_t position)
{
    if (position >= length)
        return new CStr(length);
    return SplitOff(position);
}

int CBinStr::CutAtFirstOf(const char* set)
{
    if (!data || !set)
        return 0;
    for (int32_t i = 0; i < length; i++) {
        // strchr also finds the zero that ends set, so a zero byte inside the text has to be ruled
        // out first or it would count as a match.
        if (data[i] && std::strchr(set, data[i])) {
            length = i;
            data[i] = 0;
            return 1;
        }
    }
    return 0;
}

// Searches from the end: with "/" the text "a/b/c" becomes "a/b", where CutAtFirstOf leaves "a".
int CBinStr::CutAtLastOf(const char* set)
{
    if (!data || !set)
        return 0;
    for (int32_t i = length - 1; i >= 0; i--) {
        if (data[i] && std::strchr(set, data[i])) {
            length = i;
            data[i] = 0;
            return 1;
        }
    }
    return 0;
}

char* CBinStr::KeepBetween(const char* startMark, const char* endMark, int inclusive)
{
    if (!data || length == 0)
        return nullptr;
    const int32_t startLength = startMark ? static_cast<int32_t>(std::strlen(startMark)) : 0;
    const int32_t endLength = endMark ? static_cast<int32_t>(std::strlen(endMark)) : 0;
    // The first start mark pairs with the last end mark: "x<a>b>y" with "<" and ">" becomes "a>b",
    // or "<a>b>" when inclusive. A mark that is not found leaves its side of the text uncut.
    const char* s = sys::MemFind(data, length, startMark, startLength);
    const char* e = sys::MemFindLast(data, length, endMark, endLength);
    int32_t begin = 0;
    if (s)
        begin = static_cast<int32_t>(s - data) + (inclusive ? 0 : startLength);
    int32_t end = length;
    // An end mark at the very beginning is ignored, as nothing would precede it.
    if (e && e != data) {
        end = static_cast<int32_t>(e - data);
        if (inclusive)
            end += endLength;
    }
    // The last end mark lies before the start mark's end, so the text ahead of the end mark is
    // kept: "a>b<c" gives "a".
    if (begin > end) {
        length = end;
        data[length] = 0;
        return data;
    }
    std::memmove(data, data + begin, end - begin);
    length = end - begin;
    data[length] = 0;
    return data;
}

int32_t CBinStr::AppendInt(int32_t value)
{
    return AppendInt64(value);
}

int32_t CBinStr::AppendLong(int32_t value)
{
    return AppendInt64(value);
}

int32_t CBinStr::AppendInt64(int64_t value)
{
    if (value < 0) {
        AppendChar('-');
        // Negating as unsigned also works for the smallest int64, whose positive value does not
        // fit int64.
        return AppendUInt64(0 - static_cast<uint64_t>(value));
    }
    return AppendUInt64(static_cast<uint64_t>(value));
}

int32_t CBinStr::AppendUInt64(uint64_t value)
{
    // The largest uint64 has 20 digits, so they fit when written backwards from the end.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = DecimalDigitsBefore(end, value);
    return AppendRaw(static_cast<int32_t>(end - p), p);
}

int32_t CBinStr::AppendHex(uint32_t value)
{
    return AppendHex64(value);
}

int32_t CBinStr::AppendHex64(uint64_t value)
{
    // Zero appends no digit at all.
    if (value == 0)
        return length;
    char digits[16];
    char* end = digits + sizeof digits;
    char* p = HexDigitsBefore(end, value);
    return AppendRaw(static_cast<int32_t>(end - p), p);
}

int32_t CBinStr::AppendOnOff(int flag)
{
    return flag ? AppendRaw(2, "on") : AppendRaw(3, "off");
}

int32_t CBinStr::AppendIPv4(uint32_t address)
{
    // The longest address takes 15 characters and a zero.
    if (capacity < length + 16)
        SetBufferSize(capacity + 32);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
    for (int i = 0; i < 4; i++) {
        if (i)
            AppendChar('.');
        AppendUInt64(bytes[i]);
    }
    return length;
}

int CBinStr::ReadFrom(FILE* file)
{
    uint32_t stored = 0;
    if (std::fread(&stored, sizeof stored, 1, file) != 1)
        return 0;
    if (stored == 0)
        return 1;
    // Keeps the length and the added zero within int32 before anything is allocated.
    if (stored >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    char* block = static_cast<char*>(std::malloc(stored + 1));
    if (!block)
        return 0;
    // The text is read into a separate block, so a short read leaves the string as it was.
    if (std::fread(block, 1, stored, file) != stored) {
        std::free(block);
        return 0;
    }
    block[stored] = 0;
    std::free(data);
    data = block;
    length = static_cast<int32_t>(stored);
    capacity = length + 1;
    return 1;
}

int CBinStr::WriteTo(FILE* file) const
{
    uint32_t stored = static_cast<uint32_t>(length);
    if (std::fwrite(&stored, sizeof stored, 1, file) != 1)
        return 0;
    if (length > 0)
        std::fwrite(data, 1, length, file);
    return 1;
}

void CBinStr::SanitizeFileName(int extended, int strict)
{
    SanitizeFileNameIn(data, length, extended, strict, 1);
}

int32_t CBinStr::Trim()
{
    if (!data)
        return 0;
    length = TrimBlanks(length, data);
    return length;
}

CSZList* CBinStr::Tokenize(const char* delimiters, int32_t initialCapacity, const char* quoteChars,
                           int unquote, int pairedQuotes, int keepEmpty) const
{
    // The :: is needed because the member of the same name hides the free function; AppendEscaped
    // below does likewise.
    return ::Tokenize(*this, delimiters, initialCapacity, quoteChars, unquote, pairedQuotes, keepEmpty);
}

int32_t CBinStr::AppendEscaped(int32_t count, const char* bytes, int mode)
{
    return ::AppendEscaped(*this, count, bytes, mode);
}
