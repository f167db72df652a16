// The check shared by the phrase lists: a text matched against a rule
// expression list, the matched term recorded with where it was found.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CRuleExpr;
class CSpamContext;

// While action may still change the verdict and list is given: when a term
// of list matches text, records token with the reason "disallowed phrase
// (from <source>) was found in the <place>" and the term as data.
void CheckPhraseList(SpamHitRecord& hit, int32_t action, const char* token, const char* source, const char* place,
                     CRuleExpr* list, const char* text, CSpamContext& context);
