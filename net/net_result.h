// Result codes of the socket and connection operations. 0 is success; the
// Winsock code of a failure (-1) is then read with WSAGetLastError.
#pragma once

enum : int {
    kNetOk = 0,
    kNetFailed = -1,
    kNetNotYet = -2,         // a name lookup or a TLS close notification is still pending
    kNetRefused = -3,        // a client refused by the match list
    kNetTimeout = -4,
    kNetClosed = -7,         // the peer closed the connection
    kNetNoHost = -10001,     // empty host name, or a name that does not resolve
    kNetNoMemory = -10003,   // out of memory, or a buffer too small
    kNetWouldBlock = -10004, // try again after the next wait on the socket set
};
