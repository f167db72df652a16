// The manager of a mail protocol client: what jobs and sessions ask of it
// and tell it, by account id and job id. Each manager (the POP3 Reader's,
// IMAP Push's) supplies the operations without a body here.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmail;
class CEmailFolderList;
class CSZList;
class CEmailStore;
class CEmlJob;
class CIMAPJob;
class CStream;
class CEmlUIDCache;
class CEmlUIDList;
class CEmlUIDMsg;

class CEmailProtClientManager {
public:
    int64_t maxDurationSeconds = 0;  // how long a job may run; 0 no limit
    CEmailStore* recvStore = nullptr;  // where fetched messages are written; not owned

    CEmailProtClientManager() = default;
    CEmailProtClientManager(const CEmailProtClientManager&) = delete;
    CEmailProtClientManager& operator=(const CEmailProtClientManager&) = delete;
    virtual ~CEmailProtClientManager();

    // A message transfer starts (size, 0) or moved bytes (size -1, or the
    // APPEND size). 0: go on; anything else stops this transfer.
    virtual int OnProgress(const char* account, const char* job, int64_t size, int64_t bytes);
    // The account's UID cache for folder ("INBOX"), or null.
    virtual CEmlUIDCache* GetUIDCache(const char* account, const char* job, const char* folder) = 0;
    // A folder's UID list arrived: typically the cache's Compare. The
    // session only looks at whether listing is empty afterwards.
    virtual int OnUIDList(const char* account, const char* job, const char* folder, time_t now,
                          CEmlUIDList* listing, bool expire, CEmlUIDList* expiry) = 0;
    // A fetched message is complete: folder (null the INBOX), its UID
    // entry, the new e-mail (the manager may take it), the IMAP flags and
    // date (null for POP3). 0 accepted; kEmlNoLocalRecipient dropped on
    // purpose; anything else a storage error.
    virtual int OnMessage(const char* account, const char* job, const char* folder, const CEmlUIDMsg* entry,
                          std::unique_ptr<CEmail>& email, const char* flags, const char* date) = 0;
    // An idle connection asks for work; new jobs go to the client's AddJob.
    virtual int MakeJobs();
    // Whether the last MakeJobs ended the manager's round over its accounts
    // (the next call starts over): a round that made no job lets the
    // client rest. True here (no round).
    virtual bool RoundEnded() const { return true; }
    // Asked before each command of a session; false: the session logs out.
    virtual bool IsAccountActive(const char* account, const char* job);
    // The job leaves an operation of kEmlOpNotifyConfirm; false moves it by
    // the operation's confirm step instead.
    virtual bool ConfirmStep(const char* account, const char* job, CEmlJob* jobObject) = 0;
    // A job result with an error was set, or a job finished as failed.
    virtual void OnJobError(const char* account, const char* job, CEmlJob* jobObject) = 0;
    // The job left an operation of kEmlOpNotifyDone, or finished without error.
    virtual void OnStepDone(const char* account, const char* job, CEmlJob* jobObject) = 0;
    // A new message file of the receiving store named name, open for the
    // fetched content; null without a store or when it cannot be created.
    virtual std::unique_ptr<CStream> CreateMessageFile(const char* name);
    // Deletes the named message file from the receiving store.
    virtual void DeleteMessageFile(const char* name);
    // Seconds a job of protocol may run (0 no limit): maxDurationSeconds here.
    virtual int64_t GetMaxDuration(int32_t protocol);

    // IMAP sessions. The base bodies answer as a manager that wants none of
    // it would.
    //
    // The server's capabilities were read. 0 here.
    virtual int OnCapabilities(const char* account, const char* job, const CSZList* capabilities);
    // A LIST answer was read (final: complete). 0 makes the job drop its
    // folder list; 1 here (kept).
    virtual int OnFolderList(const char* account, const char* job, CEmailFolderList* folders, bool final);
    // Untagged EXISTS, RECENT or UNSEEN data of folder: exists, unseen
    // (recent when no UNSEEN came) and the UID validity, -1 each when not
    // seen. 0 here.
    virtual int OnFolderStatus(const char* account, const char* job, const char* folder, int64_t exists,
                               int64_t count, int64_t uidValidity);
    // FETCH data lists of the INBOX: OnHeadersOfFolder with "INBOX" here.
    virtual int OnHeaders(const char* account, const char* job, std::vector<std::vector<std::string>>* headers,
                          bool final);
    // FETCH data lists of folder. 0, kEmlKeepHeaders or kEmlJobOutOfTime
    // make the job keep them; anything else drops them, and kEmlNoManager
    // (here) goes back to the parser.
    virtual int OnHeadersOfFolder(const char* account, const char* job, const char* folder,
                                  std::vector<std::vector<std::string>>* headers, bool final);
    // A session is about to idle. False: work was added to the job and the
    // session goes on with it; true (here): the IDLE begins.
    virtual bool NextWork(const char* account, const char* job, CIMAPJob* jobObject);
    // The server accepted IDLE. Nothing here.
    virtual void OnIdleStarted(const char* account, const char* job, CIMAPJob* jobObject);
};
