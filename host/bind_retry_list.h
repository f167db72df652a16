// The listening servers that failed to bind, retried from the main loop's
// idle work at growing intervals until each one starts.
#pragma once

#include "foundation/containers/extendible_list.h"

#include <cstdint>
#include <ctime>
#include <functional>

class CMultiplexedServer;

class CBindRetryList {
public:
    // Tries a server once; 1 when it counts as started.
    using StartFunction = std::function<int(CMultiplexedServer* server)>;

    // Appends the server unless it is there already (not owned; it must
    // outlive its place here).
    void Add(CMultiplexedServer* server);
    // A retry pass when more seconds than the interval (30 at first) have
    // passed since the last one: start is tried on every server its owner
    // still wants listening (listenWanted), the others leave untried; one
    // that starts leaves the list, each that does not adds 5 seconds to the
    // interval, which never shrinks. The pass is then dated now.
    void RetryWhenDue(time_t now, const StartFunction& start);

    int32_t GetCount() const { return servers.count; }
    int32_t GetInterval() const { return interval; }
    // Dates the last pass (0 at first, so that the first idle pass retries).
    void SetLastRetry(time_t when) { lastRetry = when; }

private:
    CExtendibleList<CMultiplexedServer> servers;
    time_t lastRetry = 0;
    int32_t interval = 30;
};
