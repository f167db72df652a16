/*
 * Takes one waiting client from a listening socket, checks its IPv4 address against the match list
 * and wraps it in a new CServerSocket that the caller owns. kNetOk with a null *client means
 * nobody was waiting or the accept failed; kNetRefused means the list turned the address down.
 */
#include "net/server_socket.h"

#include "net/ip_match_list.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "net/winsock_error.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

CServerSocket::~CServerSocket() = default;

int CServerSocket::Accept(CServerSocket** client, char** peerText, CSocketSet* set)
{
    *client = nullptr;
    if (peerText)
        *peerText = nullptr;
    if (handle < 0)
        return kNetOk;
    CSocketSet own;
    if (!set) {
        own.AddRead(handle, 1);
        own.Select(0);
        set = &own;
    }
    if (set->HasError(handle) || !set->IsReadable(handle))
        return kNetOk;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    int accepted = accept4(handle, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        SetLastErrorFromErrno();
        return kNetOk;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // Filled before the list is asked, so a refused client's address can be reported too; the
    // caller frees it.
    if (peerText)
        *peerText = strdup(text);
    int allowedByName = 0;
    // Without a match list every address is accepted and explicitAllow stays 0.
    if (matchList && !matchList->Check(text, &allowedByName)) {
        shutdown(accepted, SHUT_WR);
        close(accepted);
        return kNetRefused;
    }
    // Small writes go out at once: a reply held back until the client's
    // delayed acknowledgement of the last one cost 40 ms per exchange.
    int noDelay = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto* socket = new CServerSocket;
    socket->Attach(accepted, kSocketNonBlocking | kSocketOpenedNonBlocking);
    socket->peerAddress.Set(static_cast<int32_t>(std::strlen(text)), text);
    socket->explicitAllow = allowedByName;
    if (tlsEnabled && credentials)
        socket->StartTLS(credentials, kTLSServer, nullptr);
    *client = socket;
    return kNetOk;
}
