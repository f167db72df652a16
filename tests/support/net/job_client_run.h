// Running an HTTP job client in a test as the main loop runs it: passes of
// select and poll until its jobs are done, bounded in time.
#pragma once

#include "net/http_job_client.h"
#include "net/socket_set.h"

#include <chrono>

// Runs client's passes until no job is left or limitMs passed; whether none
// is left.
inline bool RunJobClient(CHTTPJobClient& client, int limitMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
    }
    return !client.jobs.HasWork();
}
