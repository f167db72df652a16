#include "foundation/text/search.h"
#include "foundation/rules/wild_list.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The pattern with '*' added where needed so that it matches anywhere in a
// text. A leading run of '?' keeps its place in front of the added star:
// "*?" would be read as an escaped literal '?', and "?*" matches the same
// texts as "*?" means here.
std::string WrapInStars(std::string_view pattern)
{
    size_t questions = std::min(pattern.find_first_not_of('?'), pattern.size());
    std::string wrapped(pattern.substr(0, questions));
    std::string_view rest = pattern.substr(questions);
    if (rest.empty() || rest.front() != '*')
        wrapped += '*';
    wrapped += rest;
    if (wrapped.back() != '*')
        wrapped += '*';
    return wrapped;
}

}  // namespace

void CWildSubList::PrepareWild(char** pattern)
{
    std::string wrapped = WrapInStars(*pattern);
    if (wrapped != *pattern)
        ReplacePattern(pattern, wrapped);
}

int32_t CWildSubList::FindMatchPrepared(int32_t length, const char* text) const
{
    return FindMatch(length, text);
}

int32_t CWildSubList::FindMatchPreparedSz(const char* text) const
{
    return FindMatchPrepared(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

bool CWildSubList::PlainMatches(const char* pattern, int32_t patternLength, const char* text,
                                int32_t length) const
{
    if (caseSensitive)
        return MemFind(text, length, pattern, patternLength) != nullptr;
    return MemFindNoCase(text, length, pattern, patternLength) != nullptr;
}
