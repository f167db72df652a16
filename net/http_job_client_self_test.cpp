/*
 * Puts a job client through idle main-loop passes and turns what it sees into a single result. The
 * entry function sets up and tears down the network and the client, and the helper runs the loop.
 * A failure noted on the way is kept to the end, so the report is still written.
 */
#include "net/http_job_client_self_test.h"

#include "net/http_job_client.h"
#include "net/net_result.h"
#include "net/network_startup.h"
#include "net/socket_set.h"

#include <memory>

namespace {

// Runs the passes; 0 when every one stayed idle.
int RunIdlePasses(CHTTPJobClient& client)
{
    int failed = 0;
    CSocketSet set;
    for (int32_t pass = 0; pass < kHTTPSelfTestPasses; ++pass) {
        if (pass % 1000 == 0)
            client.QueueJob(std::make_unique<CHTTPJob>(nullptr, "http://127.0.0.1:1/selftest", "selftest", nullptr));
        // Clearing comes before PrepareSelect and Poll, so neither of them sees the job queued
        // above.
        client.jobs.ClearPending();
        client.PrepareSelect(&set);
        set.Select(0);
        if (client.Poll(&set) != 0 || client.activeCount != 0)
            failed = 1;
    }
    return failed;
}

}  // namespace

int HTTPJobClientSelfTest(CStr& report)
{
    const bool started = IsNetworkStarted() != 0;
    if (!started && NetworkStartup(0) != 0)
        return kNetFailed;
    int failed = 0;
    {
        // The inner block destroys the client before NetworkCleanup runs.
        CHTTPJobClient client(kHTTPSelfTestClientName);
        client.SetConnectionCount(kHTTPSelfTestConnections);
        client.SetMaxBps(CHTTPJobClient::kDefaultKbps, CHTTPJobClient::kDefaultKbps);
        failed = RunIdlePasses(client);
        failed |= client.jobs.HasWork() || client.jobs.history.head != nullptr;
        client.jobs.WriteXML(&report, false);
    }
    if (!started)
        NetworkCleanup();
    return failed ? kNetFailed : kNetOk;
}
