// The base of the mail protocol clients (POP3, IMAP): a client multiplexer
// that runs account jobs on its connections, one job per connection. An
// idle connection asks the manager to make due jobs and takes the next one.
// A look that finds no job after the manager's whole round rests the idle
// connections: the passes of the main loop skip them until a job is added,
// Wake is called, or kRestMs have passed (the manager's schedules count in
// seconds). Used on the main loop thread only.
#pragma once

#include "net/job_list.h"
#include "net/multiplexed_client.h"
#include "retrieval/eml_job.h"

#include <chrono>
#include <memory>

class CEmailProtClientManager;
class CEmlClientConnection;
class CLog;
class CStream;

class CEmailProtocolClient : public CMultiplexedClient {
public:
    static constexpr int32_t kConnections = 4;
    static constexpr int32_t kRestMs = 250;

    CJobList<CEmlJob> jobs;                       // history off
    CEmailProtClientManager* manager = nullptr;   // not owned; may be null
    CLog* log = nullptr;                          // given to every new connection; may be null

    explicit CEmailProtocolClient(const char* name);
    ~CEmailProtocolClient() override;

    // Appends job at the tail of the pending list and clears the caller's
    // pointer: the client owns it from now on. Ends a rest.
    void AddJob(CEmlJob*& job);
    void AddJob(std::unique_ptr<CEmlJob> job);
    // The job's Finish (failed), then it leaves the lists and is deleted.
    void FinishJob(CEmlJob*& job, bool failed);

    // Where a fetched message's content goes: the manager's new message
    // file, or a memory stream without a manager; null when none could be made.
    std::unique_ptr<CStream> CreateStream(const char* name);
    // Drops the message file of name (the manager's); nothing without one.
    void DiscardStream(const char* name);

    // Whether a job waits or runs, or a connection is still at work.
    bool Busy();

    // Ends a rest: the next pass offers the idle connections work again
    // (the manager learnt of work that AddJob does not bring).
    void Wake() { restUntil = {}; }
    // Whether the idle connections are offered work on this pass: not
    // while the client rests.
    int IsIncomingReady(CSocketSet* set) override;
    // A connection that holds a job keeps it (1). Otherwise the manager
    // makes due jobs, and the next one starts on the connection (1); with
    // none the connection goes idle (0), and when the manager's round
    // ended with it the client rests.
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // A connection that holds a job fails it with code and text (the
    // manager hears of it once, through the failed finish); the connection
    // goes idle. 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;
    // The pool's connection at index, as the kind made it.
    CEmlClientConnection* MailConnection(int32_t index) const;

protected:
    // A connection the kind made (NewMailConnection), with the client and
    // log set.
    CClientConnection* NewConnection() final;
    // A new connection of the protocol's kind; the base makes none.
    virtual CEmlClientConnection* NewMailConnection() { return nullptr; }
    // A connection of the pool seen through the multiplexer's base view:
    // every one was made by NewMailConnection.
    static CEmlClientConnection* AsMail(CMultiplexerConnection* connection);

private:
    // The end of the current rest; the epoch while the client does not rest.
    std::chrono::steady_clock::time_point restUntil{};
};
