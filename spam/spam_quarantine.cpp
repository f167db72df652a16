/*
 * Files spam in a junk store of its own and later releases, deletes or learns from what is held
 * there. Configure opens or drops that store, and the other methods cope with its absence.
 * StoreSpam moves a message in and falls back to marking or deleting it when that fails;
 * ForwardSpam submits a copy to another recipient. Settings, counters, hives and the mail owner
 * are all reached through the blocker, which therefore has to outlive this object.
 */
#include "spam/spam_quarantine.h"

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "message/email_address.h"
#include "spam/spam_blocker.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <string>
#include <vector>

namespace {

// The meta value that says what the spam blocker did with a message, and
// its word for a copy of a message that was delivered marked.
constexpr const char* kMetaSpamBlocker = "spamblocker";
constexpr const char* kMetaMarked = "marked";
// StoreSpam's result when no move was tried, for want of a junk store or a source.
constexpr int32_t kNoJunkStore = -1;

// Gives "" for a missing value, since building a std::string from a null pointer is undefined.
const char* MetaOrEmpty(const CEmail& email, const char* name)
{
    const char* value = email.metaValues.Get(name);
    return value ? value : "";
}

}  // namespace

CSpamQuarantine::CSpamQuarantine(CSpamBlocker& spamBlocker, ClockSource clockSource, CEmailHeaderStore& headerStore)
    : blocker(spamBlocker), clock(clockSource), headers(headerStore)
{
}

CSpamQuarantine::~CSpamQuarantine() = default;

void CSpamQuarantine::Configure(const CConfig& config, CXMLElement* root, const char* section)
{
    const std::string& folder = blocker.GetSettings().Verdicts().junkFolder;
    if (folder.empty()) {
        // Storing switched off: nothing more is filed, deleted verdicts
        // included; the messages already held stay in the folder.
        junkStore.reset();
        junkFolder.clear();
        return;
    }
    // An unchanged folder keeps its open store across a reconfiguration. A changed one gets a new
    // store, which replaces the old only after Open was called on it.
    if (!junkStore || junkFolder != folder) {
        auto store = std::make_unique<CEmailStore>("spam", true, headers);
        store->Open("Junk Store", folder.c_str(), true, -1);
        junkStore = std::move(store);
        junkFolder = folder;
    }
    // Runs for a kept store as well, so changed store settings take effect without reopening it.
    junkStore->Configure(config, root, section, "");
}

// Returns 0 once the message is filed, otherwise the failed move's result or kNoJunkStore. After a
// failure a markDeleted message is deleted from its source, while any other is marked and left for
// delivery.
int32_t CSpamQuarantine::StoreSpam(CEmailStore* source, CEmail& email, bool markDeleted)
{
    int32_t result = kNoJunkStore;
    if (junkStore && source) {
        result = source->Move(&email, *junkStore, true);
        if (result == kStorageOk) {
            if (markDeleted)
                junkStore->MarkDeleted(&email);
            blocker.GetAlerts().OnSpamStored(source, email);
            const CSpamBlockerSettings& settings = blocker.GetSettings();
            // A challenge goes out only for a message that is held and not marked deleted.
            if (settings.Quarantine().webUI && settings.Challenge().enabled && !markDeleted)
                blocker.GetChallenge().SendChallenge(source, email);
            return 0;
        }
    }
    // This branch reads junkStore, so it relies on kFileStoreFull differing from kNoJunkStore:
    // then only a tried move can lead here.
    if (result == kFileStoreFull)
        blocker.Log(kLogWarning, kLogCritical,
            "The spam store is too full (%ld of %ld allowed). You need to delete or empty some emails before any "
            "more emails can be stored. The email will not be stored in the spam Store",
            static_cast<long>(junkStore->Files().GetCount()), static_cast<long>(junkStore->Files().maxCount));
    else
        blocker.Log(kLogWarning, kLogCritical,
            "There was an error adding an email to the spam store. Check your disk space. The email will not be "
            "stored in the spam Store");
    // A delete verdict holds even when the store refused the message; the caller still gets the
    // failure result.
    if (markDeleted) {
        if (source)
            source->Delete(&email);
        return result;
    }
    // Good mail may be among what is blocked: it goes on marked rather than
    // being lost with the store's refusal.
    email.SetMeta(kMetaSpamBlocker, kMetaMarked);
    MarkSpamSubject(email, blocker.GetSettings().Verdicts().markString.c_str(), email.metaValues.Get("reason"),
                    email.metaValues.Get("match"));
    return result;
}

