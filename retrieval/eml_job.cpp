/*
 * Links the session that works through a mail account job with the manager that is told of its
 * progress. A session passes the server's listing to UIDListReceived, walks it with NextUID and
 * CurrentUID, and gives each complete message to ProcessFetchedMessage, which keeps the UID cache
 * in step with the manager's answer. Operation changes, errors and the finish go to the manager
 * too; without one the job still runs, but nothing is cached or reported.
 */
#include "retrieval/eml_job.h"

#include "foundation/files/stream.h"
#include "message/email.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/eml_uid_cache.h"
#include "retrieval/retrieval_result.h"

CEmlJob::CEmlJob(CEmailProtClientManager* owner, const char* account, const char* job, time_t now)
    : accountId(account ? account : ""), jobId(job ? job : ""), manager(owner), startTime(now)
{
}

CEmlJob::~CEmlJob() = default;

void CEmlJob::WriteAttributes(CStr* out)
{
    if (!out)
        return;
    AppendJobTextAttribute(out, "accuid", accountId.data, accountId.length);
    AppendJobTextAttribute(out, "jobuid", jobId.data, jobId.length);
    CNetJob::WriteAttributes(out);
}

void CEmlJob::AppendDebugText(CStr* out, bool withOps)
{
    if (!out)
        return;
    // The ids may have null data, which must not reach %s.
    out->AppendFormat("Acc:%s Job:%s ", accountId.data ? accountId.data : "", jobId.data ? jobId.data : "");
    CNetJob::AppendDebugText(out, withOps);
}

// The notice concerns the operation being left, not the one at index. If operation 3 has a confirm
// step of 2 and the manager declines, the job moves to 5, whatever index was asked for.
CEmlOp* CEmlJob::SetCurrentOp(int32_t index)
{
    if (manager) {
        if (CEmlOp* op = GetCurrentOp()) {
            if (op->notify == kEmlOpNotifyConfirm) {
                if (!manager->ConfirmStep(accountId.data, jobId.data, this))
                    index = currentOp + op->confirmStep;
            } else if (op->notify == kEmlOpNotifyDone) {
                manager->OnStepDone(accountId.data, jobId.data, this);
            }
        }
    }
    return CNetJob::SetCurrentOp(index);
}

void CEmlJob::SetJobResult(int32_t newError, const char* text, int32_t newStatus)
{
    // The base records the error first, so that the manager finds it on the job when it is told.
    CNetJob::SetJobResult(newError, text, newStatus);
    if (manager)
        manager->OnJobError(accountId.data, jobId.data, this);
}

void CEmlJob::Finish(bool failed)
{
    finishing = true;
    if (!manager) {
        status = kJobFinished;
        return;
    }
    if (failed) {
        manager->OnJobError(accountId.data, jobId.data, this);
        return;
    }
    // Saved before the manager hears of the end, so the UIDs this job recorded are already written
    // when OnStepDone runs.
    if (CEmlUIDCache* cache = manager->GetUIDCache(accountId.data, jobId.data, "INBOX"))
        cache->Save();
    manager->OnStepDone(accountId.data, jobId.data, this);
}

int64_t CEmlJob::GetMaxDuration() { return manager ? manager->GetMaxDuration(protocol) : kRetrievalNone; }

bool CEmlJob::TakeUIDList(std::vector<std::string>& lines)
{
    uidList.Clear();
    bool whole = true;
    for (const std::string& line : lines) {
        std::unique_ptr<CEmlUIDMsg> entry;
        if (!ParseUIDLine(line, GetFolder(), entry) || !entry)
            continue;
        // A refused entry ends the parsing, and the entries taken so far are dropped below. Lines
        // skipped above do not count as a failure.
        if (!uidList.Append(std::move(entry))) {
            whole = false;
            break;
        }
    }
    lines.clear();
    if (!whole)
        uidList.Clear();
    return whole;
}

