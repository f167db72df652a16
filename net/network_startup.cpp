#include "net/network_startup.h"

#include "net/tls_library.h"

#include <memory>
#include <mutex>

namespace {

std::mutex startLock;
std::unique_ptr<CSSPILibrary> tlsLibrary;

}  // namespace

int NetworkStartup(int /*withResolver*/)
{
    std::lock_guard<std::mutex> hold(startLock);
    if (tlsLibrary)
        return 0;
    tlsLibrary = std::make_unique<CSSPILibrary>();
    // A TLS library that cannot start leaves plain sockets working; each TLS
    // session then reports its own failure.
    tlsLibrary->Load();
    return 0;
}

void NetworkCleanup()
{
    std::lock_guard<std::mutex> hold(startLock);
    tlsLibrary.reset();
}

int IsNetworkStarted()
{
    std::lock_guard<std::mutex> hold(startLock);
    return tlsLibrary ? 1 : 0;
}
