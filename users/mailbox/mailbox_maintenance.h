// The "EmailBoxMaintenance" worker of a mail root: after its first delay
// (5 minutes) it compacts the root's mailboxes that need it, then waits 10
// minutes (less on a stop request) before the next pass.
#pragma once

#include "platform/thread.h"

#include <cstdint>

class CMailRoot;

class CMailboxMaintenance : public CThread {
public:
    static constexpr int32_t kFirstPassMs = 300000;
    static constexpr int32_t kPassIntervalMs = 600000;

    // root is not owned and outlives the thread.
    explicit CMailboxMaintenance(CMailRoot& root);
    ~CMailboxMaintenance() override;
    // One pass: CompactAll on the root, then the interval's wait. 1 to go on.
    int Step() override;

private:
    CMailRoot& root;
};
