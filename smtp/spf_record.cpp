#include "smtp/spf_record.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

bool StartsNoCase(const char* text, int32_t length, const char* prefix)
{
    const int32_t n = static_cast<int32_t>(std::strlen(prefix));
    return length >= n && strncasecmp(text, prefix, n) == 0;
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
    if (StartsNoCase(record, length, "v=spf1") && (length == 6 || IsSPFSeparator(record[6])))
        at = 6;
    // The longer scope first: "spf2.0/mfrom" is the start of the third.
    int32_t next = at;
    while (next < length && IsSPFSeparator(record[next]))
        ++next;
    for (const char* scope : {"spf2.0/mfrom,pra", "spf2.0/mfrom", "spf2.0/pra"}) {
        if (StartsNoCase(record + next, length - next, scope))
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
    static const char* const names[] = {"all",     "a",      "mx",       "ptr", "ip4",    "ip6",
                                        "include", "exists", "redirect", "exp", "default"};
    for (int kind = kSPFTermAll; kind < kSPFTermModifier; ++kind) {
        const int32_t n = static_cast<int32_t>(std::strlen(names[kind]));
        if (!StartsNoCase(text, length, names[kind]))
            continue;
        const char next = length > n ? text[n] : 0;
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

int SPFPrefixLength(const char* text, int32_t length)
{
    const void* slash = std::memchr(text, '/', static_cast<size_t>(length));
    if (!slash)
        return -1;
    int32_t at = static_cast<int32_t>(static_cast<const char*>(slash) - text) + 1;
    if (at >= length || !std::isdigit(static_cast<unsigned char>(text[at])))
        return -1;
    int value = 0;
    while (at < length && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000)
        value = value * 10 + (text[at++] - '0');
    return value;
}

int CheckSPFName(const char* name, int32_t length)
{
    if (length <= 0 || length > 253)
        return kSPFNameTooLong;
    int32_t label = 0;
    bool malformed = false;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            malformed = malformed || (label == 0 && (i > 0 || length == 1));
            label = 0;
            continue;
        }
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

bool SPFAnswerHolds(const CStr& answer, const char* ip)
{
    if (!ip)
        return false;
    for (const std::string& item : SplitSPFAnswer(answer, SIZE_MAX)) {
        if (item == ip)
            return true;
    }
    return false;
}
