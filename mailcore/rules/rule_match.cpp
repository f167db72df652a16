// Testing a message against a rule's conditions.
#include "mailcore/rules/rule.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "mailcore/rules/email_rule_message.h"
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule_message.h"
#include "mailcore/rules/rule_result.h"

#include <cstring>
#include <ctime>

namespace {

// A null or empty address matches no pattern, not even one that accepts everything, because the
// list is not asked.
bool MatchesAddress(const CWildList& patterns, const char* address)
{
    return address && *address && patterns.FindMatchSz(address) >= 0;
}

}  // namespace

// The adapter lives on the stack for the length of this call and gives the e-mail the interface
// that the other overload tests.
int CRule::Match(CEmail& email) const
{
    CEmailRuleMessage message(email);
    return Match(message);
}

// The conditions are tested in a fixed order and the first that fails gives the result, so a
// message failing several reports just one reason. BodyText is called in the last two steps,
// content and language, after the other conditions have held.
int CRule::Match(CRuleMessage& message) const
{
    // One common bit is enough: a rule with 3, inbound and outbound, accepts a message whose
    // directions are 2.
    if (directions != 0 && (directions & message.Directions()) == 0)
        return kRuleFailedOther;
    // The remainder keeps the shift within the 32 bits of the mask; a larger shift would be
    // undefined. Type 5 tests the bit of value 32.
    if (types != 0 && (types & (1u << (static_cast<uint32_t>(message.TypeNumber()) % 32))) == 0)
        return kRuleFailedType;
    // Either address may match. The unwrapped sender is asked for when the From address has
    // matched no pattern.
    if (senderPatterns_ && !MatchesAddress(*senderPatterns_, message.FromAddress()) &&
        !MatchesAddress(*senderPatterns_, message.UnwrappedSender()))
        return kRuleFailedSender;
    if (int result = MatchRecipients(message); result != kRuleMatched)
        return result;

    bool kindHolds = true;
    if (outOfOffice == kRuleMustHold)
        kindHolds = message.IsOutOfOffice();
    if (nonDelivery == kRuleMustHold)
        kindHolds = message.IsNonDelivery();
    if (meetingInvite == kRuleMustHold)
        kindHolds = false;
    if (!kindHolds)
        return kRuleFailedOther;
    if (attachment == kRuleMustHold && !message.HasAttachment())
        return kRuleFailedOther;

    if (int result = MatchDateAndTime(message); result != kRuleMatched)
        return result;

    int64_t size = message.RawSize();
    // Both bounds are themselves excluded: with a minimum of 1024 a message of 1024 bytes fails
    // and one of 1025 passes.
    if ((minimumSize > 0 && size <= minimumSize) || (maximumSize > 0 && size >= maximumSize))
        return kRuleFailedSize;

    if (subjectPatterns_) {
        const char* subject = message.RawSubject();
        // A message without a subject can't meet a subject condition.
        if (!subject || subjectPatterns_->FindMatchSz(subject) < 0)
            return kRuleFailedSubject;
    }
    if (int result = MatchContent(message); result != kRuleMatched)
        return result;
    return MatchLanguage(message);
}

int CRule::MatchRecipients(CRuleMessage& message) const
{
    int32_t count = message.RecipientCount();
    // Without patterns or without recipients the condition holds, and the To and CC settings are
    // not looked at.
    if (!recipientPatterns_ || count <= 0)
        return kRuleMatched;
    for (int32_t i = 0; i < count; ++i) {
        const char* recipient = message.Recipient(i);
        if (!MatchesAddress(*recipientPatterns_, recipient)) {
            if (onlyMatchedRecipients == kRuleMustHold)
                return kRuleFailedRecipients;
            continue;
        }
        // A match that does not pass lets the loop go on. With recipientsInTo at 2 and
        // recipientsInCc at 0, a matching recipient outside the To field is skipped and a later
        // one inside it is accepted.
        bool passes = true;
        if (recipientsInTo == kRuleMustHold && !message.IsInTo(recipient)) {
            passes = false;
            if (recipientsInCc == kRuleMustNotHold)
                return kRuleFailedRecipients;
        }
        if (recipientsInCc == kRuleMustHold) {
            if (!message.IsInCc(recipient))
                return kRuleFailedRecipients;
            passes = true;
        }
        if (passes)
            return kRuleMatched;
    }
    // No recipient both matched a pattern and passed the field tests.
    return kRuleFailedRecipients;
}

