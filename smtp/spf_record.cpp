/*
 * Reads an SPF record into terms and checks the names and answers that pass between the evaluator
 * and DNS. ParseSPFRecord skips the version, cuts the text at separators, has RecogniseSPFTerm
 * name each piece and hands the rest of the piece to ReadArgument, which picks the grammar for
 * that kind. The first term that breaks the grammar ends the parse. The helpers keep no state:
 * they work on views into the caller's record, and only what a CSPFTerm must keep is copied.
 * Macros are checked here but stay unexpanded.
 */
#include "smtp/spf_record.h"
#include "foundation/text/ascii_case.h"
#include "smtp/smtp_result.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Macro letters a domain may use ("c", "r" and "t" belong to explanations).
constexpr char kDomainMacroLetters[] = "slodiphvSLODIPHV";

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A macro-string: printable ASCII but "%", and macros ("%{" letter, digits,
// an optional "r", delimiters, "}"; "%%", "%_", "%-"). *endsInMacro says
// whether the text ends with a macro.
bool IsMacroString(std::string_view text, bool* endsInMacro)
{
    *endsInMacro = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (c < 0x21 || c > 0x7E)
                return false;
            *endsInMacro = false;
            continue;
        }
        const char kind = i + 1 < text.size() ? text[i + 1] : 0;
        if (kind == '%' || kind == '_' || kind == '-') {
            ++i;
            *endsInMacro = true;
            continue;
        }
        size_t at = i + 2;
        if (kind != '{' || at >= text.size() || !IsSPFCharIn(text[at], kDomainMacroLetters))
            return false;
        ++at;
        while (at < text.size() && IsAsciiDigit(text[at]))
            ++at;
        if (at < text.size() && (text[at] == 'r' || text[at] == 'R'))
            ++at;
        while (at < text.size() && IsSPFCharIn(text[at], kSPFMacroDelimiters))
            ++at;
        if (at >= text.size() || text[at] != '}')
            return false;
        // Leaves i on the closing brace, so the loop goes on with the character after it.
        i = at;
        *endsInMacro = true;
    }
    return true;
}

// A top label: letters, digits and inner hyphens; without a hyphen it
// holds a letter.
bool IsTopLabel(std::string_view label)
{
    if (label.empty())
        return false;
    bool letter = false, hyphen = false;
    for (char c : label) {
        if (c == '-')
            hyphen = true;
        else if (IsAsciiAlpha(c))
            letter = true;
        else if (!IsAsciiDigit(c))
            return false;
    }
    // "com" and "c0m" pass and "123" does not; with a hyphen no letter is needed, only that
    // neither end is a hyphen.
    return hyphen ? label.front() != '-' && label.back() != '-' : letter;
}

// A domain-spec: a macro-string that ends with a macro or with "." and a
// top label (a final dot allowed).
bool IsDomainSpec(std::string_view text)
{
    bool endsInMacro = false;
    if (text.empty() || !IsMacroString(text, &endsInMacro))
        return false;
    if (endsInMacro)
        return true;
    if (text.back() == '.')
        text.remove_suffix(1);
    // At least one dot is required, so a bare "localhost" is refused.
    const size_t dot = text.rfind('.');
    return dot != std::string_view::npos && IsTopLabel(text.substr(dot + 1));
}

// Takes a final "/" and prefix length of at most max off text: 1 taken
// (*length set), 0 none there, -1 one that is malformed or too long.
int TakePrefix(std::string_view& text, int max, int* length)
{
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return 0;
    const std::string_view digits = text.substr(slash + 1);
    // What follows the last slash may be no prefix at all: in "%{l/}.example.com" the slash is a
    // macro delimiter. Such text is left whole for the caller's later checks to judge.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsAsciiDigit))
        return 0;
    // Refuses leading zeros ("/024") while allowing "/0", and the limit of three digits keeps
    // std::stoi within its range.
    if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        return kSmtpMalformed;
    const int value = std::stoi(std::string(digits));
    if (value > max)
        return kSmtpMalformed;
    *length = value;
    text = text.substr(0, slash);
    return 1;
}

