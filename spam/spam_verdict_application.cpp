/*
 * Carries out the verdict on a checked message. Apply first lowers the verdict to the enabled
 * actions, then logs it, and then either hands the message back for delivery or files it as spam
 * or deletes it. The verdict lives in the shared context, which the helpers read again at each
 * step, so the lowering must come before all of them. AllowedEarly does only the counting and the
 * retraining offer, without touching the message's verdict.
 */
#include "spam/spam_verdict_application.h"

#include "core/logs/log.h"
#include "foundation/text/string_trim.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "message/email_address.h"
#include "spam/network/ip_statistics.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_counters.h"
#include "spam/spam_entry_check.h"
#include "spam/spam_feature_parts.h"
#include "spam/spam_header_writer.h"
#include "spam/spam_log_line.h"
#include "spam/spam_mark.h"
#include "spam/spam_quarantine.h"
#include "spam/spam_verdict.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

namespace {

// The bits of ForwardTypes: which spam is forwarded.
enum : uint32_t {
    kForwardTypeMarked = 0x2,
    kForwardTypeStored = 0x4,
    kForwardTypeNotStored = 0x8,
};

// Subject and body each hold a %s and then a %ld, an order that a reworded text must keep.
constexpr StoreAlertText kJunkAlertText = {
    "%s Alert: spam store contains more than %ld suspect emails.",
    "This is an automatic notification from your installation of %s.\r\n\r\nThe spam store contains more than %ld "
    "suspect emails.\r\nPlease use the administration interface included with your installation to check these "
    "emails, and empty the store.\r\n",
    "junkalert"};

std::string VerdictText(const char* text)
{
    return text ? text : "";
}

// The word of the strongest flag: deleted, else blocked, else marked.
const char* VerdictWord(uint32_t flags)
{
    if (flags & kSpamDeleted)
        return "deleted";
    if (flags & kSpamBlocked)
        return "blocked";
    return "marked";
}

}  // namespace

void CSpamVerdictApplication::WriteLogLine(CEmail& email, const char* verdict) const
{
    const CSpamContext& context = parts.context;
    SpamLogFields fields;
    if (CEmailAddress* sender = email.envelope.GetSender())
        fields.sender = VerdictText(sender->GetAddress(true));
    fields.subject = SpamLogSubject(email);
    fields.verdict = verdict;
    // Capitalises the first letter by arithmetic ("deleted" becomes "Deleted"), so verdict must be
    // non-empty and begin with a lower-case ASCII letter.
    fields.verdict[0] = static_cast<char>(fields.verdict[0] - 'a' + 'A');
    fields.reason = VerdictText(context.GetReason().data);
    fields.reasonData = VerdictText(context.GetReasonData().data);
    fields.match = VerdictText(email.metaValues.Get("match"));
    if (fields.match.empty())
        fields.match = "-";
    // Only the first envelope recipient is logged, however many there are.
    fields.recipient = VerdictText(email.envelope.GetRecipient(0));
    fields.date = email.GetDate(false);
    fields.size = email.GetSize();
    fields.ip = CSpamEntryCheck::GetSenderIP(parts.settings, email, false);
    fields.from = TrimmedView(VerdictText(email.GetHeaderValue(5, "From:")));
    fields.id = email.GetName();
    // The line is passed as an argument, not as the format, because a subject or address in it may
    // contain percent signs.
    parts.spamLog.Printf(kLogMessage, kLogGeneral, "%s", FormatSpamLogLine(fields).c_str());
}

