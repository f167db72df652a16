// Listening on and connecting to 127.0.0.1, without any test framework, so
// that tests and benchmarks share them.
#pragma once

#include "net/server_socket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Listens on 127.0.0.1 at a free port; returns the port (0 on failure).
inline int ListenLoopback(CServerSocket& listener, int flags = 15)
{
    if (listener.Create(flags, SOCK_STREAM) != 0 || listener.Bind("127.0.0.1", 0) != 0 ||
        listener.Listen(64) != 0)
        return 0;
    char address[32];
    int port = 0;
    listener.GetLocalAddress(address, sizeof address, &port);
    return port;
}

// A loopback port that was free a moment ago (0 on failure).
inline int FreeLoopbackPort()
{
    CServerSocket probe;
    return ListenLoopback(probe);
}

// count loopback ports that were free a moment ago, all different (empty on
// failure). A closed probe's port may come back at once from the next probe,
// so every probe stays open until all are picked.
inline std::vector<int> FreeLoopbackPorts(size_t count)
{
    std::vector<std::unique_ptr<CServerSocket>> probes;
    std::vector<int> ports;
    while (ports.size() < count) {
        probes.push_back(std::make_unique<CServerSocket>());
        int port = ListenLoopback(*probes.back());
        if (port == 0)
            return {};
        ports.push_back(port);
    }
    return ports;
}

// Binds a plain socket to a free 127.0.0.1 port without listening and sets
// *port: connects there are refused, and no other socket can take the port
// while the returned descriptor stays open. -1 on failure.
inline int HoldRefusingLoopbackPort(int* port)
{
    int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (handle < 0 || bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (handle >= 0)
            close(handle);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return handle;
}

// A plain blocking socket connected to 127.0.0.1:port, outside the socket
// classes under test; -1 on failure.
inline int ConnectLoopbackRaw(int port)
{
    int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(handle);
        return -1;
    }
    return handle;
}

// Raises the soft limit of open files towards want; the limit reached.
inline rlim_t RaiseFileLimit(rlim_t want)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < want) {
        limit.rlim_cur = std::min(want, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}
