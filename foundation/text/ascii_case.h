// ASCII-only case folding and digits: the letters A-Z and a-z fold, every
// other byte is left as it is, whatever the process locale says.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// True for '0' to '9' alone.
constexpr bool AsciiIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr char AsciiToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char AsciiToUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

constexpr bool AsciiEqualNoCase(char a, char b)
{
    return AsciiToLower(a) == AsciiToLower(b);
}

// True when the n bytes at a and b are equal ignoring ASCII case.
inline bool AsciiEqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i] && AsciiToLower(a[i]) != AsciiToLower(b[i]))
            return false;
    }
    return true;
}

// True when line (which may be null) begins with the first n bytes of name,
// ignoring ASCII case.
inline bool AsciiStartsWithNoCase(const char* line, const char* name, size_t n)
{
    return line && std::strlen(line) >= n && AsciiEqualNoCase(line, name, n);
}

// True when a and b hold the same bytes ignoring ASCII case.
inline bool AsciiEqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && AsciiEqualNoCase(a.data(), b.data(), a.size());
}

// True when text begins with prefix, ignoring ASCII case.
inline bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && AsciiEqualNoCase(text.data(), prefix.data(), prefix.size());
}

// True when text ends with suffix, ignoring ASCII case.
inline bool AsciiEndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           AsciiEqualNoCase(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

// Orders a and b like strcmp after folding ASCII letters to lower case (the
// stricmp order: '_' sorts before letters).
inline int AsciiCompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(AsciiToLower(*a));
        unsigned char y = static_cast<unsigned char>(AsciiToLower(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

// AsciiCompareNoCase over at most n bytes (the strnicmp form).
inline int AsciiCompareNoCaseN(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(AsciiToLower(a[i]));
        unsigned char y = static_cast<unsigned char>(AsciiToLower(b[i]));
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}

// A copy of text with the ASCII letters in small letters.
inline std::string AsciiLowerCopy(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = AsciiToLower(c);
    return lowered;
}
