/*
 * Maps kind characters to names and recognizes the kind of an entry from its text. RuleKindName is
 * the one source of the spellings: RulePrefixKind compares entries with them and the boolean term
 * parser takes them as keywords, so changing a name changes which rules are accepted.
 */
#include "foundation/rules/rule_kind.h"

#include "foundation/text/ascii_case.h"

#include <cstring>

// The closing 0 ends the loop in CRuleExprParser that walks this array.
const char kRuleKindOrder[] = {kRuleCmpNoCase, kRuleCmp,  kRuleSubNoCase, kRuleSub,
                               kRuleWordNoCase, kRuleWord, kRuleWildNoCase, kRuleWild,
                               kRuleReg,        kRuleRegNoCase, kRuleBool,  0};

const char* RuleKindName(char kind)
{
    switch (kind) {
    case kRuleWord:
        return "WORD";
    case kRuleWordNoCase:
        return "word";
    case kRuleWild:
        return "WILD";
    case kRuleWildNoCase:
        return "wild";
    case kRuleSub:
        return "SUB";
    case kRuleSubNoCase:
        return "sub";
    case kRuleCmp:
        return "CMP";
    case kRuleCmpNoCase:
        return "cmp";
    case kRuleReg:
        return "REG";
    case kRuleRegNoCase:
        return "reg";
    case kRuleBool:
        return "BOOL";
    default:
        return "OFF";
    }
}

char RulePrefixKind(const char* entry, int32_t* prefixLength)
{
    static const char kPrefixed[] = {kRuleReg, kRuleRegNoCase, kRuleBool, kRuleWord,
                                     kRuleWordNoCase, kRuleWild, kRuleWildNoCase, kRuleSub,
                                     kRuleSubNoCase, kRuleCmp, kRuleCmpNoCase};
    for (char kind : kPrefixed) {
        const char* name = RuleKindName(kind);
        const size_t length = std::strlen(name);
        // The "(" must follow directly, so "WORDS(x)" is no prefix, and "Word(x)" is none either
        // because only BOOL ignores case. entry[length] is read only after the whole name matched.
        // "BOOL(" gives a prefix length of 5.
        const bool matches = kind == kRuleBool ? AsciiCompareNoCaseN(entry, name, length) == 0
                                               : std::strncmp(entry, name, length) == 0;
        if (matches && entry[length] == '(') {
            if (prefixLength)
                *prefixLength = static_cast<int32_t>(length + 1);
            return kind;
        }
    }
    return 0;
}

// The tests run in the same order as in CRuleExpr::CompileEntry; a change to one order has to be
// made in both.
const char* GetRuleTermKind(const char* entry, char defaultKind)
{
    if (!entry || !*entry)
        return RuleKindName(defaultKind);
    if (std::strncmp(entry, "OFF(", 4) == 0)
        return "disabled";
    if (const char kind = RulePrefixKind(entry, nullptr))
        return RuleKindName(kind);
    if (std::strpbrk(entry, "*?"))
        return RuleKindName(kRuleWildNoCase);
    const size_t length = std::strlen(entry);
    if (entry[0] == ' ' && entry[length - 1] == ' ')
        return RuleKindName(kRuleWordNoCase);
    return RuleKindName(defaultKind);
}
