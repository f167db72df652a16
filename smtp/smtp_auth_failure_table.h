// The failed logins the SMTP server counts per client address across its
// sessions, each address's count over the hour that began with its first
// failure (as long as a block lasts), so that guesses spread over many
// connections reach the failed-login limit as those of one would. Holds at
// most a set number of addresses: past it the oldest count is forgotten.
// Main loop thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

class CAuthFailureTable {
public:
    static constexpr time_t kWindowSeconds = 3600;
    static constexpr int32_t kDefaultMaxAddresses = 100000;

    // One more failure of address at now: the address's failures in its
    // window, this one counted. A window older than an hour starts again.
    int32_t Add(const char* address, time_t now);
    // The most addresses counted at once (at least 1).
    void SetMaxAddresses(int32_t count) { maxAddresses = count > 0 ? count : 1; }
    size_t Count() const { return counts.size(); }
    int64_t GetMemorySize() const;

private:
    struct Failures {
        int32_t count = 0;
        time_t since = 0;  // the first failure of the window
    };

    // Room for one more address: the windows older than an hour go, then
    // while still full the oldest.
    void MakeRoom(time_t now);

    // Address texts in lower case.
    std::unordered_map<std::string, Failures> counts;
    int32_t maxAddresses = kDefaultMaxAddresses;
};
