// Which refused clients to log: each address at most once a minute, so that
// a flood of connections from one address costs one log line a minute, and
// many addresses cannot grow the record without bound.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <unordered_map>

class CRefusalLog {
public:
    static constexpr time_t kQuietSeconds = 60;
    // Addresses remembered at most; past it the oldest are forgotten, and
    // an address not remembered is logged again.
    static constexpr size_t kMaxAddresses = 4096;

    // Whether a refusal of address at now is to be logged: its first, or
    // the first a minute or more after the last one logged.
    bool ShouldLog(const std::string& address, time_t now);

private:
    // Forgets the addresses last logged a minute or more before now, then
    // (while still full) those logged earliest.
    void Prune(time_t now);

    std::unordered_map<std::string, time_t> lastLogged;
};
