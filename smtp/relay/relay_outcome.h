// Where a message goes when the relay's session has finished with it:
// delivered to the Sent store (or deleted), back to the Retry store, or
// failed: the error text, the delivery-failure report, then the Error
// store (or deleted). The relay owns one and hands it every finished
// message; it counts into the relay's statistics through a sink. It is the
// relay's store owner: the store administration reaches the Error and Sent
// stores through it.
#pragma once

#include "foundation/time/clock_source.h"
#include "mailcore/stores/store_owner.h"
#include "smtp/relay/delivery_report.h"
#include "smtp/relay/relay_results.h"

#include <cstdint>

class CEmailStore;
class CDeferredFileWork;
class CLog;
class CStoreEmail;

// The relay's counters, in the order the relay registers them.
enum RelayCounter : int32_t { kRelayEmailSent, kRelayEmailError, kRelayEmailSentKBytes, kRelayCounterCount };

class CRelayCounterSink {
public:
    virtual ~CRelayCounterSink() = default;
    // Adds amount to the counter.
    virtual void Count(RelayCounter which, int64_t amount) = 0;
};

// The stores a message passes through (borrowed; any may be null), and what
// hands the folder syncs and file deletes of moves between them to threads
// off the main loop (borrowed; null: they run at once, on the caller's
// thread).
struct RelayStores {
    CEmailStore* queue = nullptr;
    CEmailStore* out = nullptr;
    CEmailStore* retry = nullptr;
    CEmailStore* error = nullptr;
    CEmailStore* sent = nullptr;
    CDeferredFileWork* fileWork = nullptr;
};

class CRelayOutcome : public CStoreOwner {
public:
    RelayStores stores;
    CDeliveryReport report;
    int storeSent = 0;           // keep delivered messages (storesent)
    int32_t storeSentSystem = 0; // system-message types kept in Sent (bit t for type t)
    int storeErrors = 1;         // keep failed messages (storeerrors)
    int32_t storeErrorSystem = 0;
    int mxFailRetry = 1;
    int32_t maxRetry = 3;
    CLog* log = nullptr;                   // the relay's component log; may be null
    CRelayCounterSink* counters = nullptr; // may be null
    ClockSource clock = SystemSeconds;

    // The end of a session (message in the Out store): DecideFinish, then
    // OnSent, QueueRetry or FailMessage. The outcome.
    RelayFinish Finish(CStoreEmail& message);

    void OnSent(CStoreEmail& message);
    void QueueRetry(CStoreEmail& message);
    // SetDeliveryErrorText, the report, then StoreError. A failure that no
    // report tells anyone of is logged with its error text.
    void FailMessage(CStoreEmail& message);
    // Keeps the failed message in the Error store when maxretryaction,
    // storeerrors and its system type allow, else deletes it from Out. 1
    // when it was kept.
    int StoreError(CStoreEmail& message, const char* systemType);

    // The stores the administration's store verbs reach through the relay:
    // the Error store (0) and the Sent store (1), null while not set.
    int32_t GetExposedStoreCount() override { return 2; }
    CEmailStore* GetExposedStore(int32_t index) override;

private:
    // Moves message from Out to target (a full or failing store: deleted,
    // with a Critical line naming storeName); 1 when moved.
    int MoveOrDelete(CStoreEmail& message, CEmailStore& target, const char* storeName);
    void Count(RelayCounter which, int64_t amount);
};
