// Token reading, cursor skipping and prefix and suffix stripping.
#include "foundation/text/tokens.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"

#include <cstring>

namespace {

bool InCharSet(const char* set, char c)
{
    // strchr also finds the terminating NUL, so a zero c must be refused first or it would count
    // as a member of the set.
    return c && set && std::strchr(set, c);
}

bool StartsWith(const char* text, int32_t length, const char* prefix, bool noCase)
{
    // strnlen stops at the text's NUL, so a text shorter than the prefix is refused before memcmp
    // could read past its end.
    if (strnlen(text, length) < static_cast<size_t>(length))
        return false;
    return noCase ? AsciiEqualNoCase(text, prefix, length) : std::memcmp(text, prefix, length) == 0;
}

const char* SkipPrefixWith(const char** cursor, int32_t length, const char* prefix, int repeat,
                           bool noCase)
{
    // A zero length has to be refused here: with repeat set it would match without moving the
    // cursor, and the loop would not end.
    if (!*cursor || !prefix || length <= 0)
        return *cursor;
    while (StartsWith(*cursor, length, prefix, noCase)) {
        *cursor += length;
        if (!repeat)
            break;
    }
    return *cursor;
}

}  // namespace

char* NextToken(char* text, const char* delimiters, char** state)
{
    // With neither a text nor a saved position there is nothing to continue from, and strtok_r
    // would follow a null pointer.
    if (!state || !delimiters || (!text && !*state))
        return nullptr;
    return strtok_r(text, delimiters, state);
}

const char* SkipChars(const char** cursor, const char* set)
{
    if (*cursor && set)
        *cursor += std::strspn(*cursor, set);
    return *cursor;
}

const char* SkipToCharsOutsideQuotes(const char** cursor, const char* stopSet,
                                     const char* quoteSet)
{
    const char* p = *cursor;
    if (!p)
        return p;
    bool quoted = false;
    for (; *p; ++p) {
        // Quotes are tested first, so a character in both sets toggles and does not stop. With
        // stop "," and quote '"', the text a"b,c",d stops at offset 6, the second comma. An
        // unclosed quote runs to the end.
        if (InCharSet(quoteSet, *p))
            quoted = !quoted;
        else if (!quoted && InCharSet(stopSet, *p))
            break;
    }
    *cursor = p;
    return p;
}

const char* SkipBracketed(const char** cursor, char open, char close)
{
    const char* p = *cursor;
    while (p && open && *p == open) {
        // A zero close is not searched for, because strchr would return the terminator and closing
        // + 1 would lie past the text. Nesting is not counted: with round brackets, "((a)b)" stops
        // at b.
        const char* closing = close ? std::strchr(p + 1, close) : nullptr;
        p = closing ? closing + 1 : p + std::strlen(p);
    }
    *cursor = p;
    return p;
}

const char* SkipPrefix(const char** cursor, int32_t length, const char* prefix, int repeat)
{
    return SkipPrefixWith(cursor, length, prefix, repeat, false);
}

const char* SkipPrefixNoCase(const char** cursor, int32_t length, const char* prefix, int repeat)
{
    return SkipPrefixWith(cursor, length, prefix, repeat, true);
}

int32_t StripSuffixNoCase(int32_t length, char* buffer, int count, const int32_t* lengths,
                          const char* const* suffixes)
{
    if (!buffer || !lengths || !suffixes)
        return length;
    for (int i = 0; i < count; ++i) {
        int32_t suffixLength = lengths[i];
        // A 3-byte suffix leaves a 4-byte text alone but cuts a 5-byte one to 2.
        if (!suffixes[i] || suffixLength <= 0 || length <= suffixLength + 1)
            continue;
        if (AsciiEqualNoCase(buffer + length - suffixLength, suffixes[i], suffixLength)) {
            buffer[length - suffixLength] = 0;
            return length - suffixLength;
        }
    }
    return length;
}

int32_t StripPrefixNoCase(CBinStr& text, int32_t prefixLength, const char* prefix, int repeat)
{
    if (!text.data || text.length <= 0 || !prefix || prefixLength <= 0)
        return 0;
    int32_t removed = 0;
    int32_t offset = 0;
    // With prefix "RE:", "re:re:x" moves offset to 3 and then 6; the one byte left is too short,
    // so two are removed.
    while (text.length - offset >= prefixLength &&
           AsciiEqualNoCase(text.data + offset, prefix, prefixLength)) {
        offset += prefixLength;
        ++removed;
        if (!repeat)
            break;
    }
    if (offset > 0) {
        // The ranges may overlap, hence memmove. The old NUL is not moved, so a new one is written
        // at the reduced length.
        std::memmove(text.data, text.data + offset, text.length - offset);
        text.length -= offset;
        text.data[text.length] = 0;
    }
    return removed;
}
