// The counted byte string used throughout quarn.
//
// length and capacity are signed 32-bit, data is a malloc'd buffer (or null
// for some empty strings) and data[length] is 0 whenever the string was
// written. The fields are part of the interface: callers read them directly.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

class CStr;
class CSZList;

// A finder returns the first occurrence of pattern in text, or null.
typedef const char* (*StrFinder)(const char* text, const char* pattern);

class CBinStr {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    char* data = nullptr;

    CBinStr() = default;
    explicit CBinStr(int32_t capacity);
    CBinStr(int32_t length, const void* bytes);
    CBinStr(const char* text);
    CBinStr(char** heapText);
    CBinStr(const CBinStr& other);
    CBinStr& operator=(const CBinStr&) = delete;
    virtual ~CBinStr();

    // Buffer management
    int32_t SetBufferSize(int32_t size);
    // Empties the string, frees its buffer and allocates a new one of size
    // bytes (none for 0). Unlike a shrinking SetBufferSize, a large block
    // goes back to the allocator whole instead of being remapped smaller,
    // which flushes the mapping on every processor of the process.
    void ReplaceBuffer(int32_t size);
    void AllocBuffer(int32_t size, int clear);
    void Reserve(int32_t size, int zeroTail);
    // Grows the capacity as appends do so that added more bytes fit; true
    // when they fit afterwards.
    bool GrowFor(int32_t added);
    void Attach(int32_t capacity, int32_t length, char** heapBuffer);
    char* DupSz() const;

    // Setting and inserting
    int32_t Set(int32_t length, const void* bytes);
    void SetQuotedIfSpace(const char* text);
    int32_t AppendRaw(int32_t added, const void* bytes)
    {
        // While the buffer need not grow (the growth rule keeps 4 bytes spare),
        // copy directly; whole messages are built from many short appends.
        // bytes may be null when added is 0 (an empty name, say): nothing
        // is copied then.
        const int32_t n = length;
        if (added > 0 && added <= capacity - 4 - n) {
            char* const d = data;
            std::memcpy(d + n, bytes, added);
            d[n + added] = 0;
            length = n + added;
            return n + added;
        }
        return AppendRawGrowing(added, bytes);
    }
    int32_t Append(int32_t added, const void* bytes);
    int32_t AppendSz(const char* text)
    {
        if (!text || !*text)
            return 0;
        return AppendRaw(static_cast<int32_t>(std::strlen(text)), text);
    }
    int32_t AppendChar(char character)
    {
        const int32_t n = length;
        if (n <= capacity - 5) {
            char* const d = data;
            d[n] = character;
            d[n + 1] = 0;
            length = n + 1;
            return n + 1;
        }
        return AppendRawGrowing(1, &character);
    }
    int32_t AppendUntilChar(const char* text, char stop);
    int32_t AppendUntil(const char* text, char stop);
    int32_t Prepend(int32_t added, const void* bytes);
    int32_t Splice(int32_t removeLength, int32_t position, int32_t insertLength, const void* bytes);

    // Cutting and extracting
    int32_t Mid(int32_t start, int32_t count);
    CStr* SplitOff(int32_t position);
    CStr* SplitOffCopy(int32_t position);
    int CutAtFirstOf(const char* set);
    int CutAtLastOf(const char* set);
    char* KeepBetween(const char* startMark, const char* endMark, int inclusive);

    // Numbers
    int32_t AppendInt(int32_t value);
    int32_t AppendLong(int32_t value);
    int32_t AppendInt64(int64_t value);
    int32_t AppendUInt64(uint64_t value);
    int32_t AppendHex(uint32_t value);
    int32_t AppendHex64(uint64_t value);
    int32_t AppendOnOff(int flag);
    int32_t AppendIPv4(uint32_t address);

    // Stored form: 32-bit length, then the bytes.
    int ReadFrom(FILE* file);
    int WriteTo(FILE* file) const;

