/*
 * Tests one text against one term by choosing the search routine for the term's kind.
 * MatchRuleTerm does the dispatch and returns nonzero for a match; regular expressions go through
 * FindsRegex, which uses a compiled expression when the caller has one.
 */
#include "foundation/rules/rule_term.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/rules/regexp.h"
#include "foundation/rules/rule_kind.h"
#include "foundation/text/search.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/rules/regex_replace.h"

#include <cstring>

// '-' and '_' are not in the list, so "foo-bar" counts as one word. A hex escape swallows every
// hex digit after it, so a digit or a letter from a to f must not be appended directly.
const char kRuleWordDelimiters[] = " \r\n\t.?!\"'`$;:,%^*+=~#/|\\(){}[]@\x92\xA3\x80\xAC";

namespace {

// From this text length on, substring tests use the skip search.
constexpr int32_t kSkipSearchFrom = 1024;

// With a compiled regex both pattern and caseSensitive are ignored.
int FindsRegex(const char* pattern, const CBinStr& text, bool caseSensitive, CRegExp* regex)
{
    if (!regex)
        return RegexFind(text, pattern, nullptr, nullptr, nullptr, caseSensitive ? 0 : kRegexNoCase) != nullptr;
    return regex->Exec(text.data, 0, text.length) >= 0;
}

}  // namespace

// WildMatch and RegexFind get the term without its length, so it must be zero-terminated. An empty
// term matches nothing, whatever its kind.
int MatchRuleTerm(char kind, const char* term, int32_t termLength, const CBinStr& text,
                  CRegExp* regex)
{
    if (!term || termLength <= 0)
        return 0;
    const char* data = text.data ? text.data : "";
    const int32_t length = text.data ? text.length : 0;
    switch (kind) {
    case kRuleWild:
    case kRuleWildNoCase:
        return WildMatch(term, data, kind == kRuleWild);
    case kRuleSub:
        // A text of 1023 bytes still goes to MemFind, one of 1024 to SkipSearch.
        return (length < kSkipSearchFrom ? MemFind(data, length, term, termLength)
                                         : SkipSearch(data, length, term, termLength, nullptr)) !=
               nullptr;
    case kRuleSubNoCase:
        return (length < kSkipSearchFrom
                    ? MemFindNoCase(data, length, term, termLength)
                    : SkipSearchNoCase(data, length, term, termLength, nullptr)) != nullptr;
    case kRuleWord:
    case kRuleWordNoCase:
        return FindWholeWord(data, length, term, termLength, kind == kRuleWord,
                             kRuleWordDelimiters) != nullptr;
    case kRuleCmp:
        return length == termLength && std::memcmp(data, term, length) == 0;
    case kRuleCmpNoCase:
        return length == termLength && AsciiEqualNoCase(data, term, length);
    case kRuleReg:
    case kRuleRegNoCase:
        return FindsRegex(term, text, kind == kRuleReg, regex);
    default:
        // A kind without a test here, such as kRuleBool, matches every text.
        return 1;
    }
}
