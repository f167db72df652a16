// The second counted byte string, used by the SQL layer, the user database,
// the archive code and parts of the configuration and web code.
//
// data is a malloc'd buffer (null while nothing was ever stored), capacity
// the bytes it holds, length the bytes in use; whenever data is not null,
// data[length] is 0. The text may hold NUL bytes within its length; members
// that take zero-terminated text stop at the first NUL. The fields are part of
// the interface: callers read them directly.
//
// This family mirrors CBinStr/CStr but does not convert into it: callers pass
// zero-terminated text, or a length and data. Its character and substring
// tests are the multibyte ones of mb_text.h; its lists are CXSZList.
//
// A failed allocation never shortens or corrupts the text: the buffer is kept
// and the operation that needed more room changes nothing. Null texts count
// as empty everywhere.
#pragma once

#include <cstdarg>
#include <cstdint>

class CWideStr;
class CXSZList;

// A finder returns the first occurrence of pattern in text, or null (the same
// type as binstr.h's).
typedef const char* (*StrFinder)(const char* text, const char* pattern);

class CSZBuf {
public:
    char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;

    CSZBuf() = default;
    // Empty, with a buffer of capacity bytes.
    explicit CSZBuf(uint32_t capacity);
    // A copy of a zero-terminated text (capacity strlen + 1); null gives no buffer.
    CSZBuf(const char* text);
    // A copy of length bytes and a NUL (capacity length + 1); null bytes give
    // an empty string without a buffer.
    CSZBuf(uint32_t length, const void* bytes);
    // Adopts the malloc'd *heapText (capacity strlen + 1) and nulls the
    // caller's pointer; a null address or text gives an empty string.
    CSZBuf(char** heapText);
    // The wide text's Windows-1252 copy, as SetSz.
    explicit CSZBuf(CWideStr& wide);
    // A copy of other's length bytes (capacity length + 1).
    CSZBuf(const CSZBuf& other);
    CSZBuf& operator=(const CSZBuf&) = delete;
    virtual ~CSZBuf();

    // Ownership. AdoptSz frees the own buffer and adopts text (capacity
    // strlen + 1); a null text clears. AdoptOrClear does the same through the
    // caller's pointer and nulls it. AdoptSzExact records capacity = length =
    // strlen and nulls the caller's pointer; a null text leaves the string
    // without a buffer.
    void AdoptSz(char* heapText);
    void AdoptOrClear(char** heapText);
    void AdoptSzExact(char** heapText);
    // Takes other's buffer and length (capacity length + 1) and leaves other
    // without a buffer; when other holds no text this string is cleared.
    void TakeFrom(CSZBuf& other);
    // Empties the text and keeps the buffer.
    void Clear();

    // Setting. Set copies length bytes (growing to length + 1) and returns the
    // data pointer; a zero length or null bytes clear the string.
    char* Set(uint32_t length, const void* bytes);
    char* SetSz(const char* text);
    char* SetBuf(const CSZBuf& other);

    // Appending with the growth rule: when capacity - 4 is below the new
    // length, the buffer grows by max(2 * added, min(capacity, 2 MB)) + 8.
    // Each returns the new length; AppendSz of a null text returns 0.
    uint32_t Append(uint32_t added, const void* bytes);
    uint32_t AppendSz(const char* text);
    uint32_t AppendBuf(const CSZBuf& other);
    // Grows by min(max(capacity, 2), 2 MB) + 8 when short of room.
    uint32_t AppendChar(char character);
    // Puts the bytes in front of the text, growing to exactly the size
    // needed. Returns the new length.
    uint32_t Prepend(uint32_t added, const void* bytes);
    uint32_t PrependSz(const char* text);

    // Numbers: decimal, and upper-case hexadecimal without leading zeros (a
    // value of 0 appends nothing). Return the new length.
    uint32_t AppendInt(int32_t value);
    uint32_t AppendLong(int32_t value);
    uint32_t AppendInt64(int64_t value);
    uint32_t AppendUInt64(uint64_t value);
    uint32_t AppendHex(uint32_t value);
    uint32_t AppendHex64(uint64_t value);

    // Formatting with the system's own formatter (format.h): Format replaces
    // the text, sizing the buffer to 2 * strlen(format) + 256 first; FormatV
    // starts from the current capacity. Arguments must not point into this
    // string's buffer, which may move.
    uint32_t Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint32_t FormatV(const char* format, va_list args);
    uint32_t AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A size in "KB", "MB" or "GB" with one thousands comma ("4,882KB"), as
    // CBinStr::AppendSize.
    uint32_t AppendSize(uint32_t value, const char* unit, uint32_t scale);
    uint32_t SetSize(uint32_t value, const char* unit, uint32_t scale);

    // Buffer and extent.
    char* GetBuffer() const { return data; }
    // Stores the length; when max is not negative and destination is given,
    // copies at most max bytes (no more than the length) there, without a NUL.
    char* GetBufferEx(uint32_t* lengthOut, int32_t max, char* destination) const;
    // Reallocates to exactly size bytes when size is above the capacity.
    // Returns the capacity (the old one when the allocation fails).
    uint32_t Grow(uint32_t size);
    // Grows to size + 16 when the capacity is below size + 4; with zeroTail the
    // bytes from the length to the capacity are zeroed.
    void Reserve(uint32_t size, int zeroTail);
    // Keeps at most count bytes from start; a start beyond the length changes
    // nothing. Returns the length.
    uint32_t Mid(uint32_t start, uint32_t count);
    // Replaces removeLength bytes at position by insertLength bytes of insert.
    // Returns the new length.
    uint32_t Splice(uint32_t removeLength, uint32_t position, uint32_t insertLength, const void* insert);

