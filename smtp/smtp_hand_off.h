// The durable hand-off of a received message from the Recv store to the In
// store, in one wait on the server's sync pool and one commit to the
// device: the message file's data are written out (not synced), the file is
// renamed into the In folder under its hand-off name, which the processor
// passes over, then its data and the In folder are synced together; the
// session then renames the file to its own name on its own thread and the
// client hears at once that its message was received (the processor, on
// that thread too, takes the message up only after the answer left). A
// crash before the sync leaves the
// file in Recv (emptied at start) or whole under its hand-off name; one
// after it, whole under either name: a start puts hand-off names into
// place. A failed sync takes the message back out, so that a message is
// either stored for good or not kept at all. One per session; main loop
// thread only.
#pragma once

#include "message/store_email.h"
#include "smtp/smtp_sync_wait.h"

#include <memory>
#include <string>

class CSMTPServer;

// The server log's line for a message that could not be stored.
inline constexpr char kStorageLogLine[] = "File error storing email (Insufficient system storage or permissions?)";

class CSMTPHandOff {
public:
    enum Result : int {
        kHandOffWaiting = 0,     // a wait was handed out
        kHandOffStored = 1,      // in the In store and on disk
        kHandOffNotStored = -1,  // nothing kept (no In store, a failed write or move)
        kHandOffNotSynced = -2,  // a sync failed: nothing of the message is kept
    };

    explicit CSMTPHandOff(CSMTPServer& server);
    // Abandon.
    ~CSMTPHandOff();
    CSMTPHandOff(const CSMTPHandOff&) = delete;
    CSMTPHandOff& operator=(const CSMTPHandOff&) = delete;

    // Starts handing off message, whose data source is its complete file in
    // the Recv store: the envelope is written after the data, then the rest
    // runs on the pool. kHandOffWaiting with the wait for the session's
    // send buffer, or at once the end.
    Result Begin(std::unique_ptr<CStoreEmail> message, bool tls, std::unique_ptr<CSendSource>& wait);
    // Once the wait is over, a synced message is put into place under its
    // own name, then the end (logged and counted), and the message is let
    // go; kHandOffWaiting while the pool is still at it.
    Result Advance(std::unique_ptr<CSendSource>& wait);
    bool Busy() const { return state != nullptr; }
    // The name of the message being (or last) handed off.
    const std::string& Name() const { return name; }
    // For a session that ends while it waits: a message not yet moved is
    // deleted from the Recv store (by the pool, once its data sync is
    // through), as is one whose syncs had not ended; one synced stays in
    // the In store (put into place here when the session had not yet).
    // Nothing is logged.
    void Abandon();

private:
    // What the session and the pool's thread share while the message is
    // made durable (smtp_hand_off.cpp).
    struct Durable;

    Result Finish(Result result);

    CSMTPServer& server;
    std::shared_ptr<Durable> state;  // of the hand-off under way
    std::shared_ptr<const CSyncWait::COutcome> outcome;
    std::string name;
    bool tls = false;
};
