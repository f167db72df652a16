// The check shared by the phrase lists.
#include "spam/checks/phrase_list_check.h"

#include "foundation/rules/rule_expr.h"
#include "spam/spam_context.h"

#include <string>

void CheckPhraseList(SpamHitRecord& hit, int32_t action, const char* token, const char* source, const char* place,
                     CRuleExpr* list, const char* text, CSpamContext& context)
{
    if (!list || !text || !*text || !context.ShouldApply(action))
        return;
    int position = -1;
    // No match is either a non-zero result or a negative position; the -1 set above makes the
    // second test hold when Match does not write it.
    if (list->Match(text, &position, nullptr) != 0 || position < 0)
        return;
    CStr term;
    list->GetTermText(position, term);
    // Null names become empty text, since adding a null pointer to a std::string is undefined.
    const std::string reason = std::string("disallowed phrase (from ") + (source ? source : "") + ") was found in the " +
                               (place ? place : "");
    context.AddHit(hit, action, token, reason.c_str(), term.data ? term.data : "");
}