// Goes from the strongest action to the weakest, and each step reads the flags anew, so it sees
// what the step above made of them. A delete verdict with only marking enabled becomes a mark;
// with no action enabled it is cleared. Wherever a verdict is cleared, reasonText is emptied too,
// so that LogOutcome gives no reason for an action that isn't taken.
void CSpamVerdictApplication::LowerDisabled(std::string& reasonText) const
{
    CSpamContext& context = parts.context;
    const uint32_t enabled = parts.settings.Verdicts().spamAction;
    if ((context.GetFlags() & kSpamDeleted) && !(enabled & kSpamDeleteEnabled)) {
        if (enabled & kSpamBlockEnabled) {
            context.Demote(kSpamActionBlock);
        } else if (enabled & kSpamMarkEnabled) {
            context.Demote(kSpamActionMark);
        } else {
            context.ClearVerdict(kSpamActionDelete);
            reasonText.clear();
        }
    }
    if ((context.GetFlags() & kSpamBlocked) && !(enabled & kSpamBlockEnabled)) {
        if (enabled & kSpamMarkEnabled) {
            context.Demote(kSpamActionMark);
        } else {
            context.ClearVerdict(kSpamActionBlock);
            reasonText.clear();
        }
    }
    if ((context.GetFlags() & kSpamMarked) && !(enabled & kSpamMarkEnabled)) {
        context.ClearVerdict(kSpamActionMark);
        reasonText.clear();
    }
}

void CSpamVerdictApplication::LogOutcome(CEmail& email, const SpamCheckState& state,
                                         const std::string& reasonText) const
{
    const CSpamContext& context = parts.context;
    const char* subject = state.logSubject.c_str();
    const char* id = email.GetName();
    const std::string match = VerdictText(email.metaValues.Get("match"));
    // "NA" in the match value counts as no score, just like a missing one.
    const bool scored = !match.empty() && match != "NA";
    const CSpamHeaderWriter& headers = parts.headerWriter;
    // Comes first, so that the subject is changed only for a marked message that is still to be
    // delivered.
    if (context.IsMarked() && context.IsOpen()) {
        parts.counters.Add(CSpamCounters::kJunkMarked);
        MarkSpamSubject(email, parts.settings.Verdicts().markString.c_str(), reasonText.c_str(), match.c_str());
        if (!reasonText.empty()) {
            parts.process.Log(kLogMessage, kLogFull, "spam blocker marked '%s' (%s) as potential spam because %s",
                              subject, id, reasonText.c_str());
            headers.SetReasonHeader(email, reasonText.c_str());
        } else {
            parts.process.Log(kLogMessage, kLogFull, "spam blocker marked '%s' (%s) as potential spam", subject, id);
        }
    } else if (context.IsAllowed()) {
        parts.process.Log(kLogMessage, kLogVerbose, "spam blocker allowed '%s' (%s) because %s", subject, id,
                          reasonText.c_str());
        headers.SetReasonHeader(email, reasonText.c_str());
    } else if (context.IsDeleted()) {
        parts.process.Log(kLogMessage, kLogFull, "spam blocker deleted '%s' (%s) because %s", subject, id,
                          reasonText.c_str());
        parts.counters.Add(CSpamCounters::kJunkDeleted);
    } else if (context.IsBlocked()) {
        // No counter is raised for a block here; Apply adds it to kJunk. Marked and deleted
        // messages are counted here and under kJunk as well.
        parts.process.Log(kLogMessage, kLogFull, "spam blocker blocked '%s' (%s) because %s", subject, id,
                          reasonText.c_str());
    } else if (!reasonText.empty()) {
        // There is a reason but no verdict. With neither reason nor score, nothing is logged at
        // all.
        if (scored)
            parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) (scored %s) %s", subject, id,
                              match.c_str(), reasonText.c_str());
        else
            parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) %s", subject, id,
                              reasonText.c_str());
    } else if (scored) {
        parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) scored %s", subject, id,
                          match.c_str());
    }
}

// spam and good are the amounts to add: callers pass 1, 0 for spam and 0, 1 for good mail. A
// message without a sender IP is left out of the statistics.
void CSpamVerdictApplication::CountIP(CEmail& email, const SpamCheckState& state, uint32_t spam, uint32_t good) const
{
    const std::string ip = CSpamEntryCheck::GetSenderIP(parts.settings, email, state.nonSMTP);
    if (!ip.empty())
        parts.ipStatistics.Update(ip.c_str(), spam, good);
}

