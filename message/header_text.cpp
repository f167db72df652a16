// Unfolding and subject prefixes.
#include "message/header_text.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"

#include <cstring>

namespace {

bool IsSubjectSeparator(char c)
{
    return c == ':' || c == ' ' || c == '_' || c == '\r' || c == '\n' || c == '\t' || c == '\xA0';
}

const char* SkipSubjectSeparators(const char* text)
{
    // The closing NUL is no separator, so the loop stops at the end of the text.
    while (IsSubjectSeparator(*text))
        ++text;
    return text;
}

bool IsSubjectReplyPrefix(const char* text)
{
    static constexpr const char* kReplyPrefixes[] = {"re", "aw", "sv", "wg", "vb", "vs", "fs", "rv"};
    for (const char* prefix : kReplyPrefixes)
        if (AsciiCompareNoCaseN(text, prefix, 2) == 0)
            return true;
    return false;
}

}  // namespace

int32_t UnfoldHeader(CStr& text)
{
    text.Replace("\r\n\t", "");
    return text.length;
}

bool StripSubjectPrefixes(const char** subject)
{
    if (!subject || !*subject)
        return false;
    const char* start = *subject;
    const char* text = start;
    // The third character is read only after two letters have matched, so at worst it is the NUL.
    // "Re: AW: Hi" goes to "AW: Hi" and then to "Hi".
    while (IsSubjectReplyPrefix(text) && IsSubjectSeparator(text[2]))
        text = SkipSubjectSeparators(text + 2);
    if (AsciiCompareNoCaseN(text, "fw", 2) == 0) {
        // "Fwd: x" fails here, since its third character is 'd', and passes the next test on ':'.
        // "Fw: Re: x" stops at "Re: x".
        if (IsSubjectSeparator(text[2]))
            text = SkipSubjectSeparators(text + 2);
        else if (AsciiToLower(text[2]) == 'd' && IsSubjectSeparator(text[3]))
            text = SkipSubjectSeparators(text + 3);
    }
    *subject = text;
    return text != start;
}

void TrimAngleBrackets(const char* value, CStr& out)
{
    out.Set(0, nullptr);
    if (!value)
        return;
    // strchr also finds the closing NUL in its set, so without the test of *value the loop would
    // run past the end.
    while (*value && std::strchr(" \r\n\t<>", *value))
        ++value;
    const char* end = std::strrchr(value, '>');
    out.Set(end ? static_cast<int32_t>(end - value) : static_cast<int32_t>(std::strlen(value)), value);
    // Null data stands for a null value, so a value with nothing left must become an empty text
    // instead.
    if (out.length == 0 && !out.data)
        out.Set(0, "");
}

bool HasAnyNoCase(const char* text, std::initializer_list<const char*> patterns)
{
    if (!text)
        return false;
    for (const char* pattern : patterns)
        if (StrFindNoCaseSz(text, pattern))
            return true;
    return false;
}
