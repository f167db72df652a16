// A job of a mail account: the operations one POP3 or IMAP session carries
// out for it, the account and job ids its manager knows it by, and the
// server's UID list that the session walks, remembering what it fetched in
// the account's UID cache.
#pragma once

#include "net/net_job.h"
#include "retrieval/eml_op.h"
#include "retrieval/eml_uid_list.h"
#include "retrieval/prot_error.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmailProtClientManager;
class CStream;

class CEmlJob : public CNetJob<CEmlJob, CEmlOp> {
public:
    CStr accountId;
    CStr jobId;                                   // may be empty
    CEmailProtClientManager* manager = nullptr;   // not owned; may be null
    int64_t startTime = 0;                        // construction, then each UID list
    CEmlUIDList uidList;
    // Set while Finish tells the manager: an error heard then ends the job,
    // one heard before comes from a job that still runs.
    bool finishing = false;

    CEmlJob(CEmailProtClientManager* manager, const char* accountId, const char* jobId, time_t now);
    ~CEmlJob() override;

    // "accuid" and "jobuid", then the network job's attributes.
    void WriteAttributes(CStr* out) override;
    // "Acc:%s Job:%s " with the ids, then the network job's text.
    void AppendDebugText(CStr* out, bool withOps) override;
    // Before moving, the current operation's notify kind: Confirm asks the
    // manager (declined: current + confirm step instead of index), Done
    // tells it. Then as the base.
    CEmlOp* SetCurrentOp(int32_t index) override;
    // As the base, then the manager's OnJobError.
    void SetJobResult(int32_t error, const char* text, int32_t status) override;
    // Without a manager: status finished. With one: failed tells
    // OnJobError; otherwise the INBOX UID cache is saved and OnStepDone told.
    virtual void Finish(bool failed);
    // The manager's limit for this protocol; kRetrievalNone without a manager.
    virtual int64_t GetMaxDuration();
    // The folder the job works on; null (the INBOX) here.
    virtual const char* GetFolder() { return nullptr; }

    // One line of the server's UID listing as an entry for folder; false
    // skips the line. Supplied by the protocol's job.
    virtual bool ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry) = 0;
    // Replaces the UID list with the parsed lines (emptied here), cursor 0.
    // False when the lines exceed the list's bounds: the list is then empty
    // and the check must fail rather than fetch a cut listing.
    bool TakeUIDList(std::vector<std::string>& lines);
    // TakeUIDList, start time := now, then the manager's OnUIDList (expire
    // when the current operation's value is 2); 0 without a manager, and
    // kUIDCacheTooLarge when the lines exceed the bounds.
    int UIDListReceived(time_t now, std::vector<std::string>& lines, CEmlUIDList* expiry);
    // kEmlJobOutOfTime once the duration limit has passed since the start
    // time; else advances the cursor: 0 inside the list, kEmlNoMoreUIDs past it.
    int NextUID(time_t now);
    // The entry at the cursor (0), or kEmlNoMoreUIDs past the end.
    int CurrentUID(CEmlUIDMsg*& entry);
    // Records uid (null: the current entry's) in the INBOX UID cache as
    // fetched at now.
    void RememberUID(time_t now, const char* uid = nullptr);
    // The message was deleted from the server.
    void ForgetUID(const char* uid = nullptr);
    // Takes back RememberUID: the fetched message could not be stored, so
    // the next check fetches it again. Not for a message the manager
    // dropped on purpose (kEmlNoLocalRecipient).
    void UnrememberUID(const char* uid = nullptr);

    // A fetched message is complete: its UID is remembered, an e-mail named
    // fileName is made on stream (taken over) and handed to the manager's
    // OnMessage, whose answer is returned (kEmlNoManager without one). On a
    // storage error the UID is taken back, so that the next check fetches
    // the message again; a message dropped for lack of recipients stays
    // remembered.
    virtual int ProcessFetchedMessage(time_t now, const char* folder, const CEmlUIDMsg& entry, const char* fileName,
                                      std::unique_ptr<CStream>& stream, const char* flags, const char* date);
    // One entry per operation whose error is not 0, in operation order;
    // empty when none failed.
    virtual std::vector<CProtError> GetErrors() const;

protected:
    const char* XMLOpening() const override { return "<job type=\"eml\" "; }

private:
    // The cache key of uid (null: the current entry's) in the job's folder,
    // with the INBOX cache; false when either is missing.
    bool CacheAndKey(const char* uid, class CEmlUIDCache*& cache, std::string& key);
};