// The reference time is broken down in local time once; the date range
// compares the instant itself and the time window breaks it down on its own.
int CRule::MatchDateAndTime(CRuleMessage& message) const
{
    int64_t reference = useSentDate == 1 ? message.SentDate() : static_cast<int64_t>(clock());
    // -1 stands for a message without a usable sent date; the time of processing is used instead.
    if (reference == -1)
        reference = clock();
    std::time_t instant = static_cast<std::time_t>(reference);
    std::tm local{};
    if (!localtime_r(&instant, &local))
        return kRuleFailedOther;
    // tm_wday counts from Sunday as 0 and the weekday bits from 1, hence the addition. Wednesday
    // is 3 and tests bit 4, value 16: weekdays of 124 accept it, while Sunday tests value 2 and
    // fails.
    if (weekdays == 0 || (weekdays & (1u << (local.tm_wday + 1))) == 0)
        return kRuleFailedOther;
    if (dateRange_) {
        // A message dated exactly at the start or end is accepted; a side of 0 is not compared.
        if ((dateRange_->start != 0 && dateRange_->start > reference) ||
            (dateRange_->end != 0 && dateRange_->end < reference))
            return kRuleFailedOther;
    }
    if (timeWindow_ && !timeWindow_->Contains(reference))
        return kRuleFailedOther;
    return kRuleMatched;
}

// Needs contentPatterns_ to be set; MatchContent returns before calling it when there is none.
bool CRule::ChunkHoldsContent(const char* text, int32_t length) const
{
    return contentPatterns_->Find(text, length) >= 0;
}

int CRule::MatchContent(CRuleMessage& message) const
{
    if (!contentPatterns_)
        return kRuleMatched;
    // Chunks overlap by the longest pattern, so that a pattern that
    // straddles two chunks is found in the second.
    int32_t offset = 0;
    for (;;) {
        std::unique_ptr<CStr> chunk = message.BodyText(offset, kRuleContentChunk);
        // Reached with an empty body, or when the text ends exactly where the previous chunk did.
        if (!chunk || chunk->length <= 0)
            return kRuleFailedContent;
        if (ChunkHoldsContent(chunk->data, chunk->length))
            return kRuleMatched;
        // A chunk shorter than asked for is the last one, so the search ends without a match.
        if (chunk->length < kRuleContentChunk)
            return kRuleFailedContent;
        // With a longest pattern of 20 bytes the second chunk starts at 131052, so a match from
        // 131060 to 131080 lies whole inside it. A pattern as long as the chunk would give a step
        // of 0 and an endless loop; the full chunk length is used then.
        int32_t step = chunk->length - contentPatterns_->Longest();
        offset += step > 0 ? step : chunk->length;
    }
}

int CRule::MatchLanguage(CRuleMessage& message) const
{
    // The condition holds without looking at the message when there is no identifier, no language
    // set, or "Any".
    if (!languageIdentifier || contentLanguage.length == 0 || AsciiCompareNoCase(contentLanguage.data, "Any") == 0)
        return kRuleMatched;
    CStr language;
    // An earlier rule may have stored the language on this message; using it spares a second
    // classification.
    if (const char* stored = message.GetMeta("lang")) {
        language.AppendSz(stored);
    } else {
        std::unique_ptr<CStr> text = message.BodyText(0, 65535);
        int32_t index = -1;
        double score = 0;
        // An empty text or no answer from the ranking fails the rule and stores nothing, so a
        // later rule classifies again.
        if (!text || languageIdentifier->ClassifyText(text->data, text->length, &index, &score) != kLanguageOk)
            return kRuleFailedOther;
        const CLanguage* found = languageIdentifier->Language(index);
        // An index of -1 gives no language, and "unknown" is stored. Later rules then find a value
        // and don't repeat the classification.
        message.SetMeta("lang", found ? found->displayName.c_str() : "unknown");
        if (!found)
            return kRuleFailedOther;
        language.AppendSz(found->displayName.c_str());
    }
    if (language.length == 0)
        return kRuleFailedOther;
    // A search within the text without regard to case, not a test for equality.
    return StrFindNoCaseSz(language.data, contentLanguage.data) ? kRuleMatched : kRuleFailedOther;
}
