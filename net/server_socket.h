// The socket a server listens on, and the sockets it accepts: the peer's
// address, the address filter that decides who may connect, and the TLS
// credentials that accepted clients start their session with.
#pragma once

#include "net/ip_match_list.h"
#include "net/socket.h"

#include <memory>

class CSocketSet;

class CServerSocket : public CSocket {
public:
    int explicitAllow = 0;                       // the filter let this client in by name
    std::unique_ptr<CIPMatchList> matchList;     // null lets everyone in
    CStr peerAddress;                            // dotted address (accepted sockets)
    int tlsEnabled = 0;                          // accepted clients start a TLS session
    CSchannelCredentials* credentials = nullptr; // not owned

    CServerSocket() = default;
    ~CServerSocket() override;

    // Accepts one waiting client on the listening socket. Without a set the
    // socket is polled with a zero time-out; with one, the result of the
    // pass's wait is used. A client refused by the filter is closed at once
    // and gives -3; an allowed one becomes *client (non-blocking, its TLS
    // session started when the listener has TLS on). peerText, when given,
    // receives a heap copy of the peer's dotted address. 0 otherwise, with
    // *client null when nothing was accepted.
    int Accept(CServerSocket** client, char** peerText, CSocketSet* set);
};
