/*
 * Tests the subject in two forms: decoded, then as it stands in the header. The decoded text
 * splits again: the check list, the downloaded phrases and the shape tokens work on a normalised
 * copy, while the heuristics and the stock ticker test see the decoded text unchanged.
 * EvaluateList links the steps, because an allow match sets allowedByContent in state, which turns
 * off the heuristics and the downloaded phrases that follow. All findings go to the shared
 * context.
 */
#include "spam/stages/subject_stage.h"

#include "message/email.h"
#include "message/email_address.h"
#include "spam/checks/phrase_list_check.h"
#include "spam/checks/stock_ticker_check.h"
#include "spam/checks/subject_checks.h"
#include "spam/checks/text_pattern_checks.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "spam/spam_word_lists.h"

SpamSubjectStageParts SpamSubjectStageParts::Of(const SpamCheckParts& parts)
{
    return {parts.settings, parts.context, parts.lists, parts.words};
}

void CSpamSubjectStage::Run(CEmail& email, SpamCheckState& state) const
{
    CSpamContext& context = parts.context;
    const int32_t* actions = parts.settings.Heuristics().actions;
    CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckSubject);
    // Null and empty differ: null means there is no subject and adds a hit, while an empty one
    // gets neither that hit nor any of the decoded tests.
    const char* subject = email.subjectField.GetText(nullptr);
    if (!subject) {
        context.AddHit(state.hits[kHitSubjectMissing], kSpamActionWeight, "xtwgxsubjmissing", nullptr, nullptr);
    } else if (*subject) {
        CStr normalised(subject);
        // Just the first envelope recipient is compared with the subject; a message without
        // recipients is compared with an empty address.
        const CEmailAddress recipient(email.envelope.GetRecipientCount() > 0 ? email.envelope.GetRecipient(0) : "", nullptr);
        // This changes the copy in place and also reports whether the recipient was named, so it
        // must run before the copy is stored as meta value or given to the list.
        if (NormaliseSubject(recipient, normalised) == 1)
            context.AddHit(state.hits[kHitSubjectPhrases], kSpamActionWeight, "xtwgxsubjemail", nullptr, nullptr);
        email.SetMeta("subjnorm", normalised.data ? normalised.data : "");
        // The list runs here without asking ShouldApply, because its allow entries must be able to
        // clear a verdict that is already set.
        if (list)
            EvaluateList(*list, normalised.data, state);
        if (!state.allowedByContent) {
            // The context is asked just before each test, not once for all, so a hit from one
            // heuristic can make the next one unnecessary.
            const auto run = [&](SpamHeuristic test, auto check) {
                if (context.ShouldApply(actions[test]))
                    check(actions[test]);
            };
            const CSpamBlockerSettings& settings = parts.settings;
            run(kHeuristicSubjectSpaces, [&](int32_t action) {
                CheckSubjectSpaces(state.hits[kHitSubjectSpaces], action, settings.Heuristics().maxSubjectSpaces,
                                   subject, context);
            });
            run(kHeuristicSubjectNonAlpha, [&](int32_t action) {
                CheckSubjectNonAlpha(state.hits[kHitSubjectNonAlpha], action, settings.Heuristics().maxSubjectNonAlpha,
                                     subject, context);
            });
            run(kHeuristicSubjectPunct, [&](int32_t action) {
                CheckSubjectPunctuation(state.hits[kHitSubjectPunctuation], action, subject, context);
            });
            run(kHeuristicHashBuster, [&](int32_t action) {
                // The check gets its own copy, so the subject the later tests read is not at risk
                // of being changed.
                CStr copy(subject);
                CheckHashBuster(state.hits[kHitSubjectHashBuster], action, "xtwgxsubjhashbuster", copy, context);
            });
            run(kHeuristicGappyText, [&](int32_t action) {
                CheckGappyText(state.hits[kHitSubjectGappy], action, subject, "xtwgxsubjgappy", context);
            });
            run(kHeuristicNumberText, [&](int32_t action) {
                CheckNumericalText(state.hits[kHitSubjectNumerical], action, subject, context);
            });
        }
        // The ticker test and the shape tokens below run even when the list has allowed the
        // message; the phrase check between them does not.
        CheckStockTicker(subject, parts.words.Dictionary(), context);
        const int32_t phrases = parts.settings.Updates().expressionActions[kUpdateSubject];
        if (!state.allowedByContent && context.ShouldApply(phrases))
            CheckPhraseList(state.hits[kHitSubjectPhrases], phrases, "xtwgxsubjbadphrase", "Internet updated phrases",
                            "subject", parts.lists.Expressions(kUpdateSubject), normalised.data, context);
        AddSubjectShapeTokens(normalised.data, context);
    }
    // Here the strongest action is asked about first, unlike in the pass over the normalised text.
    // This pass does not depend on the decoded subject being present.
    const char* raw = email.subjectField.Get();
    if (raw && *raw && list && context.ShouldApply(list->GetStrongestAction()))
        EvaluateList(*list, raw, state);
}

void CSpamSubjectStage::EvaluateList(CSpamCheck& list, const char* subject, SpamCheckState& state) const
{
    CSpamContext& context = parts.context;
    CStr reason;
    CStr detail;
    const int result = list.Evaluate(subject, &reason, &detail, nullptr);
    // The old verdict is cleared before the allowance is set. The flag in state outlasts this call
    // and is what later steps look at.
    if (result == kSpamCheckAllowed) {
        context.ClearVerdict(kSpamActionNone);
        context.SetAllowed(reason.data);
        state.allowedByContent = true;
        return;
    }
    // Only results above kSpamCheckAllowed are matches that carry an action; lower ones add
    // nothing.
    const int32_t action = SpamActionFromCheckResult(result);
    if (result > kSpamCheckAllowed && context.ShouldApply(action))
        context.AddHit(state.hits[kHitSubjectPhrases], action, "xtwgxsubjbadphrase", reason.data, detail.data);
}
