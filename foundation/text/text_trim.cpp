// Trimming, whitespace normalisation and squeezing of character runs.
#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/text_shape.h"

#include <cstring>

namespace {

// The end is trimmed first and bounds the search from the front, so a text of members alone leaves
// both at 0 and comes out empty. With blanks, "  ab " has end 4 and begin 2, and two bytes move to
// the front.
template <typename Member>
int32_t TrimWhere(int32_t length, char* buffer, Member member)
{
    if (!buffer)
        return 0;
    if (length < 0)
        length = static_cast<int32_t>(std::strlen(buffer));
    int32_t end = length;
    while (end > 0 && member(buffer[end - 1]))
        end--;
    int32_t begin = 0;
    while (begin < end && member(buffer[begin]))
        begin++;
    // An untouched text gets no NUL, since a counted buffer may have no byte to spare after it.
    if (begin == 0 && end == length)
        return length;
    std::memmove(buffer, buffer + begin, end - begin);
    buffer[end - begin] = 0;
    return end - begin;
}

}  // namespace

int32_t TrimBlanks(int32_t length, char* buffer)
{
    return TrimWhere(length, buffer, [](char c) { return IsBlank(c) != 0; });
}

int32_t TrimCharsOf(int32_t length, char* buffer, const char* set)
{
    ByteSet members(set);
    return TrimWhere(length, buffer, [&members](char c) { return members.Has(c); });
}

// Each byte written answers to one already read, so out never overtakes in and the text can be
// rewritten in place. Whitespace at the end is shortened, not dropped: "  a \t b  " becomes "a b
// ".
int32_t NormalizeWhitespace(char* text)
{
    if (!text)
        return 0;
    auto white = [](char c) { return IsBlank(c) != 0; };
    const char* in = text;
    char* out = text;
    while (white(*in))
        in++;
    while (*in) {
        while (*in && !white(*in))
            *out++ = *in++;
        if (!*in)
            break;
        // One run of whitespace: a blank, or up to two line breaks where the
        // run holds them. A CR LF pair counts as one break.
        int breaks = 0;
        bool afterWrittenCR = false;
        if (*in == '\r' || *in == '\n') {
            *out++ = '\n';
            breaks = 1;
            afterWrittenCR = *in == '\r';
        } else {
            *out++ = ' ';
        }
        for (in++; white(*in); in++) {
            bool writtenCR = false;
            if (*in == '\r') {
                if (breaks == 0) {
                    *out++ = '\n';
                    breaks++;
                    writtenCR = true;
                }
            } else if (*in == '\n') {
                // Two breaks are the most that a row of LFs gives: "a\n\n\n\nb" becomes "a\n\nb".
                if (breaks < 2 && !afterWrittenCR) {
                    *out++ = '\n';
                    breaks++;
                }
            }
            afterWrittenCR = writtenCR;
        }
    }
    *out = 0;
    return static_cast<int32_t>(out - text);
}

int32_t SqueezeCharsN(int32_t length, char* buffer, const char* set, char with)
{
    if (!buffer || length <= 0)
        return 0;
    ByteSet members(set);
    int32_t out = 0;
    for (int32_t in = 0; in < length;) {
        // A single member is replaced just as a run is: with the set ",;" and '-', "a,b;,c"
        // becomes "a-b-c". What was written is not read again, so with may itself be in the set.
        if (members.Has(buffer[in])) {
            while (in < length && members.Has(buffer[in]))
                in++;
            buffer[out++] = with;
        } else {
            buffer[out++] = buffer[in++];
        }
    }
    if (out < length)
        buffer[out] = 0;
    return out;
}

int32_t SqueezeChars(char* text, const char* set, char with)
{
    if (!text)
        return 0;
    return SqueezeCharsN(static_cast<int32_t>(std::strlen(text)), text, set, with);
}

int32_t SqueezeChars(CBinStr& text, const char* set, char with)
{
    if (!text.data || text.length <= 0)
        return text.length;
    text.length = SqueezeCharsN(text.length, text.data, set, with);
    return text.length;
}
