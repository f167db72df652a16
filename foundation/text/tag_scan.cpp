/*
 * Searches raw markup by length, without parsing it. FindTagAndText returns two pointers into the
 * caller's buffer, and the bytes between them can go to GetTagAttribute, which copies one value to
 * the heap. No state is kept between calls, so a caller walks through a page by searching again
 * from the returned end.
 */
#include "foundation/text/tag_scan.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/text_shape.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int32_t kTagSpan = 512;

bool EndsTagName(unsigned char b)
{
    return b == ' ' || b == '\r' || b == '\n' || b == '\t' || b == '"' || b == '\'' || b == '`' ||
           b == 0x92 || b == '>';
}

bool IsIn(const char* set, char b)
{
    // The test of b is needed because strchr also finds the terminator of set.
    return set && b && std::strchr(set, b);
}

}  // namespace

bool FindTagAndText(const char* buffer, int32_t length, int32_t tagLength, const char* tag,
                    int32_t endLength, const char* endText, const char** start, const char** end)
{
    *start = nullptr;
    *end = nullptr;
    if (!buffer || !tag || !endText || tagLength <= 0 || endLength <= 0)
        return false;
    const char first = AsciiToLower(tag[0]);
    // Strictly less, because the byte behind the tag text is read to tell "<IMG " from "<IMGX".
    for (int32_t at = 0; at + tagLength < length; ++at) {
        if (AsciiToLower(buffer[at]) != first || strncasecmp(buffer + at, tag, tagLength) != 0 ||
            !EndsTagName(static_cast<unsigned char>(buffer[at + tagLength])))
            continue;
        const int32_t after = at + tagLength;
        const int32_t limit = after + kTagSpan < length ? after + kTagSpan : length;
        const void* found = memmem(buffer + after, limit - after, endText, endLength);
        // A tag whose end text is not found within the window is passed over, and the scan goes on
        // with the next byte.
        if (found) {
            *start = buffer + after;
            *end = static_cast<const char*>(found);
            return true;
        }
    }
    return false;
}

char* GetTagAttribute(const char* tag, int32_t length, const char* name, const char* quotes,
                      const char* terminators)
{
    if (!tag || !name || !*name || length <= 0)
        return nullptr;
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    for (int32_t at = 0; at + nameLength < length; ++at) {
        // The name must open the tag text or follow a blank, so "src" does not match inside
        // "data-src".
        if ((at > 0 && !IsBlank(tag[at - 1])) || strncasecmp(tag + at, name, nameLength) != 0)
            continue;
        int32_t p = at + nameLength;
        while (p < length && IsBlank(tag[p]))
            ++p;
        if (p >= length || tag[p] != '=')
            continue;
        ++p;
        while (p < length && IsBlank(tag[p]))
            ++p;
        int32_t valueEnd = p;
        if (p < length && IsIn(quotes, tag[p])) {
            const char quote = tag[p++];
            valueEnd = p;
            while (valueEnd < length && tag[valueEnd] != quote)
                ++valueEnd;
        } else {
            while (valueEnd < length && !IsIn(terminators, tag[valueEnd]))
                ++valueEnd;
        }
        // A missing closing quote lets the value run to the end of the tag. An empty value gives
        // an empty string, not null.
        return strndup(tag + p, valueEnd - p);
    }
    return nullptr;
}
