/*
 * Copies emails whose recipients match a push rule into that rule's store and uploads them to an
 * IMAP folder. ProcessEmail queues a copy through QueueForUpload, and MakeUploadJob hands the next
 * queued email to the rule's idling session or to a new job, with PrepareUpload adding the APPEND
 * and the IDLE after it. MakeJobs and NextWork pick up what is still pending. ConfirmStep and
 * OnJobError report the outcome to the rule. The email's name ties these together: it is the key
 * in the rule's pending list and also the job id.
 */
#include "retrieval/imap_manager.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/service/component.h"
#include "core/statistics/statistics.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/string_trim.h"
#include "message/email.h"
#include "retrieval/imap_connection.h"
#include "retrieval/imap_grammar.h"
#include "retrieval/imap_job.h"
#include "retrieval/retrieval_result.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A header field's value on one line without the blanks around it; "" when
// the message has none.
std::string FieldValue(CEmail& email, const char* name)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (!value)
        return std::string();
    // The value ends at the first CR or LF, so only the first line of a folded field is used.
    return std::string(TrimmedView(std::string_view(value, std::strcspn(value, "\r\n")), kTrimSpaceTab));
}

// The IMAP date-time of time in UTC ("16-Dec-2026 04:30:00 +0000").
std::string IMAPDateTime(time_t time)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts {};
    gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d +0000", parts.tm_mday, kMonths[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The session (connection) that runs job, or null.
CIMAPConnection* SessionOf(CIMAPClient& client, const CEmlJob* job)
{
    // A job that no session has taken yet yields null, which MakeUploadJob treats as nothing to
    // interrupt.
    for (int32_t i = 0; i < client.connections.count; ++i)
        if (CIMAPConnection* session = client.Session(i); session->job == job)
            return session;
    return nullptr;
}

}  // namespace

CIMAPManager::CIMAPManager(CServiceAppComponent* component) : component(component)
{
    client.manager = this;
}

CIMAPManager::~CIMAPManager() = default;

CLog* CIMAPManager::ComponentLog() const
{
    return component ? component->GetLog() : nullptr;
}

std::unique_ptr<CEmail> CIMAPManager::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (rules.empty() || !email || email->envelope.GetRecipientCount() == 0)
        return email;
    // One mark per rule, so an email with three recipients that match the same rule is stored and
    // uploaded once, not three times.
    std::vector<bool> queued(rules.size(), false);
    // Runs from the last recipient to the first because RemoveRecipient shifts those behind the
    // removed one; the indexes still to come stay valid.
    for (int32_t index = email->envelope.GetRecipientCount() - 1; index >= 0; --index) {
        // A copy of the address, since the rules after the one that removes the recipient are
        // still matched against it.
        const std::string recipient = email->envelope.GetRecipient(index) ? email->envelope.GetRecipient(index) : "";
        bool removed = false;
        for (size_t r = 0; r < rules.size(); ++r) {
            CIMAPPushRule& rule = *rules[r];
            if (!rule.enabled || !rule.MatchesRecipient(recipient.c_str()))
                continue;
            bool keeps = rule.copy;
            if (!queued[r]) {
                queued[r] = true;
                keeps = QueueForUpload(rule, *email);
            }
            // Several rules may claim the same recipient, but it may be removed only once: after
            // that the index stands for another recipient or none.
            if (!keeps && !removed) {
                email->envelope.RemoveRecipient(index);
                removed = true;
            }
        }
    }
    if (email->envelope.GetRecipientCount() > 0)
        return email;
    // No recipient is left to deliver to, so the email leaves the work store as well, and the null
    // result tells the caller that there is nothing more to process.
    if (workStore)
        workStore->Delete(email.get());
    return nullptr;
}

CIMAPPushRule* CIMAPManager::FindRule(const char* account) const
{
    for (const auto& rule : rules) {
        const char* name = rule->name.data;
        if ((!name && !account) || (name && account && std::strcmp(name, account) == 0))
            return rule.get();
    }
    return nullptr;
}

