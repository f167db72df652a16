#include "net/network_startup.h"

#include "net/dns_api.h"
#include "net/host_lookup.h"
#include "net/tls_library.h"

#include <memory>
#include <mutex>

namespace {

// Process-wide: the network is started once per process and guarded by this.
std::mutex startLock;
// Process-wide: the network is started once per process; under startLock.
std::unique_ptr<CSSPILibrary> tlsLibrary;
// Process-wide: the network is started once per process; under startLock.
std::unique_ptr<CHostLookup> hostLookup;

}  // namespace

int NetworkStartup(int withResolver)
{
    std::lock_guard<std::mutex> hold(startLock);
    if (tlsLibrary)
        return 0;
    tlsLibrary = std::make_unique<CSSPILibrary>();
    // A TLS library that cannot start leaves plain sockets working; each TLS
    // session then reports its own failure.
    tlsLibrary->Load();
    // Host names of connects and binds are resolved through this service,
    // whose workers start at once so that the first names are answered soon.
    hostLookup = std::make_unique<CHostLookup>();
    hostLookup->StartThreads();
    g_hostLookup = hostLookup.get();
    // Without it the first DNS lookup makes the resolver.
    if (withResolver)
        DNSInit(nullptr, {});
    return 0;
}

void NetworkCleanup()
{
    std::lock_guard<std::mutex> hold(startLock);
    tlsLibrary.reset();
    DNSCleanup();
    g_hostLookup = nullptr;
    hostLookup.reset();
}

int IsNetworkStarted()
{
    std::lock_guard<std::mutex> hold(startLock);
    return tlsLibrary ? 1 : 0;
}
