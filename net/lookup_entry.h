// One cached name of a lookup shard, and the outcome a worker brings back
// for it. Entries live inside their shard and are read and changed only
// under the shard's lock; callers get copies.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct CLookupEntry {
    std::string name;      // the key, lower-cased
    uint64_t hash = 0;     // SeededHash of name
    std::string value;     // the resolver's result text
    uint32_t address = 0;  // the host lookup's IPv4 address, network order
    int answered = 0;      // a worker has recorded an outcome
    time_t expiry = 0;     // seconds since 1970 after which the outcome is stale
    int result = 0;        // 0 answer; anything else a cached failure
    int retries = 0;       // "try again" outcomes since the entry became pending
    int kind = 0;          // what was asked for (the pool's own numbering)
};

// What a worker found for one entry, recorded under the shard's lock.
struct CLookupOutcome {
    int result = 0;       // becomes the entry's result code
    int timeToLive = 60;  // seconds the outcome stays valid
    int tryAgain = 0;     // ask again on a later walk (up to the retry limit)
    std::string text;     // becomes the entry's value
    uint32_t address = 0; // becomes the entry's address
};

// One name a worker asks its pool to answer, with the kind it was asked for.
struct CLookupQuestion {
    int kind = 0;
    std::string name;
};