// The result tells ProcessEmail whether the recipient stays on the email: true when nothing could
// be queued, otherwise the rule's copy setting.
bool CIMAPManager::QueueForUpload(CIMAPPushRule& rule, CEmail& email)
{
    if (!rule.store)
        return true;
    const int added = rule.store->AddCopy(&email);
    if (added != kStorageOk) {
        // Nothing was queued: the recipient stays, or the message is lost.
        LogTo(ComponentLog(), kLogError, kLogCritical, "%s could not queue email <%s> for upload (%d)", rule.name.data,
              email.GetName(), added);
        return true;
    }
    // The name must be pending before MakeUploadJob runs, because that method returns at once for
    // a rule with nothing pending and takes its email from this list.
    rule.AddPending(email.GetName());
    LogTo(ComponentLog(), kLogMessage, kLogDebug, "%s Queued email <%s> for upload", rule.name.data, email.GetName());
    MakeUploadJob(rule);
    return rule.copy;
}

CIMAPJob* CIMAPManager::JobOf(const CIMAPPushRule& rule) const
{
    const char* name = rule.name.data ? rule.name.data : "";
    // Looks at waiting jobs as well as active ones, so a rule whose job has not started yet does
    // not get a second one.
    for (const CLinkedList<CEmlJob>* list : {&client.jobs.active, &client.jobs.pending})
        for (CEmlJob* job = list->head; job; job = job->next)
            if (std::strcmp(job->accountId.data ? job->accountId.data : "", name) == 0)
                return client.Job(job);
    return nullptr;
}

std::unique_ptr<CEmail> CIMAPManager::NextQueued(CIMAPPushRule& rule)
{
    if (!rule.store)
        return nullptr;
    for (std::string name = rule.TakeNextPending(); !name.empty(); name = rule.TakeNextPending()) {
        if (std::unique_ptr<CEmail> email = rule.store->FindByName(name.c_str()))
            return email;
        rule.Uploaded(name);  // gone from the store: nothing left to send
    }
    return nullptr;
}

void CIMAPManager::SetAside(CIMAPPushRule& rule, CEmail& email)
{
    rule.SetAside(email.GetName());
    LogTo(ComponentLog(), kLogError, kLogCritical,
          "%s could not read email <%s> for upload; it stays in the rule's folder", rule.name.data, email.GetName());
}

void CIMAPManager::MakeUploadJob(CIMAPPushRule& rule)
{
    if (!rule.enabled || !rule.HasPending())
        return;
    if (CIMAPJob* running = JobOf(rule)) {
        // The rule's session takes the message: at once when it idles,
        // otherwise before it would idle (NextWork).
        CIMAPConnection* session = SessionOf(client, running);
        // These checks come before NextQueued, which takes a name off the pending list: a name
        // taken while the session is busy would have no job to carry it.
        if (!session || !session->Idling() || session->Outlived() || !running->IsIdleCurrent())
            return;
        std::unique_ptr<CEmail> email = NextQueued(rule);
        if (!email)
            return;
        // PrepareUpload appends its operations, so the old IDLE has to go first; otherwise the
        // APPEND would stand behind it. If preparing fails, the IDLE operations are put back.
        running->ResetForNextWork();
        if (!PrepareUpload(rule, *email, *running)) {
            SetAside(rule, *email);
            running->AddIdleOps(nullptr, kEmlOpNotifyNone);
            return;
        }
        if (session->EndIdle())
            client.MarkDue(session);
        return;
    }
    std::unique_ptr<CEmail> email = NextQueued(rule);
    if (!email)
        return;
    auto job = std::make_unique<CIMAPJob>(this, rule.name.data, email->GetName(), clock());
    job->endpoint.SetFrom(rule.endpoint);
    job->credentials.Set(rule.credentials.mechanism, rule.credentials.user.data, rule.credentials.password.data, 0,
                         nullptr);
    job->plainLoginAllowed = rule.plainLoginAllowed;
    job->trace = settings.diagLog ? 1 : 0;
    // The job is handed to the client only once its operations are complete; when the email cannot
    // be read, the job is dropped here and only the email is set aside.
    if (!PrepareUpload(rule, *email, *job)) {
        SetAside(rule, *email);
        return;
    }
    client.AddJob(std::move(job));
}

