// The POP3 Reader manager's jobs: which account is due, its job, and what
// a running check asks and tells.
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "retrieval/imap_job.h"
#include "retrieval/pop3_job.h"
#include "retrieval/pop3_reader_manager.h"
#include "retrieval/prot_error.h"
#include "retrieval/retrieval_result.h"

#include <algorithm>

namespace {

const char* ProtocolName(const CPOP3Account& account)
{
    const bool ssl = account.endpoint.ssl != 0;
    if (account.protocol == kAccountIMAP)
        return ssl ? "IMAP SSL" : "IMAP";
    return ssl ? "POP3 SSL" : "POP3";
}

}  // namespace

// Gives the account a new serial number as its job id, builds the job with all its operations and
// hands it to the client of the account's protocol, which owns it from then on. The same id is
// stored in currentJob, which is how FindJobAccount later leads the job's callbacks back to this
// account.
void CPOP3ReaderManager::QueueJob(CPOP3Account& account, time_t now)
{
    const std::string jobId = std::to_string(++jobSerial);
    account.currentJob = jobId;
    const bool ownHost = account.endpoint.host.length > 0;
    // An account with a host of its own uses its own endpoint, but whether the server's
    // certificate is checked still comes from the client, as that is set for the whole section. An
    // account without one takes the client's default endpoint whole, and its trace setting is left
    // alone. The credentials are the account's own in both cases.
    auto setUp = [&](CEmlJob& job, CEmailProtocolClient& client) {
        if (ownHost) {
            job.endpoint.SetFrom(account.endpoint);
            job.endpoint.SetVerifyPeer(client.defaultEndpoint.verifyPeer);
            job.trace = account.diagnostic || diagnostic ? 1 : 0;
        } else {
            job.endpoint.SetFrom(client.defaultEndpoint);
        }
        job.credentials.Set(account.credentials.mechanism, account.credentials.user.data,
                            account.credentials.password.data, 0, nullptr);
    };
    if (account.protocol == kAccountIMAP) {
        auto job = std::make_unique<CIMAPJob>(this, account.target.c_str(), jobId.c_str(), now);
        setUp(*job, *imap);
        // Works on a copy, so the INBOX fallback for an account that names no folder does not end
        // up in its settings.
        std::vector<std::string> folders = account.folders;
        if (folders.empty())
            folders.emplace_back("INBOX");
        for (const std::string& folder : folders)
            job->AddDownloadOps(folder.c_str(), nullptr, account.action, true, true);
        // The logout is added after the downloads of all folders, so one session serves them all
        // before it ends.
        job->AddLogoutOp();
        imap->AddJob(std::move(job));
        return;
    }
    auto job = std::make_unique<CPOP3Job>(this, account.target.c_str(), jobId.c_str(), now);
    setUp(*job, *pop3);
    job->AddDownloadOps(account.action);
    job->AddQuitOps();
    pop3->AddJob(std::move(job));
}

// Queues at most one job per call and returns 1 if it did. The cursor rotate keeps its place
// between calls, so successive calls walk through the accounts; the call that finds it at the end
// only rewinds it, sorts if needed and returns 0.
int CPOP3ReaderManager::MakeJobs()
{
    const time_t now = clock();
    if (rotate >= accounts.size()) {
        rotate = 0;
        // Puts the accounts that have waited longest first. Sorting happens only at the wrap, when
        // the cursor is back at 0, so no account is skipped or visited twice because it moved in
        // mid-round.
        if (!sorted) {
            std::stable_sort(accounts.begin(), accounts.end(),
                             [](const auto& a, const auto& b) { return a->lastCheck < b->lastCheck; });
            sorted = true;
        }
        return 0;
    }
    CPOP3Account* due = nullptr;
    while (rotate < accounts.size()) {
        CPOP3Account& account = *accounts[rotate];
        // An account marked for removal gets no new job. Once idle it is erased, and rotate stays
        // put because the next account slides into its place; while busy it is passed over and
        // looked at again in the next round.
        if (account.removal) {
            if (!account.IsBusy(*pop3, *imap)) {
                accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(rotate));
                continue;
            }
            ++rotate;
            continue;
        }
        // The cursor moves on before the account is judged, so the next call continues behind it
        // even when this one is chosen.
        ++rotate;
        // An account is due only when more than its schedule has passed: with a schedule of 300
        // and a last check at 1000, it is not due at 1300 but is at 1301.
        if (account.IsBusy(*pop3, *imap) || account.schedule >= now - account.lastCheck)
            continue;
        due = &account;
        break;
    }
    if (!due)
        return 0;
    // Clearing sorted makes the next wrap order the accounts again. The busy mark is set before
    // the job exists, as OnStepDone ends only the check of a busy account and ResetAccount looks
    // for jobs to cancel only on a busy one.
    sorted = false;
    due->busy = true;
    if (log && log->Passes(kLogMessage, kLogGeneral)) {
        const char* host = due->endpoint.host.data ? due->endpoint.host.data : "";
        if (log->GetLevel() >= kLogDebug)
            log->Printf(kLogMessage, kLogVerbose, "%s queued to check email on server %s:%ld (%s)",
                        due->GetDisplayText().c_str(), host, static_cast<long>(due->endpoint.port),
                        ProtocolName(*due));
        else
            log->Printf(kLogMessage, kLogGeneral, "%s queued to check email on server %s:%ld",
                        due->GetDisplayText().c_str(), host, static_cast<long>(due->endpoint.port));
    }
    QueueJob(*due, now);
    return 1;
}

