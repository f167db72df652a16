// The relay's side of the queue between sessions: the retry scan that
// returns due messages from the Retry store to the Queue store (at most once
// per quarter of the retry period), and taking the next queued message
// through the hop limit into the Out store for a session. The queue folder's
// watch is what the main loop waits on for the relay.
#pragma once

#include "foundation/time/clock_source.h"
#include "host/loop_waiter.h"
#include "mailcore/pipeline/folder_watch.h"
#include "smtp/relay/relay_outcome.h"
#include "smtp/smtp_result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CLog;
class CStoreEmail;

class CRelayQueue : public CLoopWaiter {
public:
    RelayStores stores;
    int32_t retryPeriod = 3600;  // seconds between retries of one message
    int32_t maxHops = 100;       // Received: lines that mark a loop
    int removeHops = 0;          // a resent message loses our own Received: lines
    int storeErrors = 1;         // a looping message is kept in the Error store
    std::string primaryDomain;   // names our own Received: lines
    CLog* log = nullptr;
    ClockSource clock = SystemSeconds;

    // When more than a quarter of the retry period has passed since the last
    // scan (always for the first): moves every Retry-store message never
    // retried, or last retried more than the retry period ago, to the Queue
    // store. The number moved; kSmtpNotDue when it was not time to scan.
    int32_t ScanRetries();
    // The next queued message, moved into the Out store and ready for a
    // session; a message with maxhops Received: lines or more (unless it is
    // being resent: then once more) goes to the Error store, or is deleted.
    // Null when the queue is empty, the message taken was such a loop, or
    // its move into Out failed (it stays queued for a later call). With
    // the stores' file work the move's folder syncs run on its pool's
    // threads: the main loop goes on at once (a crash leaves the message in
    // the Queue or in Out, and Out goes back into the Queue at the next
    // start). The files a watch of the queue's folder names as they arrive
    // are taken by name, in the order they arrived; the folder is walked
    // only when the watch cannot be trusted to have named them all (it was
    // set, lost or overflowed, or its safety-net period passed; see
    // CFolderWatch) or a message met stayed queued (its move failed), and
    // names told during a walk are taken after its end.
    std::unique_ptr<CStoreEmail> TakeNext();
    // Queued messages that TakeNext takes before any other, in this order
    // (those that were in Out at an unclean end: tried again at once); a
    // name the queue no longer holds is passed over.
    void TakeFirst(std::vector<std::string> names) { takeFirst_ = std::move(names); }
    // The time of the last retry scan (0 before the first).
    int64_t LastScan() const { return lastScan_; }
    // The queue folder's watch served by a loop that waits on its handle
    // (kSmtpNotFound until the first TakeNext made the watch): a message queued wakes
    // the loop. OnHandleReady takes its events once the handle is readable,
    // 1 when files arrived. From the first WaitHandle on, TakeNext leaves
    // the reading to that loop, so that sessions looking at an empty queue
    // cost no system call.
    int WaitHandle() override { return queueWatch_ ? queueWatch_->WaitHandle() : kSmtpNotFound; }
    int OnHandleReady() override { return queueWatch_ ? queueWatch_->OnHandleReady() : 0; }

private:
    // 1 when the message is a loop and was taken out of the queue.
    int HandleLoop(CStoreEmail& message);

    int64_t lastScan_ = 0;
    // The queue folder's watch, made on first use with clock.
    std::unique_ptr<CFolderWatch> queueWatch_;
    bool walkedOut_ = false;   // no walk of the queue's folder goes on
    bool leftQueued_ = false;  // a message met since the last listing stayed queued
    std::vector<std::string> takeFirst_;  // taken before the walk, from the front
};