// Takes the dual prefix lengths ("/" IPv4, then "//" IPv6, each optional)
// of an a or mx term off text; false when one is malformed.
bool TakeDualPrefix(std::string_view& text, CSPFTerm& term)
{
    std::string_view rest = text;
    int length = 0;
    // Read from the right, the last prefix may belong to either family, so the wider limit of 128
    // applies until the character before it is known. For ":example.com/24//64" this takes 64 and
    // leaves ":example.com/24/"; the slash left at the end marks 64 as IPv6, and the second call
    // then takes 24 for IPv4.
    int rc = TakePrefix(rest, 128, &length);
    if (rc < 0)
        return false;
    if (rc > 0 && !rest.empty() && rest.back() == '/') {
        term.prefix6 = length;
        rest.remove_suffix(1);
        // Commits the shorter text now, since the return for a lone IPv6 prefix comes before the
        // assignment at the end.
        text = rest;
        rc = TakePrefix(rest, 32, &length);
        if (rc < 0)
            return false;
        if (rc == 0)
            return true;
    } else if (rc > 0 && length > 32) {
        // A single prefix is an IPv4 one, so "/64" alone is malformed although it passed the limit
        // of 128.
        return false;
    }
    if (rc > 0) {
        term.prefix4 = length;
        text = rest;
    }
    return true;
}

// An ip4 or ip6 network address and its optional prefix length.
bool ReadNetwork(std::string_view text, int family, CSPFTerm& term)
{
    int length = 0;
    const int rc = TakePrefix(text, family == AF_INET ? 32 : 128, &length);
    if (rc < 0)
        return false;
    (family == AF_INET ? term.prefix4 : term.prefix6) = rc > 0 ? length : -1;
    term.value.assign(text.data(), text.size());
    // Sixteen bytes hold either family; the parsed address serves only as a check and is dropped.
    unsigned char address[16];
    return inet_pton(family, term.value.c_str(), address) == 1;
}

// The domain after sign (":" or "=") that begins argument.
bool ReadDomain(std::string_view argument, char sign, CSPFTerm& term)
{
    if (argument.empty() || argument[0] != sign)
        return false;
    term.domain.assign(argument.substr(1));
    return IsDomainSpec(term.domain);
}

// Reads the argument (the text after the term's name) of a term of kind.
bool ReadArgument(std::string_view argument, CSPFTerm& term)
{
    bool endsInMacro = false;
    // The cases fall from the loosest form to the strictest: a and mx shed their prefixes, then
    // like ptr may have nothing left, and whatever remains must be a domain, as for include and
    // exists. So "a/24" is complete, while "include" alone fails.
    switch (term.kind) {
    case kSPFTermAll:
        return argument.empty();
    case kSPFTermA:
    case kSPFTermMX:
        // The prefixes must come off before ReadDomain, which would otherwise take "com/24" for
        // the top label and refuse it.
        if (!TakeDualPrefix(argument, term))
            return false;
        [[fallthrough]];
    case kSPFTermPTR:
        if (argument.empty())
            return true;
        [[fallthrough]];
    case kSPFTermInclude:
    case kSPFTermExists:
        return ReadDomain(argument, ':', term);
    case kSPFTermIP4:
    case kSPFTermIP6:
        return !argument.empty() && argument[0] == ':' &&
               ReadNetwork(argument.substr(1), term.kind == kSPFTermIP4 ? AF_INET : AF_INET6, term);
    case kSPFTermRedirect:
    case kSPFTermExp:
        return ReadDomain(argument, '=', term);
    case kSPFTermModifier:
        if (argument.empty() || argument[0] != '=')
            return false;
        term.value.assign(argument.substr(1));
        return IsMacroString(term.value, &endsInMacro);
    default:
        return false;
    }
}

}  // namespace

bool IsSPFSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ';';
}

bool IsSPFCharIn(char c, const char* set)
{
    return c != 0 && std::strchr(set, c) != nullptr;
}

int32_t SkipSPFVersion(const char* record, int32_t length)
{
    int32_t at = 0;
    // The byte after the version must be a separator or the end, so "v=spf10" is not skipped.
    if (AsciiStartsWithNoCase(std::string_view(record, length), "v=spf1") && (length == 6 || IsSPFSeparator(record[6])))
        at = 6;
    // The longer scope first: "spf2.0/mfrom" is the start of the third.
    int32_t next = at;
    // Looks past the separators without committing to them: if no scope follows, the result is
    // still at. In "v=spf1 spf2.0/pra" at is 6, next is 7 and the result is 17.
    while (next < length && IsSPFSeparator(record[next]))
        ++next;
    for (const char* scope : {"spf2.0/mfrom,pra", "spf2.0/mfrom", "spf2.0/pra"}) {
        if (AsciiStartsWithNoCase(std::string_view(record + next, length - next), scope))
            return next + static_cast<int32_t>(std::strlen(scope));
    }
    return at;
}

int32_t SPFTermEnd(const char* record, int32_t start, int32_t length)
{
    int32_t at = start;
    while (at < length && !IsSPFSeparator(record[at]))
        ++at;
    return at;
}

