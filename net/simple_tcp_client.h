// A one-shot blocking exchange: connect to an endpoint (TLS when it says
// so), send one request, read the answer up to its first line feed. For
// worker threads (the relay's connection test); it blocks its caller.
#pragma once

#include "foundation/text/binstr.h"
#include "net/host_port.h"
#include "net/socket.h"

#include <memory>

class CSimpleTCPClient {
public:
    CHostPort endpoint;
    CStr request;
    std::unique_ptr<CSocket> socket;
    int waitSeconds = 60;
    int totalSeconds = 60;

    CSimpleTCPClient() = default;
    CSimpleTCPClient(const CSimpleTCPClient&) = delete;
    CSimpleTCPClient& operator=(const CSimpleTCPClient&) = delete;
    virtual ~CSimpleTCPClient();

    void SetRequest(const char* text);
    // Sends the request and reads the answer, waiting up to waitSeconds for
    // each step and totalSeconds in all. -1 when the socket, the connect or
    // the send fails (*answer null); else the result of the receive, with
    // *answer a new string (the caller deletes it) holding the answer when
    // that result is 0.
    int Exchange(CStr** answer, int wait, int total);
};