// Reads the whole email before it changes the job, so a false result leaves the job's id and
// operations as they were.
bool CIMAPManager::PrepareUpload(CIMAPPushRule& rule, CEmail& email, CIMAPJob& job)
{
    const std::string folder = rule.TargetFolder(FieldValue(email, "X-TWK-Folder:").c_str());
    const std::string flags = FieldValue(email, "X-TWK-IMAPFlags:");
    std::string date = FieldValue(email, "X-TWK-IMAPDate:");
    // AddAppendOp leaves out a malformed date, so a usable one is chosen here: the header's, else
    // the time of receipt, else the current time. A received time of 86400 gives "02-Jan-1970
    // 00:00:00 +0000".
    if (date.empty() || !IsIMAPDateTime(date)) {
        const int64_t received = email.envelope.GetReceivedTime();
        date = IMAPDateTime(received > 0 ? static_cast<time_t>(received) : clock());
    }
    const char* user = rule.credentials.user.data ? rule.credentials.user.data : "";
    const char* server = rule.endpoint.host.data ? rule.endpoint.host.data : "";
    CLog* log = ComponentLog();
    if (log && log->GetLevel() >= kLogDebug) {
        const char* subject = email.subjectField.GetText("UTF-8");
        LogTo(log, kLogMessage, kLogDebug,
              rule.endpoint.ssl ? "Rule '%s' pushing email '%s' <%s> to account %s@%s:%ld/%s (SSL)"
                                : "Rule '%s' pushing email '%s' <%s> to account %s@%s:%ld/%s",
              rule.name.data, subject ? subject : "", email.GetName(), user, server,
              static_cast<long>(rule.endpoint.port), folder.c_str());
    } else {
        LogTo(log, kLogMessage, kLogVerbose, "Rule '%s' pushing email <%s> to account %s@%s/%s", rule.name.data,
              email.GetName(), user, server, folder.c_str());
    }
    // APPEND announces the exact byte count ahead of the data, so the content is collected in
    // memory and counted before the operation is added.
    auto content = std::make_unique<CMemStream>();
    email.ResetRead();
    int64_t size = 0;
    for (std::unique_ptr<CStr> chunk = email.ReadChunk(); chunk; chunk = email.ReadChunk()) {
        if (chunk->length > 0 && content->Write(chunk->length, chunk->data) != kStreamOk)
            return false;
        size += chunk->length;
    }
    if (size <= 0)
        return false;
    // A job reused for its next email still carries the previous email's name; ConfirmStep and
    // OnJobError would then report the wrong one to the rule.
    job.jobId.Set(static_cast<int32_t>(std::strlen(email.GetName())), email.GetName());
    job.AddAppendOp(folder.c_str(), flags.empty() ? nullptr : flags.c_str(), date.c_str(), size, std::move(content),
                    kEmlOpNotifyConfirm);
    // With no folder given, the session idles in the folder it has selected, or in INBOX when
    // there is none.
    job.AddIdleOps(nullptr, kEmlOpNotifyNone);
    return true;
}

void CIMAPManager::CountPushed(int64_t size)
{
    if (pushedCount)
        pushedCount->Add(1);
    // Whole kilobytes per email, rounded down: 1536 bytes add 1 and 1000 bytes add 0.
    if (pushedKBytes)
        pushedKBytes->Add(static_cast<int32_t>(size / 1024));
}

void CIMAPManager::RegisterStatistics(CStatistics* statistics)
{
    // Cleared first so that CountPushed never uses counters of an earlier statistics object;
    // passing null simply stops the counting.
    pushedCount = nullptr;
    pushedKBytes = nullptr;
    if (!statistics)
        return;
    statistics->GetStat(kStatCounter, "EmailIMAPPushed", &pushedCount);
    statistics->GetStat(kStatCounter, "EmailIMAPPushedKBytes", &pushedKBytes);
}

