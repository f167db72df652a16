// The durable hand-off of a received message from the Recv store to the In
// store, in two waits on the server's sync pool: first the message file's
// data, then, once CSMTPServer::StoreReceived has moved the file, the
// entries of both folders. Only after both does the client hear that its
// message was received; a failed sync takes the message back out, so that
// a message is either stored for good or not kept at all. One per session;
// main loop thread only.
#pragma once

#include "message/store_email.h"
#include "smtp/smtp_sync_wait.h"

#include <memory>
#include <string>
#include <vector>

class CSMTPServer;

class CSMTPHandOff {
public:
    enum Result : int {
        kHandOffWaiting = 0,     // a wait was handed out
        kHandOffStored = 1,      // in the In store and on disk
        kHandOffNotStored = -1,  // StoreReceived kept nothing (no In store, a failed move)
        kHandOffNotSynced = -2,  // a sync failed: nothing of the message is kept
    };

    explicit CSMTPHandOff(CSMTPServer& server);
    // Abandon.
    ~CSMTPHandOff();
    CSMTPHandOff(const CSMTPHandOff&) = delete;
    CSMTPHandOff& operator=(const CSMTPHandOff&) = delete;

    // Starts handing off message, whose data source is its complete file in
    // the Recv store: the envelope is written after the data, then the file
    // synced. kHandOffWaiting with the wait for the session's send buffer,
    // or at once the end.
    Result Begin(std::unique_ptr<CStoreEmail> message, bool tls, std::unique_ptr<CSendSource>& wait);
    // Once the wait is over: the next wait, or the end; at the end the
    // message is let go.
    Result Advance(std::unique_ptr<CSendSource>& wait);
    bool Busy() const { return step != kIdle; }
    // The name of the message being (or last) handed off.
    const std::string& Name() const { return name; }
    // For a session that ends while it waits: a message not yet moved is
    // deleted from the Recv store; one moved stays in the In store.
    void Abandon();

private:
    enum Step { kIdle, kSyncingFile, kSyncingFolders };

    // A wait for the batch of files and folders, started on the pool.
    std::unique_ptr<CSendSource> StartWait(std::vector<std::string> files, std::vector<std::string> folders);
    Result Finish(Result result);

    CSMTPServer& server;
    std::unique_ptr<CStoreEmail> message;
    std::shared_ptr<const CSyncWait::COutcome> outcome;  // of the wait under way
    std::string name;
    bool tls = false;
    Step step = kIdle;
};
