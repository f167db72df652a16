// The expiry pass of the attachment store: removes the instances past their
// age, counts and logs them, and checks the store's alert levels; run on a
// thread of its own so that a large store never holds up the main loop.
//
// Start, Stop and Running belong to one thread (the main loop); Run may be
// called from any thread. A pass reads only the settings it was given, and
// the store and component it was made with must outlive it (Stop first).
#pragma once

#include "platform/thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CAppComponent;
class CBinStore;
class CStatistic;

enum AttachExpireAction : int32_t {
    kAttachExpireNone = 0,
    kAttachExpireDelete = 1,
    kAttachExpireMove = 2,
};

// What one pass works from: a copy taken when it starts.
struct AttachExpirySettings {
    int32_t action = kAttachExpireNone;
    int64_t expirySeconds = 0;     // 0: nothing expires
    std::string moveTo;            // the folder Move puts contents into
    int64_t alertSizeGB = 0;       // 0: no alert
    int64_t alertCount = 0;        // 0: no alert
    CStatistic* expired = nullptr; // "AttachExpired"; not owned
};

class CAttachExpiry {
public:
    // Passes over store, logging through component; both not owned.
    CAttachExpiry(CBinStore& store, CAppComponent& component);
    CAttachExpiry(const CAttachExpiry&) = delete;
    CAttachExpiry& operator=(const CAttachExpiry&) = delete;
    // Stops a running pass and waits for it.
    ~CAttachExpiry();

    // One pass on the calling thread, once a pass on the thread has ended:
    // removes, as settings.action says, every live instance added more than
    // settings.expirySeconds before now (Delete takes it out for good, the
    // content going with its last live instance; Move does the same but
    // first moves the content into settings.moveTo when its last live
    // instance goes), counts them in settings.expired, then logs a critical
    // warning when the store newly reaches settings.alertCount live files or
    // settings.alertSizeGB. The number of instances expired.
    int32_t Run(const AttachExpirySettings& settings, int64_t now);
    // The same pass on a thread of its own; returns at once. Nothing is
    // started while a pass runs: false then (and when no thread could be
    // started), true when one was started.
    bool Start(AttachExpirySettings settings, int64_t now);
    // True from Start until the pass on the thread has ended (its counts and
    // log lines written).
    bool Running() const { return running.load(std::memory_order_acquire); }
    // Asks a running pass to stop at its next entry or removal and waits
    // for it; nothing when none runs.
    void Stop();

private:
    // The pass; stop ends it early. Under passLock.
    int32_t Pass(const AttachExpirySettings& settings, int64_t now, std::stop_token stop);

    CBinStore& store;
    CAppComponent& component;
    std::mutex passLock;           // held for the whole of a pass
    bool alerted = false;          // the alert level was reached at the last pass; under passLock
    std::atomic<bool> running{false};
    std::unique_ptr<CThread> thread;
};
