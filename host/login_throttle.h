// Failed administrator logins counted per client address: after too many
// failures within a window, the address is refused for a while without its
// credentials being looked at, so that a password cannot be guessed at the
// speed of the network. Addresses one party can use at will count as one:
// all of 127.0.0.0/8, and an IPv6 address by its /64 network.
// Used by the main loop thread only.
#pragma once

#include "foundation/time/clock_source.h"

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
    // Counts a failed login; locks the address at the last one allowed and
    // then returns 1, else 0.
    int RecordFailure(const char* address);
    // A good login forgets the address's failures.
    void RecordSuccess(const char* address);

    ClockSource clock;

    // The key an address is counted under: "127.0.0.0/8" for loopback, the
    // /64 network ("2001:db8:1:2::/64") for IPv6, an IPv4-mapped address as
    // IPv4, any other text as it stands.
    static std::string AddressKey(const char* address);

private:
    struct Entry {
        int64_t windowStart = 0;
        int32_t failures = 0;
        int64_t lockedUntil = 0;
    };
    void Prune(int64_t now);

    std::unordered_map<std::string, Entry> entries;
};
