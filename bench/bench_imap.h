// What the IMAP benchmarks share: a manager that takes every fetched
// message and counts job errors, a client set up without rate limits, and
// the loop that runs its jobs to their end.
#pragma once

#include "net/socket_set.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"

#include <chrono>
#include <cstdio>

class BenchIMAPManager : public CEmailProtClientManager {
public:
    int taken = 0;
    int errors = 0;

    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return nullptr; }
    int OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*) override
    {
        return 0;
    }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>&, const char*,
                  const char*) override
    {
        ++taken;
        return 0;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char*, CEmlJob* job) override
    {
        if (++errors == 1)
            std::fprintf(stderr, "job error %d: %s\n", job ? job->error : 0,
                         job && job->errorText.data ? job->errorText.data : "");
    }
    void OnStepDone(const char*, const char*, CEmlJob*) override {}
};

// The client's rates unbounded (the defaults are for sharing a server's line).
inline void UnboundedRates(CIMAPClient& client)
{
    client.sendLimitKbps = 1 << 20;
    client.receiveLimitKbps = 1 << 20;
}

// Polls client until it has no job left, five minutes at most; whether it
// ran out of jobs. One socket set for the whole run, as the main loop keeps
// one (a set per pass makes every pass watch every socket anew).
inline bool RunIMAPJobs(CIMAPClient& client)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    CSocketSet set;
    while (client.jobs.HasWork() && std::chrono::steady_clock::now() < end) {
        client.PrepareSelect(&set);
        set.Wait(50);
        client.Poll(&set);
    }
    return !client.jobs.HasWork();
}
