// The spam blocker's quarantine: filing a message in the junk store,
// forwarding spam, and the release and delete operations of the quarantine
// pages and of the store command.
#include "spam/spam_blocker.h"

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "message/email_address.h"
#include "spam/pattern_match_retrain_thread.h"
#include "spam/spam_mark.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <string>
#include <vector>

namespace {

// The meta value that says what the spam blocker did with a message, and
// its word for a copy of a message that was delivered marked.
constexpr const char* kMetaSpamBlocker = "spamblocker";
constexpr const char* kMetaMarked = "marked";
constexpr int32_t kNoJunkStore = -1;
// Released messages from this size on are not kept for the retraining.
constexpr int32_t kRetrainLargest = 0x20000;

const char* MetaOrEmpty(const CEmail& email, const char* name)
{
    const char* value = email.GetMeta(name);
    return value ? value : "";
}

}  // namespace

int32_t CSpamBlocker::StoreSpam(CEmailStore* source, CEmail& email, bool markDeleted)
{
    int32_t result = kNoJunkStore;
    if (junkStore && source) {
        result = source->Move(&email, *junkStore, true);
        if (result == kStorageOk) {
            if (markDeleted)
                junkStore->MarkDeleted(&email);
            OnSpamStored(source, email, markDeleted);
            return 0;
        }
    }
    if (result == kFileStoreFull)
        Log(kLogWarning, kLogCritical,
            "The spam store is too full (%ld of %ld allowed). You need to delete or empty some emails before any "
            "more emails can be stored. The email will not be stored in the spam Store",
            static_cast<long>(junkStore->Files().GetCount()), static_cast<long>(junkStore->Files().maxCount));
    else
        Log(kLogWarning, kLogCritical,
            "There was an error adding an email to the spam store. Check your disk space. The email will not be "
            "stored in the spam Store");
    if (markDeleted) {
        if (source)
            source->Delete(&email);
        return result;
    }
    // Good mail may be among what is blocked: it goes on marked rather than
    // being lost with the store's refusal.
    email.SetMeta(kMetaSpamBlocker, kMetaMarked);
    MarkEmail(email, email.GetMeta("reason"), email.GetMeta("match"));
    return result;
}

void CSpamBlocker::ForwardSpam(CEmailStore* source, CEmail& email)
{
    const std::string& forwardTo = settings.forwardTo;
    if (forwardTo.empty() || !owner)
        return;
    const char* subject = email.GetSubject();
    CLog* log = GetLog();
    if (log && log->GetLevel() >= kLogDebug)
        Log(kLogMessage, kLogDebug, "Forwarding spam email '%s' (%s) to recipient <%s>", subject ? subject : "",
            email.GetName(), forwardTo.c_str());
    else
        Log(kLogMessage, kLogFull, "Forwarding spam email '%s'", subject ? subject : "");

    const std::vector<std::string> recipients = email.envelope.Recipients();
    const CEmailAddress* sender = email.envelope.GetSender();
    const std::string senderText = sender && sender->GetAddress() ? sender->GetAddress() : "";
    while (email.GetRecipientCount() > 0)
        email.RemoveRecipient(0);
    email.SetModified(1);
    email.AddRecipient(forwardTo.c_str());
    const CSZList* administrators = GetAdminAddresses();
    if (administrators && administrators->count > 0 && administrators->GetItem(0))
        email.SetSender(administrators->GetItem(0));

    // The copy goes to the queue; the message stays in its own file, for
    // the processes after this one.
    owner->Submit(source, email, true);

    email.RemoveRecipient(0);
    for (const std::string& recipient : recipients) {
        email.AddRecipient(recipient.c_str());
        email.SetModified(1);
    }
    email.SetSender(senderText.c_str());
}

void CSpamBlocker::MarkEmail(CEmail& email, const char* reason, const char* weight)
{
    CStr prefix;
    FormatSpamMark(settings.markString.c_str(), reason, weight, prefix);
    email.PrefixSubject(prefix.data ? prefix.data : "");
    // The changed header reaches the file with the message's next move or save.
    email.SetModified(1);
}

int32_t CSpamBlocker::QuarantineRelease(const CSZListBase& names, bool mark)
{
    for (int32_t i = 0; i < names.count; ++i)
        QuarantineReleaseOne(names.GetItem(i), mark);
    return 1;
}

int32_t CSpamBlocker::QuarantineReleaseOne(const char* name, bool mark)
{
    if (!junkStore || !name || !*name)
        return 1;
    std::unique_ptr<CStoreEmail> email = junkStore->FindByName(name);
    if (!email)
        return 1;
    if (std::string(MetaOrEmpty(*email, kMetaSpamBlocker)) == kMetaMarked && !settings.webUIResendMarked) {
        // Its recipients have it already, delivered marked.
        junkStore->MarkDeletedByName(name);
        return 1;
    }
    counters.Add(kQuarantineReleased);
    if (localHive && settings.honeypotSent)
        localHive->Teach(*email, true, false, clock());
    if (mark)
        MarkEmail(*email, email->GetMeta("reason"), email->GetMeta("match"));
    // Released mail is good mail for the pattern matcher's retraining.
    CopyForRetraining(*email);
    if (owner)
        owner->SubmitAfterProcesses(junkStore.get(), std::move(email), false);
    return 1;
}

void CSpamBlocker::CopyForRetraining(CEmail& email)
{
    if (!retrainThread || !retrainThread->Retraining() || !retrainStore || email.GetSize() >= kRetrainLargest)
        return;
    retrainStore->AddCopy(&email);
}

int32_t CSpamBlocker::QuarantineDelete(const CSZListBase& names, bool force)
{
    counters.Add(kQuarantineDeleted, names.count);
    if (!junkStore)
        return 1;
    if (localHive && settings.honeypotDelete) {
        for (int32_t i = 0; i < names.count; ++i) {
            const char* name = names.GetItem(i);
            std::unique_ptr<CStoreEmail> email = name && *name ? junkStore->FindByName(name) : nullptr;
            if (!email)
                continue;
            localHive->Teach(*email, force, true, clock());
            counters.Add(kHoneyEmail);
        }
    }
    junkStore->MoveMessages(names, nullptr);
    return 1;
}

int32_t CSpamBlocker::QuarantineDeleteForUser(const char* filter, int32_t searchMask, int64_t date,
                                              const CSZListBase* addresses)
{
    // Without addresses the store's update would select every row.
    if (!junkStore || !addresses || addresses->count == 0)
        return 1;
    junkStore->UpdateMessages(filter, searchMask, date, addresses, nullptr);
    return 1;
}

void CSpamBlocker::QuarantineFlush()
{
    if (junkStore && GetLog())
        junkStore->LogTotals(*GetLog());
}

void CSpamBlocker::OnStoreEmptying(CEmailStore& store)
{
    counters.Add(kQuarantineDeleted, store.Files().GetCount());
}

bool CSpamBlocker::DeleteFromStore(CEmailStore&, const CSZList& ids)
{
    QuarantineDelete(ids, false);
    return true;
}

void CSpamBlocker::OnStoreUndeleted(CEmailStore&, const CSZList& ids)
{
    counters.Add(kQuarantineDeleted, -static_cast<int64_t>(ids.count));
}

bool CSpamBlocker::ReleaseFromStore(CEmailStore&, const CSZList& ids, bool mark)
{
    QuarantineRelease(ids, mark);
    return true;
}