    // Cutting. CutAtLastChar and CutAtLastOf cut at the last byte equal to the
    // character or found in the set (that byte goes) and return whether one
    // was found; CutAtFirstOf cuts at the first byte found in the set.
    bool CutAtLastChar(char character);
    bool CutAtLastOf(const char* set);
    // 0 when the text ends with the length bytes of suffix (length < 0: the
    // whole zero-terminated suffix; an empty suffix ends every text), else 1.
    int EndsWith(const char* suffix, int32_t length) const;
    void CutAtFirstOf(const char* set);
    // Keeps the text after the last separator that more text follows, then
    // cuts a trailing separator: "a/b/c/" gives "c". Returns whether such a
    // separator was found.
    bool KeepLastComponent(char separator);
    // Removes leading characters of set. Returns the new length.
    uint32_t TrimLeftChars(const char* set);
    // Collapses the "." and ".." steps of a path whose steps are separated
    // by '/' or '\': empty and "." steps go, a ".." takes the step before
    // it with it; the steps that stay are joined by '/', a leading and a
    // trailing separator kept as one '/'. False, the text unchanged, when a
    // ".." has no step before it to take (the path would climb above its
    // start).
    bool NormalizePath();
    // Sets out to the segment around the first occurrence of text: from after
    // the nearest delimiter before it to the first delimiter at or after the
    // occurrence plus offset. 1, or 0 when there is no buffer or no occurrence.
    int GetSegmentContaining(int32_t offset, const char* text, const char* delimiters, CSZBuf& out) const;
    // The same with the delimiters CR and LF.
    int GetLineContaining(int32_t offset, const char* text, CSZBuf& out) const;

    // Search and replace. ReplaceAll replaces what finder reports (strstr when
    // null; StrFindNoCaseSzMb for a case-insensitive replace), resuming after
    // each replaced occurrence; returns the count. RemoveAllNoCase removes
    // every case-insensitive occurrence and returns the new length, or 0 when
    // nothing was removed.
    int ReplaceAll(uint32_t patternLength, const char* pattern, uint32_t replacementLength,
                   const char* replacement, StrFinder finder);
    uint32_t RemoveAllNoCase(uint32_t patternLength, const char* pattern);
    // Removes (or, with a nonzero fill, overwrites) every span from a start
    // mark to the next end mark, starting at the last start mark before that
    // end mark. Returns the number of spans.
    int32_t RemoveBetween(uint32_t startLength, const char* start, uint32_t endLength, const char* end,
                          char fill, int caseSensitive);
    // Removes every span from open to the next close, both included; an open
    // met inside a span leaves the earlier part. Returns the number removed.
    int32_t RemoveBetweenChars(char open, char close);
    // text null: wraps the string in double quotes when it holds a blank.
    // Otherwise sets text, in double quotes when it holds a blank.
    void SetQuotedIfSpace(const char* text);

    // Names and paths, as the CBinStr members of the same names (path_names.h,
    // name_match.h). SanitizeFileName replaces the forbidden set of strict or
    // not by '_' (and a NUL by '0'); only with strict do bytes above 0x7F
    // become '_' and control bytes '0'. A name of "." or ".." becomes
    // underscores.
    int EqualsIgnoringTrailing(const char* text, char character) const;
    int TrimToRoot(char separator);
    uint32_t AppendPath(const char* part, char separator);
    // Appends part (partLength < 0: zero-terminated) with exactly one
    // separator between the old text and it; with trailingSeparator the
    // result ends with a separator. Returns the new length.
    uint32_t AppendPathPart(int32_t partLength, const char* part, int trailingSeparator, char separator);
    void SanitizeFileName(int extended, int strict);
    // Removes a leading prefix, ignoring case (as often as it repeats with
    // repeat); returns how many were removed.
    int32_t StripPrefixNoCase(uint32_t prefixLength, const char* prefix, int repeat);
    int32_t IndexOfName(int count, const char* const* names) const;
    uint32_t ParseFlagNames(int count, const char* const* names) const;

    // Lists, as the CBinStr members of the same names (split.h): new lists
    // owned by the caller, null for an empty string, separator or delimiter set.
    CXSZList* SplitToList(const char* separator, int32_t initialCapacity) const;
    CXSZList* Tokenize(const char* delimiters, int32_t initialCapacity, const char* quoteChars, int unquote,
                       int pairedQuotes, int keepEmpty) const;
    // Adds the tokens to list; returns how many were added.
    int32_t TokenizeInto(CXSZList* list, const char* delimiters, const char* quoteChars, int unquote,
                         int pairedQuotes, int keepEmpty) const;

    // Encodings: the text is replaced by its base64 form (with CR LF after
    // every 68 characters when asked) or by the decoding of its text up to the
    // first NUL; the new buffer is adopted with capacity = length. Return the
    // new length.
    uint32_t Base64Encode(int lineBreaks);
    uint32_t Base64Decode();
    // Replaces the text by its percent encoding (letters and digits stay; every
    // other byte becomes "%XX"), with capacity length + 1. Returns the new length.
    uint32_t URLEncode();

private:
    bool GrowForAppend(uint32_t added, uint64_t step);
    uint32_t AppendDigits(uint32_t count, const char* digits);
    void Adopt(char* heapText, uint32_t textLength, uint32_t newCapacity);
};
