// Sizes with units and grouped decimals.
#include "foundation/text/size_text.h"

#include "foundation/text/binstr.h"

#include <cstdio>
#include <cstring>
#include <iterator>

// Turns sizes and integers into short text in fixed stack buffers. The appending functions pass a
// buffer and its length to AppendRaw and return what it returns. SizeText divides in whole numbers
// and drops the remainder, while AppendReadableSize works in floating point and rounds.
int32_t SizeText(char (&out)[kSizeTextSize], uint64_t value, const char* unit, uint32_t scale)
{
    // A scale of 0 would divide by zero; such sizes are taken as bytes.
    if (scale == 0)
        scale = 1;
    const char* shown = "KB";
    uint64_t unitBytes = 1024;
    if (unit && std::strcmp(unit, "MB") == 0) {
        shown = "MB";
        unitBytes = 1048576;
    } else if (unit && std::strcmp(unit, "GB") == 0) {
        shown = "GB";
        unitBytes = 1073741824;
    }
    // Both sides are brought to the same unit: for MB with a scale of 1024, 1048576 / 1024 = 1024
    // values make one unit.
    uint64_t divisor = unitBytes / scale;
    uint64_t n = divisor ? value / divisor : value;
    int written;
    // 5000000 bytes in KB give n = 4882, split into 4 and 882; %03u keeps the zeros of a group
    // such as 1,005.
    if (n >= 1000) {
        written = std::snprintf(out, sizeof out, "%llu,%03u%s", static_cast<unsigned long long>(n / 1000),
                                static_cast<unsigned>(n % 1000), shown);
    } else if (n >= 1) {
        written = std::snprintf(out, sizeof out, "%llu%s", static_cast<unsigned long long>(n), shown);
    } else if (unitBytes == 1048576) {
        // 500000 bytes are 0 whole MB, so the KB pass writes 488KB. GB can take two such steps,
        // and KB ends the recursion.
        return SizeText(out, value, "KB", scale);
    } else if (unitBytes == 1073741824) {
        return SizeText(out, value, "MB", scale);
    } else {
        written = std::snprintf(out, sizeof out, "1%s", shown);
    }
    return written;
}

int32_t AppendSizeText(CBinStr& text, uint64_t value, const char* unit, uint32_t scale)
{
    char shown[kSizeTextSize];
    return text.AppendRaw(SizeText(shown, value, unit, scale), shown);
}

int32_t AppendReadableSize(CBinStr& text, uint64_t bytes)
{
    char shown[kSizeTextSize];
    int written;
    if (bytes < 1024) {
        written = std::snprintf(shown, sizeof shown, "%llu %s", static_cast<unsigned long long>(bytes),
                                bytes == 1 ? "byte" : "bytes");
    } else {
        static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
        size_t unit = 0;
        double value = static_cast<double>(bytes) / 1024.0;
        // From 1023.5 on, %.0f would print 1024, so the value moves to the next unit; TB has none
        // and keeps growing.
        while (value >= 1023.5 && unit + 1 < std::size(kUnits)) {
            value /= 1024.0;
            ++unit;
        }
        // 9.96 would print as 10.0 with one decimal, so from 9.95 on the whole-number form is
        // used.
        written = value < 9.95 ? std::snprintf(shown, sizeof shown, "%.1f %s", value, kUnits[unit])
                               : std::snprintf(shown, sizeof shown, "%.0f %s", value, kUnits[unit]);
    }
    return text.AppendRaw(written, shown);
}

int32_t AppendGrouped(CBinStr& text, int64_t value, char separator)
{
    // Negating as unsigned keeps the smallest int64_t valid, whose magnitude does not fit in
    // int64_t.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[32];
    char* end = digits + sizeof digits;
    char* p = end;
    int inGroup = 0;
    // Digits are written backwards from the end of the buffer, and zero still yields one digit. A
    // separator goes in when a fourth digit follows, so 100 stays plain and 1000 becomes 1,000.
    do {
        if (inGroup == 3 && separator) {
            *--p = separator;
            inGroup = 0;
        }
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        inGroup++;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    return text.AppendRaw(static_cast<int32_t>(end - p), p);
}
