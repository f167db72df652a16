// The client addresses the SMTP server has blocked for an hour: too many
// refused senders, failed logins or address probes. Main loop thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

class CBlockedIPTable {
public:
    static constexpr time_t kBlockSeconds = 3600;

    // Whether address was blocked no more than an hour before now; an
    // older entry is forgotten on the way.
    bool IsBlocked(const char* address, time_t now);
    // Blocks address from now on (again when it was), then forgets every
    // block older than an hour.
    void Block(const char* address, time_t now);
    // Forgets the blocks older than an hour.
    void Purge(time_t now);
    size_t Count() const { return blocked.size(); }
    int64_t GetMemorySize() const;

private:
    // Address texts in lower case, to the time of their block.
    std::unordered_map<std::string, time_t> blocked;
};
