/*
 * Tests text by fixed character rules before it goes into an IMAP command or a header.
 * AppendFlagsOf splits a flag list and passes each flag through IsFlag and IsIMAPAtomChar, while
 * IsIMAPDateTime compares a date position by position. Neither repairs bad input: they answer an
 * empty text or false, and the caller leaves the value out.
 */
#include "retrieval/imap_grammar.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"

#include <cstring>

namespace {

bool IsDigits(std::string_view text, size_t at, size_t count)
{
    if (at + count > text.size())
        return false;
    for (size_t i = at; i < at + count; ++i)
        if (!AsciiIsDigit(text[i]))
            return false;
    return true;
}

int TwoDigits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One leading backslash is taken off, as it is no atom character itself: \Seen and Work pass,
// \\Seen and a lone backslash do not.
bool IsFlag(std::string_view flag)
{
    if (!flag.empty() && flag.front() == '\\')
        flag.remove_prefix(1);
    if (flag.empty())
        return false;
    for (char c : flag)
        if (!IsIMAPAtomChar(c))
            return false;
    return true;
}

}  // namespace

bool IsIMAPAtomChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F)
        return false;
    return std::strchr("(){%*\"\\]", c) == nullptr;
}

std::string_view WithoutQuotes(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// For example, (\Seen \Recent Work) gives \Seen Work.
std::string AppendFlagsOf(std::string_view text)
{
    text = TrimmedView(text, kTrimSpaceTab);
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = text.substr(1, text.size() - 2);
    std::string flags;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view flag = text.substr(i, end - i);
        i = end;
        // One bad flag empties the result, including the flags already gathered. A tab inside the
        // list counts as part of a flag and so fails here.
        if (!IsFlag(flag))
            return std::string();
        if (flag.size() == 7 && AsciiEqualNoCase(flag.data(), "\\Recent", 7))
            continue;
        if (!flags.empty())
            flags += ' ';
        flags.append(flag);
    }
    return flags;
}

bool IsIMAPDateTime(std::string_view text)
{
    text = WithoutQuotes(text);
    // dd-Mon-yyyy hh:mm:ss +zzzz
    if (text.size() != 26)
        return false;
    // The length test makes every index below valid. In 01-Feb-2024 10:20:30 +0100 the month
    // stands at 3, the year at 7, the hour at 12 and the zone's sign at 21.
    if (!(IsDigits(text, 0, 2) || (text[0] == ' ' && IsDigits(text, 1, 1))))
        return false;
    const int day = text[0] == ' ' ? text[1] - '0' : TwoDigits(text, 0);
    bool month = false;
    for (const char* name : kMonths)
        month = month || AsciiEqualNoCase(text.data() + 3, name, 3);
    if (day < 1 || day > 31 || text[2] != '-' || !month || text[6] != '-' || !IsDigits(text, 7, 4) ||
        text[11] != ' ')
        return false;
    if (!IsDigits(text, 12, 2) || text[14] != ':' || !IsDigits(text, 15, 2) || text[17] != ':' ||
        !IsDigits(text, 18, 2) || text[20] != ' ')
        return false;
    // Second 60 is let through for a leap second.
    if (TwoDigits(text, 12) > 23 || TwoDigits(text, 15) > 59 || TwoDigits(text, 18) > 60)
        return false;
    return (text[21] == '+' || text[21] == '-') && IsDigits(text, 22, 4);
}