void CSpamVerdictApplication::ForwardIf(CEmailStore* store, CEmail& email, uint32_t typeBit) const
{
    const SpamVerdictSettings& verdicts = parts.settings.Verdicts();
    // Forwarding must be switched on, have an address and include this type: with forwardTypes
    // 0x6, marked (0x2) and stored (0x4) spam is forwarded, but spam that isn't stored (0x8) is
    // not.
    if ((verdicts.spamAction & kSpamForward) && !verdicts.forwardTo.empty() && (verdicts.forwardTypes & typeBit))
        parts.quarantine.ForwardSpam(store, email);
}

void CSpamVerdictApplication::AlertIfDue(CEmailStore* store) const
{
    const CSpamBlockerSettings& settings = parts.settings;
    CEmailStore* junk = parts.quarantine.GetJunkStore();
    // Tests for equality, so the alert is not repeated with each further message: with a limit of
    // 100 it goes out at a count of 100 and not at 101. It can go out again once the count has
    // fallen and comes back to 100.
    if (!settings.Quarantine().quarantineAlert || !junk ||
        junk->Files().GetCount() != settings.Quarantine().quarantineAlertAfter)
        return;
    SendStoreAlert(parts.process, store, kJunkAlertText, settings.Quarantine().quarantineAlertAfter);
}

void CSpamVerdictApplication::OfferNonSpam(CEmail& email) const
{
    if (parts.settings.Patterns().autoRetrainNonJunk)
        parts.features.CopyForRetraining(parts.retrainStore, email);
}

void CSpamVerdictApplication::AllowedEarly(CEmail& email, const SpamCheckState& state) const
{
    // Only a message allowed because of its sender counts as good for its IP and is offered for
    // retraining; others are just counted as processed.
    if (state.allowedBySender) {
        CountIP(email, state, 0, 1);
        OfferNonSpam(email);
    }
    parts.counters.Add(CSpamCounters::kSPAMProcessed);
}

