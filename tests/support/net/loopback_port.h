// Listening on and connecting to 127.0.0.1, without any test framework, so
// that tests and benchmarks share them.
#pragma once

#include "net/server_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Listens on 127.0.0.1 at port, or at a free port the kernel picks for 0;
// returns the port (0 on failure).
inline int ListenLoopback(CServerSocket& listener, int flags = 15, int port = 0)
{
    if (listener.Create(flags, SOCK_STREAM) != 0 || listener.Bind("127.0.0.1", port) != 0 ||
        listener.Listen(64) != 0)
        return 0;
    char address[32];
    int bound = 0;
    listener.GetLocalAddress(address, sizeof address, &bound);
    return bound;
}

// Ports picked for programs that tests start lie below the kernel's
// ephemeral range, in [floor / 2, floor) with floor the range's low end: no
// socket bound to port 0 and no outgoing connection is given a port there.
// Picks of tests that run at once are told apart by a lock on a file per
// port, which the picking process holds until it ends. So nothing can take
// a picked port before its program listens there.

// The low end of the ephemeral range; 0 when it cannot be read.
inline int EphemeralPortFloor()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 0;
}

// Takes the lock of port's file for the rest of the process; false when
// another process (or an earlier pick of this one) holds it. Where the
// files cannot be made, every port may be taken.
inline bool ReserveLoopbackPort(int port)
{
    static const std::string folder = [] {
        std::error_code error;
        std::filesystem::path path = std::filesystem::temp_directory_path(error) / "quarn-test-ports";
        std::filesystem::create_directories(path, error);
        return path.string();
    }();
    const int handle = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0)
        return true;
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        close(handle);
        return false;
    }
    // The handle stays open: the lock ends with the process.
    return true;
}

// Listens on 127.0.0.1 at a port picked at random below the ephemeral range
// and reserved, or, when there is no room there, at one the kernel picks;
// returns the port (0 on failure).
inline int ListenPickedLoopback(CServerSocket& listener)
{
    const int floor = EphemeralPortFloor();
    if (floor / 2 < 1024)
        return ListenLoopback(listener);
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(floor / 2, floor - 1);
    for (int attempt = 0; attempt < 256; ++attempt) {
        const int port = pick(random);
        if (ReserveLoopbackPort(port) && ListenLoopback(listener, 15, port) == port)
            return port;
    }
    return 0;
}

// A loopback port that was free a moment ago, for a program to listen on (0
// on failure).
inline int FreeLoopbackPort()
{
    CServerSocket probe;
    return ListenPickedLoopback(probe);
}

// count loopback ports that were free a moment ago, all different, for
// programs to listen on (empty on failure). Every probe stays open until all
// are picked, so that no port is picked twice.
inline std::vector<int> FreeLoopbackPorts(size_t count)
{
    std::vector<std::unique_ptr<CServerSocket>> probes;
    std::vector<int> ports;
    while (ports.size() < count) {
        probes.push_back(std::make_unique<CServerSocket>());
        int port = ListenPickedLoopback(*probes.back());
        if (port == 0)
            return {};
        ports.push_back(port);
    }
    return ports;
}

// A free loopback port whose next two ports are free as well (the archive
// store's three ports follow one another); 0 when none was found.
inline int FreeLoopbackPortRun()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int base = FreeLoopbackPort();
        CServerSocket second, third;
        if (base && ReserveLoopbackPort(base + 1) && ReserveLoopbackPort(base + 2) &&
            ListenLoopback(second, 15, base + 1) == base + 1 && ListenLoopback(third, 15, base + 2) == base + 2)
            return base;
    }
    return 0;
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

// A plain blocking socket connected to 127.0.0.1:port from the loopback
// address source (127.0.0.1 when null), outside the socket classes under
// test; -1 on failure.
inline int ConnectLoopbackFrom(int port, const char* source)
{
    int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            bind(handle, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(handle);
            return -1;
        }
    }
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

// A plain blocking socket connected to 127.0.0.1:port, outside the socket
// classes under test; -1 on failure.
inline int ConnectLoopbackRaw(int port)
{
    return ConnectLoopbackFrom(port, nullptr);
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
