/*
 * Maps each blocked address to the time of its block and compares that time with now when asked.
 * Entries leave when looked up too late, or in the purge that follows each new block.
 */
#include "smtp/smtp_blocked_ip_table.h"
#include "foundation/text/ascii_case.h"

#include <algorithm>

namespace {

std::string KeyOf(const char* address)
{
    return AsciiLowerCopy(address ? address : "");
}

}  // namespace

bool CBlockedIPTable::IsBlocked(const char* address, time_t now)
{
    auto found = blocked.find(KeyOf(address));
    if (found == blocked.end())
        return false;
    // A block made at 1000 holds through 4600 and is gone at 4601; Purge draws the same line.
    if (found->second + kBlockSeconds >= now)
        return true;
    blocked.erase(found);
    return false;
}

void CBlockedIPTable::Block(const char* address, time_t now)
{
    blocked[KeyOf(address)] = now;
    Purge(now);
}

void CBlockedIPTable::Purge(time_t now)
{
    std::erase_if(blocked, [now](const auto& entry) { return entry.second + kBlockSeconds < now; });
}

int64_t CBlockedIPTable::GetMemorySize() const
{
    int64_t bytes = sizeof *this;
    for (const auto& [address, since] : blocked)
        bytes += static_cast<int64_t>(sizeof since + address.capacity() + 32);
    return bytes;
}