int CEmlJob::UIDListReceived(time_t now, std::vector<std::string>& lines, CEmlUIDList* expiry)
{
    const bool whole = TakeUIDList(lines);
    // NextUID measures the duration limit from here, so time spent queued, logging in or listing
    // is not charged to the fetching.
    startTime = now;
    if (!whole)
        return kUIDCacheTooLarge;
    if (!manager)
        return 0;
    // With no current operation the expire argument is simply false.
    const CEmlOp* op = GetCurrentOp();
    return manager->OnUIDList(accountId.data, jobId.data, GetFolder(), now, &uidList, op && op->value == 2, expiry);
}

int CEmlJob::NextUID(time_t now)
{
    // A limit of 0 or less means none. With a start time of 1000 and a limit of 600, a call at
    // 1599 goes on and one at 1600 runs out of time, leaving the cursor where it was.
    const int64_t limit = GetMaxDuration();
    if (limit > 0 && now - startTime >= limit)
        return kEmlJobOutOfTime;
    return uidList.Next() ? 0 : kEmlNoMoreUIDs;
}

int CEmlJob::CurrentUID(CEmlUIDMsg*& entry)
{
    // The entry still belongs to uidList: do not keep it across TakeUIDList, which clears the
    // list.
    entry = uidList.At(uidList.Cursor());
    return entry ? 0 : kEmlNoMoreUIDs;
}

bool CEmlJob::CacheAndKey(const char* uid, CEmlUIDCache*& cache, std::string& key)
{
    cache = manager ? manager->GetUIDCache(accountId.data, jobId.data, "INBOX") : nullptr;
    if (!cache)
        return false;
    if (!uid)
        uid = uidList.CurrentUID();
    if (!uid)
        return false;
    // The cache is the INBOX one whatever folder the job works on, so the folder goes into the key
    // to keep equal UIDs of two folders apart. A null folder becomes an empty one.
    const char* folder = GetFolder();
    key = CEmlUIDMsg(folder ? folder : "", "", uid).Key();
    return true;
}

void CEmlJob::RememberUID(time_t now, const char* uid)
{
    CEmlUIDCache* cache = nullptr;
    std::string key;
    if (CacheAndKey(uid, cache, key))
        cache->Record(key, now);
}

void CEmlJob::ForgetUID(const char* uid)
{
    CEmlUIDCache* cache = nullptr;
    std::string key;
    if (CacheAndKey(uid, cache, key))
        cache->Forget(key);
}

void CEmlJob::UnrememberUID(const char* uid)
{
    CEmlUIDCache* cache = nullptr;
    std::string key;
    if (CacheAndKey(uid, cache, key))
        cache->Unrecord(key);
}

int CEmlJob::ProcessFetchedMessage(time_t now, const char* folder, const CEmlUIDMsg& entry, const char* fileName,
                                   std::unique_ptr<CStream>& stream, const char* flags, const char* date)
{
    // Without a manager this records nothing, as CacheAndKey finds no cache, so the early return
    // below has nothing to take back.
    RememberUID(now, entry.UID().c_str());
    auto email = std::make_unique<CEmail>();
    email->AttachStream(stream);
    // Leaves the caller's stream null on every path, including the one without a manager.
    stream.reset();
    email->SetUID(fileName);
    if (!manager)
        return kEmlNoManager;
    const int answer = manager->OnMessage(accountId.data, jobId.data, folder, &entry, email, flags, date);
    if (answer != 0 && answer != kEmlNoLocalRecipient)
        UnrememberUID(entry.UID().c_str());
    return answer;
}

std::vector<CProtError> CEmlJob::GetErrors() const
{
    std::vector<CProtError> errors;
    for (int32_t i = 0; i < OpCount(); ++i) {
        const CEmlOp* op = GetOp(i);
        if (!op || op->error == 0)
            continue;
        // The texts are copied into strings, so the result can outlive the job and its operations.
        CProtError entry;
        entry.text = op->text1 ? *op->text1 : std::string();
        entry.errorText = op->errorText.data ? std::string(op->errorText.data, op->errorText.length) : std::string();
        entry.error = op->error;
        entry.verb = op->verb;
        errors.push_back(std::move(entry));
    }
    return errors;
}
