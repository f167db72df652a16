#include "host/login_throttle.h"

#include <algorithm>

int CLoginThrottle::IsLocked(const char* address)
{
    auto found = entries.find(address ? address : "");
    return found != entries.end() && clock() < found->second.lockedUntil ? 1 : 0;
}

void CLoginThrottle::RecordFailure(const char* address)
{
    int64_t now = clock();
    std::string key(address ? address : "");
    if (entries.find(key) == entries.end() && entries.size() >= kMaxAddresses)
        Prune(now);
    Entry& entry = entries[key];
    if (now - entry.windowStart >= kWindowSeconds) {
        entry.windowStart = now;
        entry.failures = 0;
    }
    if (++entry.failures >= kMaxFailures) {
        entry.lockedUntil = now + kLockSeconds;
        entry.failures = 0;
        entry.windowStart = now;
    }
}

void CLoginThrottle::RecordSuccess(const char* address)
{
    entries.erase(address ? address : "");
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
        if (aLocked != bLocked)
            return bLocked;
        return a.second.windowStart < b.second.windowStart;
    });
    entries.erase(oldest);
}
