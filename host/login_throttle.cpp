/*
 * Turns each client address into a key and keeps one entry per key, holding a failure window and a
 * lock. RecordFailure fills the entry, IsLocked only reads it, and RecordSuccess drops it, lock
 * included. Windows and locks end by comparison with the clock, so no timer runs, and expired
 * entries stay until Prune needs their room.
 */
#include "host/login_throttle.h"

#include "net/ip_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

std::string CLoginThrottle::AddressKey(const char* address)
{
    if (!address)
        return "";
    if (IsLoopbackIPText(address))
        return "127.0.0.0/8";
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char v4[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4) ? v4 : address;
    }
    memset(v6.s6_addr + 8, 0, 8);
    char network[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &v6, network, sizeof network))
        return address;
    return std::string(network) + "/64";
}

int CLoginThrottle::IsLocked(const char* address)
{
    auto found = entries.find(AddressKey(address));
    return found != entries.end() && clock() < found->second.lockedUntil ? 1 : 0;
}

int CLoginThrottle::RecordFailure(const char* address)
{
    int64_t now = clock();
    std::string key = AddressKey(address);
    if (entries.find(key) == entries.end() && entries.size() >= kMaxAddresses)
        Prune(now);
    Entry& entry = entries[key];
    // A new entry starts with windowStart 0, so under the system clock its first failure opens the
    // window here.
    if (now - entry.windowStart >= kWindowSeconds) {
        entry.windowStart = now;
        entry.failures = 0;
    }
    // Failures at seconds 100, 110, 120, 130 and 140 lock the address until 440. The count
    // restarts at 0, so another lock takes five more.
    if (++entry.failures >= kMaxFailures) {
        entry.lockedUntil = now + kLockSeconds;
        entry.failures = 0;
        entry.windowStart = now;
        return 1;
    }
    return 0;
}

void CLoginThrottle::RecordSuccess(const char* address)
{
    entries.erase(AddressKey(address));
}

void CLoginThrottle::Prune(int64_t now)
{
    for (auto it = entries.begin(); it != entries.end();) {
        bool stale = now >= it->second.lockedUntil && now - it->second.windowStart >= kWindowSeconds;
        it = stale ? entries.erase(it) : std::next(it);
    }
    if (entries.size() < kMaxAddresses)
        return;
    // Every address is busy: the one whose window began first goes, locked
    // addresses last.
    auto oldest = std::min_element(entries.begin(), entries.end(), [now](const auto& a, const auto& b) {
        bool aLocked = now < a.second.lockedUntil;
        bool bLocked = now < b.second.lockedUntil;
        // Of a locked and an unlocked entry the unlocked one sorts lower, so min_element picks it
        // first.
        if (aLocked != bLocked)
            return bLocked;
        return a.second.windowStart < b.second.windowStart;
    });
    entries.erase(oldest);
}
