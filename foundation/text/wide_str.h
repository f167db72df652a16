// UTF-16 text with an on-demand copy in the system's 8-bit code page, and the
// two conversions between that code page and UTF-16.
//
// The system's code page is Windows-1252. Its five unassigned bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D map to the C1 controls U+0081, U+008D, U+008F, U+0090 and
// U+009D and back, so every byte survives a round trip through UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows-1252 to UTF-16, one unit per byte. A negative textLength means text is
// zero-terminated and the NUL is converted too. With wideCapacity 0 the units
// needed are returned and nothing is written. Returns the units written, or 0
// when the input is empty or null or wideOut is too small.
int32_t AnsiToWide(const char* text, int32_t textLength, char16_t* wideOut, int32_t wideCapacity);
// UTF-16 to Windows-1252. A character the code page lacks becomes its nearest
// equivalent where one is defined (fullwidth A becomes A), else '?'; a surrogate
// pair is one character. Lengths and results as in AnsiToWide; with a null out
// and outCapacity 0 the bytes needed are returned.
int32_t WideToAnsi(const char16_t* wide, int32_t wideLength, char* out, int32_t outCapacity);
// Windows-1252 text as UTF-8.
std::string AnsiToUtf8(std::string_view text);

class CWideStr {
public:
    char16_t* wide = nullptr;  // malloc'd, zero-terminated, or null
    int32_t length = 0;        // UTF-16 units in use
    char* ansi = nullptr;      // malloc'd copy made by GetAnsiEx, or null
    int32_t ansiLength = 0;

    CWideStr() = default;
    explicit CWideStr(const char16_t* text);
    // Copies the whole text; length is the smaller of maxLength and its length.
    CWideStr(int32_t maxLength, const char16_t* text);
    CWideStr(const CWideStr&) = delete;
    CWideStr& operator=(const CWideStr&) = delete;
    virtual ~CWideStr();

    void SetW(const char16_t* text);
    // Compares the first min(length, count) units with text, folding ASCII
    // letters only. kOrderBefore, kOrderSame or kOrderAfter; an object without text gives 1 against a
    // text and 0 against null.
    int CompareNoCase(const char16_t* text, int32_t count) const;
    // Rebuilds the 8-bit copy, stores its length in *ansiLengthOut and returns
    // it (it belongs to the object). With max >= 0 and copyTo, at most max bytes
    // of it (fewer at a NUL) and a NUL are copied to copyTo too.
    char* GetAnsiEx(int32_t* ansiLengthOut, int32_t max, char* copyTo);
    char* GetAnsi();
};