// Lends the message's envelope to the forwarded copy and then puts it back. With recipients a and
// b, the list is emptied, holds only forwardTo during Submit, is emptied again and ends as a and
// b.
void CSpamQuarantine::ForwardSpam(CEmailStore* source, CEmail& email)
{
    const std::string& forwardTo = blocker.GetSettings().Verdicts().forwardTo;
    CEmailProcessOwner* owner = blocker.owner;
    if (forwardTo.empty() || !owner)
        return;
    const char* subject = email.subjectField.Get();
    CLog* log = blocker.GetLog();
    if (log && log->GetLevel() >= kLogDebug)
        blocker.Log(kLogMessage, kLogDebug, "Forwarding spam email '%s' (%s) to recipient <%s>", subject ? subject : "",
            email.GetName(), forwardTo.c_str());
    else
        blocker.Log(kLogMessage, kLogFull, "Forwarding spam email '%s'", subject ? subject : "");

    // Recipients and sender are saved as copies of their own before the envelope is changed,
    // because the steps after Submit rebuild it from them.
    const std::vector<std::string> recipients = email.envelope.Recipients();
    const CEmailAddress* sender = email.envelope.GetSender();
    const std::string senderText = sender && sender->GetAddress() ? sender->GetAddress() : "";
    while (email.envelope.GetRecipientCount() > 0)
        email.envelope.RemoveRecipient(0);
    email.SetModified(1);
    email.envelope.AddRecipient(forwardTo.c_str());
    const CSZList* administrators = blocker.GetAdminAddresses();
    // Without an administrator address the copy keeps the original sender.
    if (administrators && administrators->count > 0 && administrators->GetItem(0))
        email.SetSender(administrators->GetItem(0));

    // The copy goes to the queue; the message stays in its own file, for
    // the processes after this one.
    owner->Submit(source, email, true);

    // The list was emptied before forwardTo was added, so index 0 is that address.
    email.envelope.RemoveRecipient(0);
    for (const std::string& recipient : recipients) {
        email.envelope.AddRecipient(recipient.c_str());
        email.SetModified(1);
    }
    // A message that had no sender address gets an empty one here.
    email.SetSender(senderText.c_str());
}

// Returns 1 whatever happened to the single names; one that is not found does not stop the rest.
int32_t CSpamQuarantine::QuarantineRelease(const CSZListBase& names, bool mark)
{
    for (int32_t i = 0; i < names.count; ++i)
        QuarantineReleaseOne(names.GetItem(i), mark);
    return 1;
}

int32_t CSpamQuarantine::QuarantineReleaseOne(const char* name, bool mark)
{
    if (!junkStore || !name || !*name)
        return 1;
    std::unique_ptr<CStoreEmail> email = junkStore->FindByName(name);
    if (!email)
        return 1;
    const CSpamBlockerSettings& settings = blocker.GetSettings();
    if (std::string(MetaOrEmpty(*email, kMetaSpamBlocker)) == kMetaMarked && !settings.Quarantine().webUIResendMarked) {
        // Its recipients have it already, delivered marked.
        junkStore->MarkDeletedByName(name);
        return 1;
    }
    // Counted only after the checks above, so unknown names and copies already delivered marked do
    // not add to it.
    blocker.GetCheckParts().counters.Add(CSpamCounters::kQuarantineReleased);
    CSpamHive* hive = blocker.GetHives().Local();
    // Comes before the marking below, so the hive is taught the message without the prefix that
    // mark adds.
    if (hive && settings.Honeypot().learnFromReleased)
        hive->Teach(*email, true, false, clock());
    if (mark)
        MarkSpamSubject(*email, blocker.GetSettings().Verdicts().markString.c_str(), email->metaValues.Get("reason"),
                        email->metaValues.Get("match"));
    // Released mail is good mail for the pattern matcher's retraining.
    blocker.GetCheckParts().features.CopyForRetraining(blocker.GetCheckParts().retrainStore, *email);
    // Has to stay last: the message is moved into the call, and email must not be used afterwards.
    if (CEmailProcessOwner* owner = blocker.owner)
        owner->SubmitAfterProcesses(junkStore.get(), std::move(email), false);
    return 1;
}

int32_t CSpamQuarantine::QuarantineDelete(const CSZListBase& names, bool force)
{
    // Counts the names asked for, not the messages found: three names with one unknown add 3, even
    // without a junk store. kHoneyEmail below counts only messages found and taught.
    blocker.GetCheckParts().counters.Add(CSpamCounters::kQuarantineDeleted, names.count);
    if (!junkStore)
        return 1;
    // Learning has to come before MoveMessages, since FindByName looks the messages up in the junk
    // store.
    CSpamHive* hive = blocker.GetHives().Local();
    if (hive && blocker.GetSettings().Honeypot().learnFromDeleted) {
        for (int32_t i = 0; i < names.count; ++i) {
            const char* name = names.GetItem(i);
            std::unique_ptr<CStoreEmail> email = name && *name ? junkStore->FindByName(name) : nullptr;
            if (!email)
                continue;
            hive->Teach(*email, force, true, clock());
            blocker.GetCheckParts().counters.Add(CSpamCounters::kHoneyEmail);
        }
    }
    junkStore->MoveMessages(names, nullptr);
    return 1;
}

int32_t CSpamQuarantine::QuarantineDeleteForUser(const char* filter, int32_t searchMask, int64_t date,
                                              const CSZListBase* addresses)
{
    // Without addresses the store's update would select every row.
    if (!junkStore || !addresses || addresses->count == 0)
        return 1;
    // Reached only with at least one address; a null list and an empty one are both turned away
    // above.
    junkStore->UpdateMessages(filter, searchMask, date, addresses, nullptr);
    return 1;
}

// Only has the store log its totals, which takes both an open store and a log; no message is
// released or deleted.
void CSpamQuarantine::QuarantineFlush()
{
    if (junkStore && blocker.GetLog())
        junkStore->LogTotals(*blocker.GetLog());
}
