/*
 * Tests who sent a message and who receives it, recording hits in the message's state and verdicts
 * in the shared context. Each public test first asks the context whether an action it serves still
 * applies, and returns at once if none does. Within the sender tests the order matters: the
 * address and name are examined first, then the check list, the blocked senders and the n-gram
 * score, and each group asks the context again because an earlier one may have settled the
 * verdict.
 */
#include "spam/stages/address_stage.h"

#include "core/logs/log.h"
#include "foundation/text/mb_helpers.h"
#include "foundation/text/search.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/email_address.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/ngram_checks.h"
#include "spam/checks/phrase_list_check.h"
#include "spam/checks/proper_name_checks.h"
#include "spam/checks/sender_checks.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_feature_parts.h"
#include "spam/spam_verdict.h"
#include "spam/spam_word_lists.h"

#include <cstring>
#include <string>

namespace {

// The sender settings; the sender tests run while one of them applies.
constexpr SpamHeuristic kSenderHeuristics[] = {
    kHeuristicSenderAddressValid, kHeuristicNumericalAddresses, kHeuristicSenderAddressInvalidCharacters,
    kHeuristicSenderDisclosed,    kHeuristicSenderBlank,        kHeuristicSenderIsReplyTo,
};

// The recipient settings. The proper name, group and displayed-name tests in Recipients have no
// entry here, so they run only when one of these three applies.
constexpr SpamHeuristic kRecipientHeuristics[] = {
    kHeuristicUndisclosedRecipients,
    kHeuristicValidRecipients,
    kHeuristicMultipleSimilarRecipients,
};

// Turns a null address or name into an empty string, so that callers can read its first character
// or hand it to strcmp.
const char* AddressText(const char* text)
{
    return text ? text : "";
}

}  // namespace

SpamAddressStageParts SpamAddressStageParts::Of(const SpamCheckParts& parts)
{
    // The initializer is positional and must follow the member order of SpamAddressStageParts.
    return {parts.settings, parts.context, parts.lists, parts.words, parts.features, parts.process};
}

void CSpamAddressStage::Sender(CEmail& email, SpamCheckState& state) const
{
    const CSpamBlockerSettings& settings = parts.settings;
    const int32_t* actions = settings.Heuristics().actions;
    CSpamContext& context = parts.context;
    // The n-gram action lies outside the heuristics array, so it is asked separately. One applying
    // action lets the whole method run; the check list and the blocked senders have no say in this
    // decision.
    bool applies = context.ShouldApply(settings.Patterns().senderMatching);
    for (const SpamHeuristic test : kSenderHeuristics)
        applies = applies || context.ShouldApply(actions[test]);
    if (!applies)
        return;
    const CEmailAddress* from = email.fromField.Get();
    const char* fromText = from ? from->GetAddress() : nullptr;
    // The later tests all need an address, so the method ends here even when the setting is 0 and
    // no hit is added.
    if (!fromText || !*fromText) {
        if (actions[kHeuristicSenderAddressValid] != 0)
            context.AddHit(state.hits[kHitUnused], actions[kHeuristicSenderAddressValid], "xtwgxnosender",
                           "the sender email address is empty", nullptr);
        return;
    }
    const char* written = AddressText(from->GetDisplayName());
    const std::string local(from->GetLocalPart());
    // Has no setting of its own at this point: it runs whenever a From address exists, with an
    // empty string if no display name was written.
    CheckProperNamesFrom(state.hits[kHitProperNamesFrom], parts.words.NameStopList(), written, context);
    if (context.IsOpen() && actions[kHeuristicNumericalAddresses] != 0)
        CheckSenderNumerical(state.hits[kHitSenderNumerical], actions[kHeuristicNumericalAddresses], local.c_str(),
                             from->GetDomain(), context);
    if (context.IsOpen() && actions[kHeuristicSenderAddressInvalidCharacters] != 0)
        CheckSenderStrange(state.hits[kHitSenderStrange], actions[kHeuristicSenderAddressInvalidCharacters], local,
                           context);
    // The two tests are alternatives. Reply-To is compared only when the undisclosed sender action
    // is 0; with both actions nonzero, only CheckSenderUndisclosed runs. A message already marked
    // skips both.
    if (context.IsOpen() && !context.IsMarked()) {
        const char* replyTo = email.replyToField.GetAddress();
        if (actions[kHeuristicSenderDisclosed] != 0)
            CheckSenderUndisclosed(state.hits[kHitSenderUndisclosed], actions[kHeuristicSenderDisclosed], fromText,
                                   written, context);
        else if (actions[kHeuristicSenderIsReplyTo] != 0 && replyTo && *replyTo)
            CheckSenderReplyTo(state.hits[kHitSenderReplyTo], actions[kHeuristicSenderIsReplyTo], replyTo, fromText,
                               context);
    }
    // The list is consulted only if the strongest action it could give still applies to this
    // message.
    if (CSpamCheck* list = parts.lists.Get(CSpamCheckLists::kCheckFrom);
        list && context.ShouldApply(list->GetStrongestAction())) {
        CStr reason;
        CStr detail;
        int result = list->Evaluate(fromText, &reason, &detail, nullptr);
        // The display name is tried only when the address matched nothing, so a match on the
        // address takes precedence. An allowed result changes no verdict here, but it also keeps
        // the name from being tried.
        if (result == kSpamCheckNoMatch && *written)
            result = list->Evaluate(written, &reason, &detail, nullptr);
        if (result == kSpamCheckMarked)
            context.SetMarked(reason.data, detail.data);
        else if (result == kSpamCheckBlocked)
            context.SetBlocked(reason.data, detail.data);
        else if (result == kSpamCheckDeleted)
            context.SetDeleted(reason.data, detail.data);
    }
    if (context.IsOpen()) {
        // Entries are wildcard patterns matched against the address, not the display name. The
        // first match deletes the message and ends the search, so one entry at most is logged.
        for (const std::string& entry : settings.Senders().disallowedSenders) {
            if (!WildMatchMb(entry.c_str(), fromText, 0))
                continue;
            parts.process.Log(kLogMessage, kLogDebug,
                              "spam blocker deleted '%s' (%s) because '%s' matches the blocked sender list entry '%s'",
                              state.logSubject.c_str(), email.GetName(), fromText, entry.c_str());
            CStr reason;
            reason.AppendFormat("the sender '%s' was disallowed by the blocked sender list entry '%s'", fromText,
                                entry.c_str());
            context.SetDeleted(reason.data, nullptr);
            break;
        }
    }
    // Asked again although it was part of the opening test, since the tests in between may have
    // changed what still applies.
    if (context.ShouldApply(settings.Patterns().senderMatching))
        CheckSenderNGram(state.hits[kHitSenderNGram], settings.Patterns().senderMatching, fromText,
                         settings.Patterns().senderMatchThreshold, parts.features.SenderMatcher(), context);
}

