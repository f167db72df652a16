/*
 * Keeps one process-wide host pointer; setting it atomically returns the previous one.
 */
#include "core/app_host.h"

#include <atomic>

namespace {
std::atomic<CAppHost*> registered{nullptr};
}

CAppHost* GetAppHost()
{
    return registered.load();
}

CAppHost* SetAppHost(CAppHost* host)
{
    return registered.exchange(host);
}