int RecogniseSPFTerm(const char* text, int32_t length, int32_t* nameLength)
{
    // Indexed by the kind values, so the order must match the enum up to kSPFTermExp.
    static const char* const names[] = {"all",     "a",      "mx",       "ptr", "ip4",
                                        "ip6",     "include", "exists", "redirect", "exp"};
    for (int kind = kSPFTermAll; kind < kSPFTermModifier; ++kind) {
        const int32_t n = static_cast<int32_t>(std::strlen(names[kind]));
        if (!AsciiStartsWithNoCase(std::string_view(text, length), names[kind]))
            continue;
        const char next = length > n ? text[n] : 0;
        // The byte after the name settles it: "all" is not taken for "a", as "l" follows. A
        // mechanism name with "=" keeps its kind, so "mx=1" is no ignored modifier and
        // ReadArgument refuses it.
        if (kind == kSPFTermRedirect ? next != '=' : next != 0 && next != ':' && next != '/' && next != '=')
            continue;
        *nameLength = n;
        return kind;
    }
    int32_t n = 0;
    if (length > 0 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        n = 1;
        while (n < length && (std::isalnum(static_cast<unsigned char>(text[n])) || IsSPFCharIn(text[n], "-_.")))
            ++n;
    }
    if (n > 0 && n < length && text[n] == '=') {
        *nameLength = n;
        return kSPFTermModifier;
    }
    *nameLength = 0;
    return kSPFTermUnknown;
}

int CheckSPFName(const char* name, int32_t length)
{
    if (length <= 0 || length > 253)
        return kSPFNameTooLong;
    int32_t label = 0;
    bool malformed = false;
    for (int32_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up do not compare below a space and count as control
        // bytes.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            // A leading dot is left to the final return. A final dot passes because its label is
            // not empty and nothing is checked after the loop; in "a..b" the second dot finds an
            // empty label.
            malformed = malformed || (label == 0 && (i > 0 || length == 1));
            label = 0;
            continue;
        }
        // Returns at once, while a malformed name is only noted, so a label that is too long wins
        // over an earlier malformed one.
        if (++label > 63)
            return kSPFNameTooLong;
        malformed = malformed || c < ' ' || c == 0x7F;
    }
    return malformed || name[0] == '.' ? kSPFNameMalformed : kSPFNameFine;
}

std::vector<std::string> SplitSPFAnswer(const CStr& answer, size_t limit)
{
    std::vector<std::string> items;
    const std::string all(answer.data ? answer.data : "", static_cast<size_t>(answer.length));
    size_t start = 0;
    // Only kept items count towards limit: "a.example.,,b.example" with a limit of 2 gives both
    // names, as the empty item between them is dropped.
    while (start <= all.size() && items.size() < limit) {
        size_t stop = std::min(all.find(',', start), all.size());
        std::string item = all.substr(start, stop - start);
        while (!item.empty() && item.back() == '.')
            item.pop_back();
        if (!item.empty())
            items.push_back(std::move(item));
        start = stop + 1;
    }
    return items;
}

bool ParseSPFRecord(const char* record, int32_t length, std::vector<CSPFTerm>& terms)
{
    terms.clear();
    int32_t cursor = SkipSPFVersion(record, length);
    bool redirect = false, exp = false;
    for (;;) {
        while (cursor < length && IsSPFSeparator(record[cursor]))
            ++cursor;
        if (cursor >= length)
            return true;
        CSPFTerm term;
        const bool qualified = IsSPFCharIn(record[cursor], "+-~?");
        if (qualified)
            term.qualifier = record[cursor++];
        const int32_t termEnd = SPFTermEnd(record, cursor, length);
        int32_t nameLength = 0;
        term.kind = RecogniseSPFTerm(record + cursor, termEnd - cursor, &nameLength);
        const std::string_view argument(record + cursor + nameLength, static_cast<size_t>(termEnd - cursor - nameLength));
        cursor = termEnd;
        // Relies on redirect, exp and the other modifiers standing next to each other in the enum.
        const bool modifier = term.kind >= kSPFTermRedirect && term.kind <= kSPFTermModifier;
        // Other kinds also bind to exp here, but the flag is used only for redirect and exp.
        bool& once = term.kind == kSPFTermRedirect ? redirect : exp;
        if ((modifier && qualified) || !ReadArgument(argument, term))
            return false;
        if (term.kind == kSPFTermRedirect || term.kind == kSPFTermExp) {
            if (once)
                return false;
            once = true;
        }
        terms.push_back(std::move(term));
    }
}