void CSpamAddressStage::SenderPhrases(CEmail& email, SpamCheckState& state) const
{
    const int32_t action = parts.settings.Updates().expressionActions[kUpdateSender];
    CRuleExpr* list = parts.lists.Expressions(kUpdateSender);
    const CEmailAddress* from = email.fromField.Get();
    const char* written = from ? from->GetDisplayName() : nullptr;
    // Only the display name is searched, never the address, so a From field without a written name
    // ends the method.
    if (!parts.context.ShouldApply(action) || !list || !written || !*written)
        return;
    CheckPhraseList(state.hits[kHitSenderPhrases], action, "xtwgxsubjbadphrase", "Internet updated phrases", "sender",
                    list, written, parts.context);
}

void CSpamAddressStage::Recipients(CEmail& email, SpamCheckState& state) const
{
    const int32_t* actions = parts.settings.Heuristics().actions;
    CSpamContext& context = parts.context;
    bool applies = false;
    for (const SpamHeuristic test : kRecipientHeuristics)
        applies = applies || context.ShouldApply(actions[test]);
    if (!applies)
        return;
    const int32_t undisclosed = actions[kHeuristicUndisclosedRecipients];
    int32_t valid = 0;
    int32_t similar = 0;
    int32_t displayed = 0;
    char first = 0;
    bool stopped = false;
    // To is walked before Cc with shared counters, so the first valid address overall sets the
    // character the others are compared with.
    for (CEmailAddressListField* field : {&email.toField, &email.ccField}) {
        const int32_t count = field->GetCount();
        for (int32_t i = 0; i < count && !stopped; ++i) {
            const CEmailAddress* address = field->Get(i);
            if (!address)
                continue;
            const char* text = AddressText(address->GetAddress());
            const char* written = AddressText(address->GetDisplayName());
            CheckProperNamesTo(state.hits[kHitProperNamesTo], parts.words.NameStopList(), written, context);
            if (*text) {
                // The first valid address is not counted as similar to itself, so similar can
                // reach valid - 1 at most.
                if (valid++ == 0)
                    first = text[0];
                else if (text[0] == first)
                    ++similar;
                // A display name that merely repeats the address does not count as a name shown.
                if (*written && std::strcmp(written, text) != 0)
                    ++displayed;
            }
            if (context.ShouldApply(undisclosed) &&
                (StrFindNoCaseSz(text, "Undisclosed") || StrFindNoCaseSz(written, "Undisclosed"))) {
                context.AddHit(state.hits[kHitUndisclosedRecipients], undisclosed, "xtwgxundisclosedrecipients",
                               "a recipient was 'Undisclosed'", nullptr);
                // Only block or delete ends the walk, and the flag ends it for both fields. With a
                // milder action the remaining addresses are still counted, and a further match
                // calls AddHit on the same hit again.
                stopped = undisclosed == kSpamActionBlock || undisclosed == kSpamActionDelete;
            }
        }
    }
    // Addresses with empty text are not valid, so a lone "Undisclosed" display name without an
    // address can lead to this hit as well.
    if (actions[kHeuristicValidRecipients] != 0 && valid == 0)
        context.AddHit(state.hits[kHitNoRecipients], actions[kHeuristicValidRecipients], "xtwgxnorecipients",
                       "there were no valid recipients ", nullptr);
    // Five valid addresses are the least for either test, so that a short recipient list is not
    // judged by its pattern.
    if (valid > 4) {
        const int32_t alike = actions[kHeuristicMultipleSimilarRecipients];
        // The product is cut to a whole number. With 5 valid addresses, similar must reach 4, so
        // all five start alike; with 6, 4.8 becomes 4 and one may differ. The group test is tried
        // only when this one fails: with 5 addresses, 5 / 2 is 2 and three shown names are enough.
        if (alike != 0 && similar >= static_cast<int32_t>(valid * 0.8))
            context.AddHit(state.hits[kHitSimilarRecipients], alike, "xtwgxsimilarrecipients",
                           "most recipients started with the same character sequence, characteristic of spamming",
                           nullptr);
        else if (displayed > valid / 2)
            context.AddHit(state.hits[kHitGroupRecipients], kSpamActionWeight, "xtwgxgrouprecipients", nullptr,
                           nullptr);
    }
    // Works on the whole email rather than the counters above, and runs even when the walk was
    // stopped early.
    CheckRecipientsDisplayed(state.hits[kHitRecipientsDisplayed], email, context);
}
