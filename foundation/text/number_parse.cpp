// Number and flag parsing of zero-terminated text.
#include "foundation/text/binstr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Commas are skipped wherever they stand and the first other non-digit ends the number: "-1,234
// kB" gives -1234.
int32_t ParseLongGrouped(const char* text)
{
    if (!text || !*text)
        return 0;
    bool negative = *text == '-';
    if (negative)
        text++;
    uint32_t value = 0;
    for (; *text; text++) {
        if (*text == ',')
            continue;
        if (*text < '0' || *text > '9')
            break;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    // Unsigned arithmetic wraps on overflow: "4294967295" gives -1.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t ParseLongGrouped2(const char* text)
{
    return ParseLongGrouped(text);
}

// Starts at the first digit, so a sign before it is lost: "id -42" gives 42.
int32_t ParseFirstNumber(const char* text)
{
    if (!text)
        return 0;
    while (*text && (*text < '0' || *text > '9'))
        text++;
    return *text ? ParseLongGrouped(text) : 0;
}

int32_t HexToLong(const char* text)
{
    if (!text)
        return 0;
    uint32_t value = 0;
    // No prefix is skipped: "0x1F" stops at the x and gives 0.
    for (int i = 0; i < 8 && std::isxdigit(static_cast<unsigned char>(text[i])); i++) {
        char c = text[i];
        // Setting bit 0x20 lowers a letter: 'F' becomes 'f', hence 15.
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

int ParseBool(const char* text)
{
    if (!text || !*text)
        return 0;
    if (std::atol(text) != 0)
        return 1;
    char lowered[12];
    size_t n = 0;
    for (; n < 11 && text[n]; n++)
        lowered[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    lowered[n] = 0;
    // Only the beginning counts, so "yes" and "True" give 1.
    return lowered[0] == 'y' || std::strncmp(lowered, "true", 4) == 0 || std::strncmp(lowered, "on", 2) == 0;
}
