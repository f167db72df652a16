// Host names to IPv4 addresses for everything that opens a socket.
//
// One process-wide service (g_hostLookup) answers the sockets' connect and
// bind. A blocking lookup resolves on the calling thread. A non-blocking one
// never waits: it is answered from the service's cache, whose "CDNS" worker
// threads resolve the names that callers queue there (CLookupPool), and
// reports -3 until the answer is in.
#pragma once

#include "foundation/containers/hash_table.h"
#include "net/lookup_pool.h"

#include <cstdint>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <vector>
// Results of the host lookups (GetHostByName, LookupCached).
enum : int {
    kHostFound = 0,
    kHostPending = -3,    // not answered yet: ask again later with the same name
    kHostFailed = -4,     // resolution failed, or an answer cached as failed
    kHostNoAddress = -5,  // no address for the name (also for an empty name)
};

class CHostLookup : public CLookupPool {
public:
    // Resolves name to its IPv4 addresses (network order) for a worker and
    // returns the Winsock form of the resolver's error, 0 on success. probe
    // is set for the well-known host that tells a name that does not exist
    // from resolution that does not work at all.
    using AddressResolver = std::function<int(const std::string& name, int probe,
                                              std::vector<uint32_t>& addresses)>;

    static constexpr int kShardCount = 4;
    // Seconds an address, a name that does not exist, and a failure that may
    // soon pass stay cached.
    static constexpr int kAddressTimeToLive = 7200;
    static constexpr int kNoSuchNameTimeToLive = 3600;
    static constexpr int kRetrySoonTimeToLive = 60;
    // The host asked when a name is not found, and the web-mail domain whose
    // many short-lived hosts are kept a quarter of the usual time.
    static constexpr const char* kProbeHost = "example.com";
    static constexpr const char* kShortLivedDomain = "hotmail.com";

    // A service with shardCount workers (started on the first non-blocking
    // lookup, or by StartThreads) that resolve through resolver, or through
    // getaddrinfo when none is given.
    explicit CHostLookup(int shardCount = kShardCount, AddressResolver resolver = {});
    ~CHostLookup() override;

    // Fills address with AF_INET and the port (network order), then the
    // address of name. 0 found; -3 not answered yet (ask again later with the
    // same name); -4 failure; -5 no address (also for an empty name). A
    // dotted address is taken as it is in both modes; a blocking lookup
    // resolves on the calling thread, caches nothing and gives 0 or -5.
    virtual int GetHostByName(const char* name, int port, sockaddr_in* address, int blocking);

    // The registrable domain of a host (GetRegistrableDomain over this
    // service's second-level suffixes), with its arguments and results.
    int GetDomainFromHost(int length, const char* host, int size, char* out) const;

    // Bytes held: the cache's figure and the suffix set's.
    size_t GetMemorySize() override;

    // The worker's answer for one name: one of its addresses, picked at
    // random, for 7200 seconds; a failure with the time-to-live its kind
    // deserves (see the constants above).
    CLookupOutcome Answer(CLookupThread& worker, int kind, const std::string& name) override;

protected:
    // The non-blocking answer for a name that is not a dotted address:
    // copies only the address. -4 for an empty name; -3 while pending
    // (queued on the first ask, and again once the answer expired); 0 with
    // the address; -5 for a name answered without an address; -4 for any
    // other cached failure.
    virtual int LookupCached(const char* name, sockaddr_in* address);

private:
    AddressResolver resolver;
    CHashTable secondLevelDomains{1024};
};

// The process-wide service; null until the network start-up creates it.
extern CHostLookup* g_hostLookup;

// getaddrinfo for name with the service "80" and hints (null for none). The
// Winsock form of the resolver's error (0 on success) goes to error and to
// WSASetLastError; 0, or -1 when it is not 0. The caller frees the list with
// freeaddrinfo.
int ResolveAddrInfo(const char* name, const addrinfo* hints, addrinfo** list, int* error);

// The IPv4 addresses of name through getaddrinfo (TCP hints, or none for a
// probe); the Winsock error, 0 on success. The default AddressResolver.
int ResolveIPv4Addresses(const std::string& name, int probe, std::vector<uint32_t>& addresses);

// The machine's host name in a new zero-filled heap buffer of 2048 bytes
// (empty when gethostname fails); the caller frees it. Always 0.
int GetLocalHostName(char** text);
