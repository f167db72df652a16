// A loopback port that was free a moment ago, for the network benchmarks.
#pragma once

#include "net/server_socket.h"

#include <sys/socket.h>

inline int FreePort()
{
    CServerSocket probe;
    if (probe.Create(15, SOCK_STREAM) != 0 || probe.Bind("127.0.0.1", 0) != 0 ||
        probe.Listen(16) != 0)
        return 0;
    char address[32];
    int port = 0;
    probe.GetLocalAddress(address, sizeof address, &port);
    return port;
}
