// Failed administrator logins counted per client address: after too many
// failures within a window, the address is refused for a while without its
// credentials being looked at, so that a password cannot be guessed at the
// speed of the network. Used by the main loop thread only.
#pragma once

#include "foundation/clock_source.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class CLoginThrottle {
public:
    static constexpr int32_t kMaxFailures = 5;
    static constexpr int32_t kWindowSeconds = 60;
    static constexpr int32_t kLockSeconds = 300;
    // Addresses remembered at most; the stalest make room.
    static constexpr size_t kMaxAddresses = 4096;

    explicit CLoginThrottle(ClockSource clock = SystemSeconds) : clock(clock) {}

    // 1 while address is locked out.
    int IsLocked(const char* address);
    // Counts a failed login; locks the address at the last one allowed.
    void RecordFailure(const char* address);
    // A good login forgets the address's failures.
    void RecordSuccess(const char* address);

    ClockSource clock;

private:
    struct Entry {
        int64_t windowStart = 0;
        int32_t failures = 0;
        int64_t lockedUntil = 0;
    };
    void Prune(int64_t now);

    std::unordered_map<std::string, Entry> entries;
};
