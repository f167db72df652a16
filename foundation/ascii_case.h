// ASCII-only case folding: the letters A-Z and a-z fold, every other byte is
// left as it is, whatever the process locale says.
#pragma once

#include <cstddef>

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