// The pointer leads into the account itself, so it is good only as long as the manager holds that
// account; MakeJobs therefore erases no busy one.
CEmlUIDCache* CPOP3ReaderManager::GetUIDCache(const char* account, const char* job, const char*)
{
    CPOP3Account* found = FindJobAccount(account, job);
    return found ? &found->cache : nullptr;
}

// An account marked for removal counts as inactive although its check may still be running.
bool CPOP3ReaderManager::IsAccountActive(const char* account, const char* job)
{
    const CPOP3Account* found = FindJobAccount(account, job);
    return found && !found->removal;
}

// Compares the server's listing with the account's UID cache, which leaves the new messages in
// listing and is given expiry for the expired ones. Returns 0 on success; a missing cache, an
// unreadable UID file and a listing that cannot be compared each have a code of their own.
int CPOP3ReaderManager::OnUIDList(const char* account, const char* job, const char* folder, time_t now,
                                  CEmlUIDList* listing, bool expire, CEmlUIDList* expiry)
{
    // Counted before Compare shortens the listing. With 40 messages on the server and 3 left
    // afterwards, the log says "40 messages (3 new)".
    const long listed = listing ? listing->Count() : 0;
    CPOP3Account* found = FindJobAccount(account, job);
    if (!found) {
        LogTo(log, kLogWarning, kLogCritical, "Account '%s': Failed to retrieve cache", account ? account : "");
        return kReaderNoCache;
    }
    CEmlUIDCache* cache = GetUIDCache(account, job, "INBOX");
    if (!cache) {
        LogTo(log, kLogWarning, kLogCritical, "%s Account '%s': Couldn't get cache", found->GetKindName(),
              found->GetDisplayName().c_str());
        return kReaderNoCache;
    }
    const int compared = cache->Compare(now, listing, expire, expiry);
    if (compared == kUIDCacheUnreadable) {
        LogTo(log, kLogWarning, kLogGeneral, "Couldn't load UID file");
        return kReaderStorageError;
    }
    if (compared != kUIDCacheOk)
        return kReaderWrongListing;
    if (log && log->Passes(kLogMessage, kLogVerbose)) {
        const long left = listing ? listing->Count() : 0;
        const char* host = found->endpoint.host.data ? found->endpoint.host.data : "";
        const char* folderText = folder ? folder : "";
        if (left == 0)
            log->Printf(kLogMessage, kLogVerbose,
                        "%s Account '%s': %ld messages (none new) on server %s:%ld %s, so closing connection",
                        found->GetKindName(), found->GetDisplayName().c_str(), listed, host,
                        static_cast<long>(found->endpoint.port), folderText);
        else
            log->Printf(kLogMessage, kLogVerbose, "%s Account '%s': %ld messages (%ld new) on server %s:%ld %s",
                        found->GetKindName(), found->GetDisplayName().c_str(), listed, left, host,
                        static_cast<long>(found->endpoint.port), folderText);
    }
    return 0;
}

void CPOP3ReaderManager::OnStepDone(const char* account, const char* job, CEmlJob* jobObject)
{
    // The busy test keeps a check that is already closed, for instance by ResetAccount, from being
    // ended a second time.
    CPOP3Account* found = FindJobAccount(account, job);
    // The check ends with its job: an operation that tells of its end
    // while the job still runs leaves the UID table to the session.
    if (found && found->busy && (!jobObject || jobObject->finishing))
        found->EndCheck(clock(), false);
}

void CPOP3ReaderManager::OnJobError(const char* account, const char* job, CEmlJob* jobObject)
{
    CPOP3Account* found = FindJobAccount(account, job);
    if (!found)
        return;
    int32_t code = 0;
    std::string text;
    if (jobObject) {
        // The text comes from the first recorded error, else from the job's last operation, else
        // from the general wording below. The code stays 0 unless a recorded error supplies one.
        const std::vector<CProtError> errors = jobObject->GetErrors();
        if (!errors.empty()) {
            code = errors.front().error;
            text = errors.front().errorText;
        } else if (const CEmlOp* last = jobObject->GetOp(jobObject->OpCount() - 1); last && last->errorText.data) {
            text = last->errorText.data;
        }
    }
    if (text.empty())
        text = "Network communication error";
    CPOP3ErrorNotice notice(notices, processor, processStore, log);
    // The notice goes out while the check is still open; EndCheck, told by true that the check
    // failed, comes last.
    notice.Send(*found, code, text, clock());
    LogTo(log, kLogMessage, kLogGeneral,
          "Error retrieving email, will collect next time. User '%s' on server '%s:%ld': %s (%x)",
          found->target.c_str(), found->endpoint.host.data ? found->endpoint.host.data : "",
          static_cast<long>(found->endpoint.port), text.c_str(), static_cast<unsigned>(code));
    // A failure heard while the job still runs (an -ERR to a DELE) leaves
    // the check, and the UID table the session records into, to the job's
    // end.
    if (!jobObject || jobObject->finishing)
        found->EndCheck(clock(), true);
}

int64_t CPOP3ReaderManager::GetMaxDuration(int32_t protocol)
{
    CEmailProtocolClient& client = protocol == kAccountIMAP ? static_cast<CEmailProtocolClient&>(*imap)
                                                            : static_cast<CEmailProtocolClient&>(*pop3);
    // The limit applies only while another job waits in the same client's queue; with none waiting
    // the answer is 0. It is also 0 when the configured job duration is 0.
    return client.jobs.GetPendingHead() ? durationLimit : 0;
}
