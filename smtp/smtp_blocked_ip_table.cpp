#include "smtp/smtp_blocked_ip_table.h"

#include <algorithm>
#include <cctype>

namespace {

std::string KeyOf(const char* address)
{
    std::string key = address ? address : "";
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

}  // namespace

bool CBlockedIPTable::IsBlocked(const char* address, time_t now)
{
    auto found = blocked.find(KeyOf(address));
    if (found == blocked.end())
        return false;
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
