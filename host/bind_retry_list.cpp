#include "host/bind_retry_list.h"

#include "net/multiplexed_server.h"

namespace {

constexpr int32_t kRetryStepSeconds = 5;

}  // namespace

void CBindRetryList::Add(CMultiplexedServer* server)
{
    for (int32_t i = 0; i < servers.count; ++i)
        if (servers.GetAt(i) == server)
            return;
    servers.SetAt(-1, server);
}

void CBindRetryList::RetryWhenDue(time_t now, const StartFunction& start)
{
    if (now - lastRetry <= interval)
        return;
    for (int32_t i = 0; i < servers.count;) {
        // A server stopped since (its component switched off or ended)
        // leaves untried: nothing may start a listener that is off.
        if (!servers.GetAt(i)->listenWanted || start(servers.GetAt(i))) {
            servers.RemoveAt(i);
        } else {
            interval += kRetryStepSeconds;
            ++i;
        }
    }
    lastRetry = now;
}
