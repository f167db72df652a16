// Quoting with backslash escapes and its inverse.
#include "foundation/text/quoting.h"

#include "foundation/text/binstr.h"

#include <cstdlib>

namespace {

// The escape letter for a byte that must be escaped, else 0.
char EscapeFor(char c)
{
    switch (c) {
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '"':
    case '\\':
        return c;
    default:
        return 0;
    }
}

char Unescape(char c)
{
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c;
    }
}

}  // namespace

// Works in two passes: the first counts the escapes so that the second can fill a buffer of
// exactly the right size. The three bytes a, TAB, b hold one escape and give 3 + 1 + 2 = 6 bytes.
int32_t QuoteEscape(int32_t length, char** text)
{
    if (!text || !*text || length <= 0)
        return 0;
    const char* old = *text;
    int64_t escapes = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (EscapeFor(old[i]))
            ++escapes;
    }
    if (escapes == 0)
        return length;
    // Summed in 64 bits, since escaping can double a length near the int32_t limit.
    int64_t quotedLength = length + escapes + 2;
    if (quotedLength >= INT32_MAX)
        return length;
    char* quoted = static_cast<char*>(std::malloc(quotedLength + 1));
    if (!quoted)
        return length;
    char* out = quoted;
    *out++ = '"';
    for (int32_t i = 0; i < length; ++i) {
        if (char escape = EscapeFor(old[i])) {
            *out++ = '\\';
            *out++ = escape;
        } else {
            *out++ = old[i];
        }
    }
    *out++ = '"';
    *out = 0;
    // Freed only now: the copy loop still reads the old bytes, and the early returns above leave
    // them with the caller.
    std::free(*text);
    *text = quoted;
    return static_cast<int32_t>(quotedLength);
}

int32_t Unquote(int32_t length, char* buffer)
{
    if (!buffer || length < 2 || buffer[0] != '"' || buffer[length - 1] != '"')
        return length;
    int32_t out = 0;
    for (int32_t i = 0; i < length; ++i) {
        char c = buffer[i];
        if (c == '"')
            continue;
        // An escaped quote is consumed here and so never reaches the test that drops bare quotes.
        if (c == '\\' && i + 1 < length)
            c = Unescape(buffer[++i]);
        buffer[out++] = c;
    }
    // The opening quote is always dropped, so out is at most length - 1 and the NUL stays inside
    // the buffer.
    buffer[out] = 0;
    return out;
}

int32_t QuoteEscape(CBinStr& text)
{
    if (!text.data)
        return 0;
    int32_t quotedLength = QuoteEscape(text.length, &text.data);
    // A quoted copy is at least three bytes longer, so an equal length means the buffer was not
    // replaced.
    if (quotedLength != text.length) {
        text.length = quotedLength;
        text.capacity = quotedLength + 1;
    }
    return text.length;
}

int32_t Unquote(CBinStr& text)
{
    text.length = Unquote(text.length, text.data);
    return text.length;
}
