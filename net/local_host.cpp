/*
 * Each function asks the C library and the host lookup anew and keeps nothing between calls. The
 * address lookup starts from the name that the name lookup yields.
 */
#include "net/local_host.h"

#include "foundation/text/binstr.h"
#include "net/host_lookup.h"
#include "net/net_result.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netdb.h>
#include <sys/socket.h>

int GetLocalFQDN(CStr& text)
{
    // Emptied first, so that without a host name the result has length 0, which GetLocalIPAddress
    // takes as failure.
    text.Set(0, nullptr);
    char* hostName = nullptr;
    GetLocalHostName(&hostName);
    if (!hostName)
        return 0;
    // The canonical name of the host name, as the resolver configuration
    // (hosts file, domain) gives it, is the fully qualified name.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // An empty host name skips the query; a failed query or a missing canonical name falls back to
    // the plain host name.
    if (*hostName && getaddrinfo(hostName, nullptr, &hints, &list) == 0 && list &&
        list->ai_canonname && *list->ai_canonname) {
        text.Set(static_cast<int32_t>(strlen(list->ai_canonname)), list->ai_canonname);
    } else {
        text.Set(static_cast<int32_t>(strlen(hostName)), hostName);
    }
    if (list)
        freeaddrinfo(list);
    std::free(hostName);
    return 0;
}

int GetLocalIPAddress(CStr& text)
{
    CStr name;
    GetLocalFQDN(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // On failure text keeps what the caller had in it.
    if (name.length == 0 || ResolveAddrInfo(name.data, &hints, &list, nullptr) != 0 || !list)
        return kNetFailed;
    char dotted[INET_ADDRSTRLEN];
    // The cast relies on the AF_INET hint above.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, dotted,
              sizeof dotted);
    freeaddrinfo(list);
    text.Set(static_cast<int32_t>(strlen(dotted)), dotted);
    return 0;
}

int GetUserDomain(char** text)
{
    // The string getenv returns belongs to the environment, so the caller gets a copy it can free.
    const char* domain = std::getenv("USERDOMAIN");
    *text = domain ? strdup(domain) : nullptr;
    return 0;
}