// Takes over the message. The result is the message to deliver, or null when it was filed or
// deleted and the caller has nothing more to do with it.
std::unique_ptr<CEmail> CSpamVerdictApplication::Apply(CEmailStore* store, std::unique_ptr<CEmail> email,
                                                       SpamCheckState& state, std::string reasonText) const
{
    CSpamContext& context = parts.context;
    const SpamVerdictSettings& verdicts = parts.settings.Verdicts();
    const CSpamHeaderWriter& headers = parts.headerWriter;
    // The verdict is lowered to the enabled actions first, so that the log
    // line and the action header say what is done with the message.
    LowerDisabled(reasonText);
    // Read after the lowering, so the log line and the action header name the action really taken.
    const uint32_t applied = context.GetFlags();
    if (!context.IsAllowed() && (context.IsMarked() || context.IsRejected())) {
        state.spam = true;
        // With storing enabled, storeMarked decides for a message that has the marked flag, and
        // other spam is stored. Without it, state.store keeps the value it came with.
        if (verdicts.spamAction & kSpamStoreBlocked)
            state.store = (applied & kSpamMarked) ? verdicts.storeMarked : true;
        if (verdicts.spamAction & kSpamLogVerdicts)
            WriteLogLine(*email, VerdictWord(applied));
        headers.SetActionHeader(*email, VerdictWord(applied));
    }
    // Sends a deleted message into the last branch below, where it is not kept as ordinary
    // quarantined spam.
    if (context.IsDeleted())
        state.store = false;
    LogOutcome(*email, state, reasonText);
    if (!context.IsDeleted() && state.store) {
        // The meta values must be set before the message is filed, since the junk store's row is
        // written from them.
        email->SetMeta("reason", VerdictText(context.GetReason().data).c_str());
        email->SetMeta("reasondata", VerdictText(context.GetReasonData().data).c_str());
        email->SetMeta("ruleid", "");
        if (!reasonText.empty())
            headers.SetReasonHeader(*email, reasonText.c_str());
    }
    CEmailStore* junk = parts.quarantine.GetJunkStore();
    std::unique_ptr<CEmail> passed;
    // An open message is handed back whatever happens in this branch; the junk store gets only a
    // copy, and a failure to store it is merely logged.
    if (context.IsOpen()) {
        const bool spam = !context.IsAllowed() && context.IsMarked();
        if (spam && state.store && junk) {
            CountIP(*email, state, 1, 0);
            parts.counters.Add(CSpamCounters::kJunk);
            email->SetMeta("spamblocker", "marked");
            // Set before the copy is made, so that the stored copy and the delivered message carry
            // the same Message-ID.
            if (!email->messageIdField.Get())
                email->messageIdField.Set(MakeMessageID(parts.process.GetPrimaryDomain(), 0).c_str());
            const int added = junk->AddCopy(email.get());
            // When storing is asked for, a marked message is forwarded only if the copy was
            // stored; the branch for messages that aren't stored forwards without that condition.
            if (added == kStorageOk)
                ForwardIf(store, *email, kForwardTypeMarked);
            else if (added == kFileStoreFull)
                parts.process.Log(
                    kLogWarning, kLogCritical,
                    "The spam store is too full (%ld of %ld allowed). You need to delete or empty some emails "
                    "before any more emails can be stored. The email will not be stored in the spam Store",
                    static_cast<long>(junk->Files().GetCount()), static_cast<long>(junk->Files().maxCount));
            else
                parts.process.Log(
                    kLogWarning, kLogCritical,
                    "There was an error adding an email to the spam store. Check your disk space. The email "
                    "will not be stored in the spam Store");
            AlertIfDue(store);
        } else if (spam) {
            CountIP(*email, state, 1, 0);
            ForwardIf(store, *email, kForwardTypeMarked);
            parts.counters.Add(CSpamCounters::kJunk);
        } else {
            // Mail without any verdict also counts as good for its IP, not only allowed mail.
            CountIP(*email, state, 0, 1);
        }
        passed = std::move(email);
    } else {
        CountIP(*email, state, 1, 0);
        parts.counters.Add(CSpamCounters::kJunk);
        if (state.store && junk) {
            email->SetMeta("spamblocker", VerdictWord(context.GetFlags()));
            // Must come before StoreSpam: forwarding copies the message from store, and filing
            // moves it out of there.
            ForwardIf(store, *email, kForwardTypeStored);
            const int32_t filed = parts.quarantine.StoreSpam(store, *email, context.IsDeleted());
            if (filed == kStorageOk)
                AlertIfDue(store);
            else if (!context.IsDeleted())
                passed = std::move(email);  // refused by the quarantine: delivered marked
        } else {
            // Reached by deleted messages, by blocked ones that aren't to be stored, and by all
            // rejected ones when there is no junk store. Forwarding again comes first, while the
            // message still exists in store.
            ForwardIf(store, *email, kForwardTypeNotStored);
            // A blocked message is recorded as deleted here too, because it is not kept. The
            // reasons are set again since the step above skips messages that aren't stored.
            email->SetMeta("spamblocker", "deleted");
            email->SetMeta("reason", VerdictText(context.GetReason().data).c_str());
            email->SetMeta("reasondata", VerdictText(context.GetReasonData().data).c_str());
            // With a junk store, deleting means filing the message with its row flagged deleted.
            // The result can be ignored, because StoreSpam deletes a refused message from store
            // itself. Without either store, only the object is freed on return.
            if (junk)
                parts.quarantine.StoreSpam(store, *email, true);
            else if (store)
                store->Delete(email.get());
        }
    }
    // Every path through Apply arrives here, so each message is counted as processed once.
    parts.counters.Add(CSpamCounters::kSPAMProcessed);
    return passed;
}
