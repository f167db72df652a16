// What a multiplexer keeps on each of its connections: whether it is in the
// lists of connections to visit, timed and idle, the handle it watches, and
// the service pass that last visited it.
#pragma once

#include <cstdint>
#include <ctime>

struct CMultiplexerEntry {
    int queued = 0;             // in the owner's list of connections to visit
    int urgent = 0;             // that visit must not wait for the sockets
    int timed = 0;              // has an entry in the owner's time-out list
    time_t timedAt = 0;         // while timed: the deadline of its live entry (others are stale)
    int counted = 0;            // counted in the owner's active count
    int pooled = 0;             // in the owner's list of idle connections
    int watchedHandle = -1;     // the handle watched in the owner's set
    uint64_t serviceRound = 0;  // the owner's last service pass that visited it
};
