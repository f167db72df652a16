// Unfolding and subject prefixes.
#include "message/header_text.h"

#include "foundation/text/ascii_case.h"

#include <cstring>

namespace {

bool IsSubjectSeparator(char c)
{
    return c == ':' || c == ' ' || c == '_' || c == '\r' || c == '\n' || c == '\t' || c == '\xA0';
}

const char* SkipSubjectSeparators(const char* text)
{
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
    while (IsSubjectReplyPrefix(text) && IsSubjectSeparator(text[2]))
        text = SkipSubjectSeparators(text + 2);
    if (AsciiCompareNoCaseN(text, "fw", 2) == 0) {
        if (IsSubjectSeparator(text[2]))
            text = SkipSubjectSeparators(text + 2);
        else if (AsciiToLower(text[2]) == 'd' && IsSubjectSeparator(text[3]))
            text = SkipSubjectSeparators(text + 3);
    }
    *subject = text;
    return text != start;
}
