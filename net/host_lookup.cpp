#include "net/host_lookup.h"

#include "net/ip_text.h"
#include "net/winsock_error.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

CHostLookup* g_hostLookup = nullptr;

namespace {

constexpr int kFound = 0;
constexpr int kFailed = -4;
constexpr int kNoAddress = -5;

// The first IPv4 address of name; kFound, kFailed or kNoAddress.
int ResolveFirst(const char* name, in_addr* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int error = 0;
    if (ResolveAddrInfo(name, &hints, &list, &error) != 0)
        return error == WSAHOST_NOT_FOUND ? kNoAddress : kFailed;
    int rc = kNoAddress;
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            *address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
            rc = kFound;
            break;
        }
    }
    freeaddrinfo(list);
    return rc;
}

}  // namespace

int CHostLookup::GetHostByName(const char* name, int port, sockaddr_in* address, int blocking)
{
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    if (!name || !*name)
        return kNoAddress;
    uint32_t value = 0;
    if (ParseIPAddress(name, &value)) {
        address->sin_addr.s_addr = value;
        return kFound;
    }
    if (blocking) {
        int rc = ResolveFirst(name, &address->sin_addr);
        return rc == kFound ? kFound : kNoAddress;
    }
    return LookupCached(name, address);
}

int CHostLookup::LookupCached(const char* name, sockaddr_in* address)
{
    if (!name || !*name)
        return kFailed;
    return ResolveFirst(name, &address->sin_addr);
}

int ResolveAddrInfo(const char* name, const addrinfo* hints, addrinfo** list, int* error)
{
    *list = nullptr;
    int code = WinsockErrorFromResolver(getaddrinfo(name, "80", hints, list));
    WSASetLastError(code);
    if (error)
        *error = code;
    return code == 0 ? 0 : -1;
}

int GetLocalHostName(char** text)
{
    constexpr size_t kSize = 2048;
    char* buffer = static_cast<char*>(std::calloc(kSize, 1));
    if (buffer && gethostname(buffer, kSize - 1) != 0)
        buffer[0] = 0;
    *text = buffer;
    return 0;
}
