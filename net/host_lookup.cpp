/*
 * Turns host names into IPv4 addresses, either at once on the caller's thread or through a pool of
 * caching lookup threads. A cached lookup picks the shard for the name and reports pending until
 * an answer is there, so the caller has to ask again. Answer produces the cached results through
 * the resolver and decides how long each one is kept. The free functions below wrap the system
 * resolver and translate its errors to Winsock codes.
 */
#include "net/host_lookup.h"

#include "foundation/text/domain_names.h"
#include "net/ip_text.h"
#include "net/net_result.h"
#include "net/winsock_error.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Process-wide: the service that sockets' connects reach without an owner; set by NetworkStartup.
CHostLookup* g_hostLookup = nullptr;

namespace {

constexpr time_t kHostPurgeAfter = 172800;  // two days past expiry

// Asking for one socket type keeps getaddrinfo from listing the same address once per type.
addrinfo TcpHints()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

}  // namespace

// An empty addressResolver selects the system resolver; a given one replaces it for cached
// lookups, while blocking calls of GetHostByName still use the system's.
CHostLookup::CHostLookup(int shardCount, AddressResolver addressResolver)
    : CLookupPool(shardCount, "CDNS", kHostPurgeAfter, 0),
      resolver(addressResolver ? std::move(addressResolver) : AddressResolver(ResolveIPv4Addresses))
{
    FillSecondLevelDomains(secondLevelDomains);
}

CHostLookup::~CHostLookup()
{
    // The threads are stopped while resolver and the overridden Answer still exist, since both are
    // gone once this destructor is done.
    StopThreads();
}

// Tries the cheapest way first: a numeric address needs no lookup, a blocking call resolves here
// without the cache, and all else goes to LookupCached. Family and port are filled in even when no
// address is found.
int CHostLookup::GetHostByName(const char* name, int port, sockaddr_in* address, int blocking)
{
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    if (!name || !*name)
        return kHostNoAddress;
    uint32_t value = 0;
    if (ParseIPAddress(name, &value)) {
        address->sin_addr.s_addr = value;
        return kHostFound;
    }
    if (blocking) {
        std::vector<uint32_t> addresses;
        if (ResolveIPv4Addresses(name, 0, addresses) != 0 || addresses.empty())
            return kHostNoAddress;
        address->sin_addr.s_addr = addresses.front();
        return kHostFound;
    }
    return LookupCached(name, address);
}

int CHostLookup::LookupCached(const char* name, sockaddr_in* address)
{
    if (!name || !*name)
        return kHostFailed;
    const CLookupName key(name);
    CLookupThread* shard = ShardFor(key);
    if (!shard)
        return kHostFailed;
    int result = 0;
    uint32_t value = 0;
    // Pending is no failure: the address is left untouched and the same call is to be made again
    // later.
    if (shard->LookupAddress(0, key, &result, &value) != kLookupAnswered)
        return kHostPending;
    if (result == 0) {
        address->sin_addr.s_addr = value;
        return kHostFound;
    }
    return result == kNetNoHost ? kHostNoAddress : kHostFailed;
}

int CHostLookup::GetDomainFromHost(int length, const char* host, int size, char* out) const
{
    return GetRegistrableDomain(secondLevelDomains, length, host, size, out);
}

size_t CHostLookup::GetMemorySize()
{
    return CLookupPool::GetMemorySize() + static_cast<size_t>(secondLevelDomains.MemoryUsed());
}

// Resolves one name for the cache. Trouble with the resolver itself gets a short life so that it
// is retried soon, while an error tied to the name is kept longer.
CLookupOutcome CHostLookup::Answer(CLookupThread& /*worker*/, int /*kind*/, const std::string& name)
{
    std::vector<uint32_t> addresses;
    int error = resolver(name, 0, addresses);
    // A lookup that succeeds without any IPv4 address counts as a missing host, which also keeps
    // the modulo below from dividing by zero.
    if (error == 0 && addresses.empty())
        error = kNetNoHost;
    CLookupOutcome outcome;
    if (error == 0) {
        // A random pick spreads the load over a host's addresses; the chosen one then serves until
        // the entry expires.
        outcome.address = addresses[static_cast<size_t>(std::rand()) % addresses.size()];
        outcome.timeToLive = kAddressTimeToLive;
    } else if (error == WSAENETDOWN || error == WSANOTINITIALISED || error == WSATRY_AGAIN) {
        outcome.result = kHostFailed;
        outcome.timeToLive = kRetrySoonTimeToLive;
    } else if (error == WSAHOST_NOT_FOUND) {
        // Only a name that is missing while a well-known one still resolves
        // is cached as missing for long; any failure of the probe means
        // resolution itself is down, so the name is asked again soon.
        std::vector<uint32_t> probeAddresses;
        if (resolver(kProbeHost, 1, probeAddresses) != 0) {
            outcome.result = kHostFailed;
            outcome.timeToLive = kRetrySoonTimeToLive;
        } else {
            outcome.result = error;
            outcome.timeToLive = kNoSuchNameTimeToLive;
        }
    } else {
        outcome.result = error;
        outcome.timeToLive = kNoSuchNameTimeToLive;
    }
    // Applies to failures as well as addresses, and matches the text anywhere in the name.
    if (name.find(kShortLivedDomain) != std::string::npos)
        outcome.timeToLive /= 4;
    return outcome;
}

// On success the caller owns *list and must release it with freeaddrinfo. The service "80" only
// fills in the port of the entries; error may be null.
int ResolveAddrInfo(const char* name, const addrinfo* hints, addrinfo** list, int* error)
{
    *list = nullptr;
    int code = WinsockErrorFromResolver(getaddrinfo(name, "80", hints, list));
    WSASetLastError(code);
    if (error)
        *error = code;
    return code == 0 ? kNetOk : kNetFailed;
}

// Appends to addresses and may return 0 without adding any, so callers check for an empty list
// too. A probe passes no hints and so accepts any kind of address as proof that resolution works.
int ResolveIPv4Addresses(const std::string& name, int probe, std::vector<uint32_t>& addresses)
{
    const addrinfo hints = TcpHints();
    addrinfo* list = nullptr;
    int error = 0;
    if (ResolveAddrInfo(name.c_str(), probe ? nullptr : &hints, &list, &error) != 0)
        return error;
    // Without hints the list can hold IPv6 entries, which must not be read as sockaddr_in.
    for (addrinfo* entry = list; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET && entry->ai_addr)
            addresses.push_back(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return 0;
}

// The caller owns *text and releases it with free. It is empty when the name cannot be read and
// null when memory runs out; the return value is 0 in each case.
int GetLocalHostName(char** text)
{
    constexpr size_t kSize = 2048;
    char* buffer = static_cast<char*>(std::calloc(kSize, 1));
    // The last byte of the zeroed buffer is held back, so even a cut-off name stays terminated.
    if (buffer && gethostname(buffer, kSize - 1) != 0)
        buffer[0] = 0;
    *text = buffer;
    return 0;
}
