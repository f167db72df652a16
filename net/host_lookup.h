// Host names to IPv4 addresses for everything that opens a socket.
//
// One process-wide service (g_hostLookup) answers the sockets' connect and
// bind. A blocking lookup resolves on the calling thread; a non-blocking one
// is answered from the lookup service's cache, which for now resolves on the
// calling thread as well and keeps nothing: the cache with its worker
// threads takes over LookupCached without changing the callers.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

class CHostLookup {
public:
    CHostLookup() = default;
    CHostLookup(const CHostLookup&) = delete;
    CHostLookup& operator=(const CHostLookup&) = delete;
    virtual ~CHostLookup() = default;

    // Fills address with AF_INET and the port (network order), then the
    // address of name. 0 found; -3 not answered yet (ask again later); -4
    // failure; -5 no address (also for an empty name). A dotted address is
    // taken as it is in both modes.
    virtual int GetHostByName(const char* name, int port, sockaddr_in* address, int blocking);

protected:
    // The non-blocking answer for a name that is not a dotted address:
    // copies only the address. 0, -3, -4 or -5 as GetHostByName.
    virtual int LookupCached(const char* name, sockaddr_in* address);
};

// The process-wide service; null until the network start-up creates it.
extern CHostLookup* g_hostLookup;

// getaddrinfo for name with the service "80" and hints (null for none). The
// Winsock form of the resolver's error (0 on success) goes to error and to
// WSASetLastError; 0, or -1 when it is not 0. The caller frees the list with
// freeaddrinfo.
int ResolveAddrInfo(const char* name, const addrinfo* hints, addrinfo** list, int* error);

// The machine's host name in a new zero-filled heap buffer of 2048 bytes
// (empty when gethostname fails); the caller frees it. Always 0.
int GetLocalHostName(char** text);
