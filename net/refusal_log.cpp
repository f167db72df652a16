/*
 * Limits log lines per address with a map of last logged times, pruned when a new address meets a
 * full map.
 */
#include "net/refusal_log.h"

#include <algorithm>
#include <vector>

bool CRefusalLog::ShouldLog(const std::string& address, time_t now)
{
    auto found = lastLogged.find(address);
    if (found != lastLogged.end()) {
        // Logged at 1000, an address is silent at 1059 and logged at 1060. A clock set back also
        // logs and restarts the minute.
        if (now - found->second < kQuietSeconds && now >= found->second)
            return false;
        found->second = now;
        return true;
    }
    if (lastLogged.size() >= kMaxAddresses)
        Prune(now);
    lastLogged.emplace(address, now);
    return true;
}

void CRefusalLog::Prune(time_t now)
{
    std::erase_if(lastLogged, [now](const auto& entry) { return now - entry.second >= kQuietSeconds; });
    if (lastLogged.size() < kMaxAddresses)
        return;
    std::vector<time_t> times;
    times.reserve(lastLogged.size());
    for (const auto& entry : lastLogged)
        times.push_back(entry.second);
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    time_t cut = *middle;
    // With 4096 entries at least 2049 go; equal times fall together.
    std::erase_if(lastLogged, [cut](const auto& entry) { return entry.second <= cut; });
}
