/*
 * Counts failed logins per address in a map that is kept to a maximum size. Add finds or makes the
 * address's entry, restarts its window when that has run out, and returns the new count; MakeRoom
 * runs only before a new address goes in.
 */
#include "smtp/smtp_auth_failure_table.h"

#include "foundation/text/ascii_case.h"

#include <algorithm>

int32_t CAuthFailureTable::Add(const char* address, time_t now)
{
    std::string key = AsciiLowerCopy(address ? address : "");
    auto found = counts.find(key);
    if (found == counts.end()) {
        MakeRoom(now);
        found = counts.emplace(std::move(key), Failures{0, now}).first;
    }
    Failures& failures = found->second;
    // A window begun at 1000 still counts a failure at 4600; one at 4601 starts a new window with
    // count 1.
    if (failures.since + kWindowSeconds < now)
        failures = Failures{0, now};
    return ++failures.count;
}

void CAuthFailureTable::MakeRoom(time_t now)
{
    if (counts.size() < static_cast<size_t>(maxAddresses))
        return;
    std::erase_if(counts, [now](const auto& entry) { return entry.second.since + kWindowSeconds < now; });
    // The limit is at least 1, so the map is not empty here and oldest is a real entry.
    while (counts.size() >= static_cast<size_t>(maxAddresses)) {
        const auto oldest = std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second.since < b.second.since;
        });
        counts.erase(oldest);
    }
}

int64_t CAuthFailureTable::GetMemorySize() const
{
    int64_t bytes = sizeof *this;
    for (const auto& [address, failures] : counts)
        bytes += static_cast<int64_t>(sizeof failures + address.capacity() + 32);
    return bytes;
}
