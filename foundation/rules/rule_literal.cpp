#include "foundation/rules/rule_literal.h"

#include "foundation/rules/rule_kind.h"

#include <string_view>

namespace {

// Keeps the longer of best and run, and empties run.
void EndRun(std::string& run, std::string& best)
{
    if (run.size() > best.size())
        best = run;
    run.clear();
}

// Runs between '*' and '?'. In a pattern that holds '?', "**" and "*?" stand
// for a literal '*' or '?': cutting there too only shortens the runs.
std::string WildLiteral(std::string_view pattern)
{
    std::string best;
    std::string run;
    for (char c : pattern) {
        if (c == '*' || c == '?')
            EndRun(run, best);
        else
            run += c;
    }
    EndRun(run, best);
    return best;
}

// Runs of literals of a regular expression (regexp.h syntax), read up to
// its first group or set; a literal followed by '*' or '?' is optional and
// ends the run before it, one followed by '+' ends the run after it.
std::string RegexLiteral(std::string_view pattern)
{
    if (pattern.find('|') != std::string_view::npos)
        return {};
    std::string best;
    std::string run;
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '(' || c == '[')
            break;
        if (c == '\\') {
            if (i + 1 == pattern.size())
                break;
            c = pattern[i + 1];
            i += 2;
        } else if (c == '.' || c == '^' || c == '$' || c == ')' || c == '*' || c == '?' || c == '+') {
            EndRun(run, best);
            ++i;
            continue;
        } else {
            ++i;
        }
        const char next = i < pattern.size() ? pattern[i] : 0;
        if (next == '*' || next == '?') {
            EndRun(run, best);
            ++i;
        } else if (next == '+') {
            run += c;
            EndRun(run, best);
            ++i;
        } else {
            run += c;
        }
    }
    EndRun(run, best);
    return best;
}

} // namespace

std::string RuleTermLiteral(char kind, const char* term, int32_t termLength)
{
    if (!term || termLength <= 0)
        return {};
    const std::string_view text(term, static_cast<size_t>(termLength));
    switch (kind) {
    case kRuleWord:
    case kRuleWordNoCase:
    case kRuleSub:
    case kRuleSubNoCase:
    case kRuleCmp:
    case kRuleCmpNoCase:
        return std::string(text);
    case kRuleWild:
    case kRuleWildNoCase:
        return WildLiteral(text);
    case kRuleReg:
    case kRuleRegNoCase:
        return RegexLiteral(text);
    default:
        return {};
    }
}
