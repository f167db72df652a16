// Setting a rule's pattern lists from literals, for the rule tests.
#pragma once

#include "foundation/containers/sz_list.h"
#include "mailcore/rules/rule.h"

#include <initializer_list>

// Hands copies of patterns to one of the rule's pattern setters
// (&CRule::SetSubjectPatterns …).
inline void SetRulePatterns(CRule& rule, void (CRule::*set)(CSZList&), std::initializer_list<const char*> patterns)
{
    CSZList list;
    for (const char* pattern : patterns)
        list.AddCopy(pattern);
    (rule.*set)(list);
}
