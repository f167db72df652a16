// The kinds of rule terms, each one character, and their names.
//
// An entry of a rule list selects its kind by a prefix: the upper-case name
// matches case-sensitively ("WORD(x)"), the lower-case one ignores case
// ("word(x)"); "BOOL(" combines terms and "OFF(" disables the entry.
#pragma once

#include <cstdint>

enum : char {
    kRuleWord = ':',          // whole word
    kRuleWordNoCase = ';',
    kRuleWild = '#',          // whole text against a wildcard pattern
    kRuleWildNoCase = '*',
    kRuleSub = '-',           // substring
    kRuleSubNoCase = '_',
    kRuleCmp = '=',           // whole text equal
    kRuleCmpNoCase = '~',
    kRuleReg = 'R',           // regular expression found in the text
    kRuleRegNoCase = 'r',
    kRuleBool = '%',          // boolean combination of terms
};

// The kinds in the order the boolean term parser looks their names up.
extern const char kRuleKindOrder[];

// "WORD", "word", "WILD", ... "BOOL"; "OFF" for a character that is no kind.
const char* RuleKindName(char kind);

// The kind whose prefix ("REG(", "reg(", "BOOL(" in any case, "WORD(",
// "word(", "WILD(", "wild(", "SUB(", "sub(", "CMP(", "cmp(", tested in this
// order) begins entry, with the prefix's length in *prefixLength (optional);
// 0 when none does.
char RulePrefixKind(const char* entry, int32_t* prefixLength);

// The kind name that describes entry without compiling it: the name of
// defaultKind for a null or empty entry; "disabled" for "OFF(..."; the kind
// of its prefix ("REG(", "BOOL(" in any case, "word(", ...; the closing ")"
// is not needed); "wild" when it holds '*' or '?'; "word" when it begins and
// ends with a blank; else the name of defaultKind.
const char* GetRuleTermKind(const char* entry, char defaultKind);
