#include "host/bind_retry_list.h"

namespace {

constexpr int32_t kRetryStepSeconds = 5;

}  // namespace

void CBindRetryList::Add(CMultiplexedServer* server)
{
    servers.SetAt(-1, server);
}

void CBindRetryList::RetryWhenDue(time_t now, const StartFunction& start)
{
    if (now - lastRetry <= interval)
        return;
    for (int32_t i = 0; i < servers.count;) {
        if (start(servers.GetAt(i))) {
            servers.RemoveAt(i);
        } else {
            interval += kRetryStepSeconds;
            ++i;
        }
    }
    lastRetry = now;
}