// This manager only uploads, so it offers no UID cache, and the download callbacks below answer
// kEmlNoManager.
CEmlUIDCache* CIMAPManager::GetUIDCache(const char*, const char*, const char*) { return nullptr; }

int CIMAPManager::OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*)
{
    return kEmlNoManager;
}

int CIMAPManager::OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>&,
                            const char*, const char*)
{
    return kEmlNoManager;
}

int CIMAPManager::OnFolderList(const char*, const char*, CEmailFolderList*, bool) { return kEmlNoManager; }

int CIMAPManager::OnHeadersOfFolder(const char*, const char*, const char*, std::vector<std::vector<std::string>>*,
                                    bool)
{
    return kEmlNoManager;
}

int CIMAPManager::MakeJobs()
{
    // Each call serves one rule, and the call after the last rule only rewinds. With two rules the
    // calls serve the first, the second, none, then the first again.
    if (cursor >= static_cast<int32_t>(rules.size())) {
        cursor = 0;
        return 0;
    }
    CIMAPPushRule& rule = *rules[static_cast<size_t>(cursor++)];
    MakeUploadJob(rule);
    return 0;
}

bool CIMAPManager::IsAccountActive(const char* account, const char*)
{
    const CIMAPPushRule* rule = FindRule(account);
    return rule && rule->enabled;
}

bool CIMAPManager::ConfirmStep(const char* account, const char* job, CEmlJob* jobObject)
{
    const CEmlOp* op = jobObject ? jobObject->GetCurrentOp() : nullptr;
    CIMAPPushRule* rule = FindRule(account);
    // Only a finished APPEND matters here; SELECT, IDLE and other steps are confirmed without
    // touching the rule. The job id passed in is the name of the uploaded email.
    if (!op || op->verb != kIMAPAppend || !rule || !job)
        return true;
    if (op->error == 0 && jobObject->error == 0) {
        rule->Uploaded(job);
        CountPushed(op->subCommand);
    }
    return true;
}

void CIMAPManager::OnJobError(const char* account, const char* job, CEmlJob* jobObject)
{
    CIMAPPushRule* rule = FindRule(account);
    if (!rule)
        return;
    const char* text = jobObject && jobObject->errorText.data ? jobObject->errorText.data : "";
    // The failure is passed to the rule even when it is already disabled; the log entry and the
    // notice below are issued only when this error is what disables it.
    if (job)
        rule->UploadFailed(job);
    if (!rule->enabled)
        return;
    LogTo(ComponentLog(), kLogError, kLogCritical, "%s IMAP Error '%s', disabling push account", rule->name.data, text);
    // From here on ProcessEmail skips the rule, so its recipients stay on their emails, and
    // MakeUploadJob and NextWork start no further uploads for it.
    rule->enabled = false;
    if (errorListener && settings.errorNotice)
        errorListener->OnRuleDisabled(rule->name.data, text);
}

void CIMAPManager::OnStepDone(const char*, const char*, CEmlJob*) {}

// False means that a new upload was put on the job; true means that the job goes on as it stands,
// towards its IDLE. The queue is asked before the reset so that the IDLE operations survive when
// nothing is waiting.
bool CIMAPManager::NextWork(const char* account, const char*, CIMAPJob* job)
{
    CIMAPPushRule* rule = job ? FindRule(account) : nullptr;
    if (!rule || !rule->enabled)
        return true;
    std::unique_ptr<CEmail> email = NextQueued(*rule);
    if (!email)
        return true;
    job->ResetForNextWork();
    if (!PrepareUpload(*rule, *email, *job)) {
        SetAside(*rule, *email);
        job->AddIdleOps(nullptr, kEmlOpNotifyNone);
        return true;
    }
    return false;
}

int64_t CIMAPManager::GetMaxDuration(int32_t) { return maxDurationSeconds; }
