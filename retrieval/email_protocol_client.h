// The base of the mail protocol clients (POP3, IMAP): a client multiplexer
// that runs account jobs on its connections, one job per connection. An
// idle connection asks the manager to make due jobs and takes the next one.
// Used on the main loop thread only.
#pragma once

#include "net/job_list.h"
#include "net/multiplexed_client.h"
#include "retrieval/eml_job.h"

#include <memory>

class CEmailProtClientManager;
class CEmlClientConnection;
class CLog;
class CStream;

class CEmailProtocolClient : public CMultiplexedClient {
public:
    static constexpr int32_t kConnections = 4;

    CJobList<CEmlJob> jobs;                       // history off
    CEmailProtClientManager* manager = nullptr;   // not owned; may be null
    CLog* log = nullptr;                          // given to every new connection; may be null

    explicit CEmailProtocolClient(const char* name);
    ~CEmailProtocolClient() override;

    // Appends job at the tail of the pending list and clears the caller's
    // pointer: the client owns it from now on.
    void AddJob(CEmlJob*& job);
    void AddJob(std::unique_ptr<CEmlJob> job);
    // The job's Finish (failed), then it leaves the lists and is deleted.
    void FinishJob(CEmlJob*& job, bool failed);

    // Where a fetched message's content goes: the manager's new message
    // file, or a memory stream without a manager; null when none could be made.
    std::unique_ptr<CStream> CreateStream(const char* name);
    // Drops the message file of name (the manager's); nothing without one.
    void DiscardStream(const char* name);

    // A connection that holds a job keeps it (1). Otherwise the manager
    // makes due jobs, and the next one starts on the connection (1); with
    // none the connection goes idle (0).
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // A connection that holds a job fails it with code and text (the
    // manager hears of it once, through the failed finish); the connection
    // goes idle. 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;

protected:
    // Sets the client and log of a connection the subclass made.
    CEmlClientConnection* Adopt(CEmlClientConnection* connection);
};