    // Formatting with the system's own formatter (format.h). Arguments must
    // not point into this string's buffer, which Format may move.
    int32_t FormatV(const char* format, va_list args);
    // Appends the formatted text in place, without a copy: no argument may
    // point into this string (AppendFormat allows that). A null format
    // appends nothing.
    int32_t AppendFormatV(const char* format, va_list args);
    int32_t Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Search and replace (search.cpp, replace.cpp)
    const char* FindNoCase(const char* text) const;
    int ReplaceAll(int32_t patternLength, const char* pattern, int32_t replacementLength,
                   const char* replacement, StrFinder finder);
    int ReplaceAllSz(int32_t patternLength, const char* pattern, const char* replacement,
                     StrFinder finder);
    int Replace(const char* pattern, const char* replacement);
    int ReplaceWith(const char* pattern, const char* replacement, StrFinder finder);
    int32_t RemoveAllNoCase(int32_t patternLength, const char* pattern);
    int32_t AppendReplaced(const char* text, int32_t patternLength, const char* pattern,
                           int32_t replacementLength, const char* replacement);
    int32_t AppendReplacedSz(const char* text, const char* pattern, const char* replacement);
    int32_t AppendReplacedN(int32_t length, const char* data, int32_t patternLength,
                            const char* pattern, int32_t replacementLength,
                            const char* replacement);
    int32_t RemoveBetween(int32_t startLength, const char* start, int32_t endLength,
                          const char* end, char fill, int caseSensitive);
    int32_t RemoveBetweenChars(char open, char close);

    // ::AppendEscaped (markup_escape.h) to this string; mode is an EscapeMode.
    int32_t AppendEscaped(int32_t length, const char* data, int mode);

    // TrimBlanks (text_shape.h) on the string: blanks, tabs, CR and LF at
    // both ends. Returns the new length.
    int32_t Trim();

    // The bytes as a view (empty without a buffer).
    std::string_view View() const
    {
        return data ? std::string_view(data, static_cast<size_t>(length)) : std::string_view();
    }

    char LastChar() const { return length > 0 && data ? data[length - 1] : 0; }

    // Tokenize of split.h on the string.
    CSZList* Tokenize(const char* delimiters, int32_t initialCapacity, const char* quoteChars,
                      int unquote, int pairedQuotes, int keepEmpty) const;
    // Makes the string usable as one file name (SanitizeFileNameIn of
    // path_names.h, control bytes and bytes above 0x7F replaced too).
    void SanitizeFileName(int extended, int strict);

private:
    // AppendRaw when the buffer may have to grow first.
    int32_t AppendRawGrowing(int32_t added, const void* bytes);
};

class CStr : public CBinStr {
public:
    CStr() = default;
    explicit CStr(int32_t capacity) : CBinStr(capacity) {}
    CStr(int32_t length, const void* bytes) : CBinStr(length, bytes) {}
    CStr(const char* text) : CBinStr(text) {}
    CStr(char** heapText) : CBinStr(heapText) {}
    CStr(const CStr& other) : CBinStr(other) {}
    // Takes over other's buffer; other is left empty without a buffer.
    CStr(CStr&& other) noexcept
    {
        const int32_t room = other.capacity;
        MoveFrom(other);
        capacity = room;
    }
    CStr& operator=(const CStr&) = delete;

    // Takes over source's buffer; source is left empty without a buffer.
    char* MoveFrom(CStr& source);
};

// Parsing of zero-terminated text
int32_t ParseLongGrouped(const char* text);
int32_t ParseLongGrouped2(const char* text);
int32_t ParseFirstNumber(const char* text);
int32_t HexToLong(const char* text);
int ParseBool(const char* text);

// Appends value in decimal with separator between groups of three digits
// ("1,234,567"); a separator of 0 writes none. Returns the new length.
int32_t AppendGrouped(CBinStr& text, int64_t value, char separator);
