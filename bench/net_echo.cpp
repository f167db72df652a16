// An echo server on the multiplexer beside a minimal epoll echo server:
// bulk throughput over one connection, and connections per second (connect,
// one line there and back, close). Both servers run on a thread of their
// own; the client is the same blocking loop for both. Both servers turn off
// Nagle's algorithm on their clients, so that an echo's last partial segment
// does not wait for the client's delayed acknowledgement: what is measured
// is the servers' own work.
#include "net/multiplexed_server.h"
#include "net/server_socket.h"
#include "net/socket.h"
#include "net/socket_set.h"
#include "tests/support/net/loopback_port.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Echoes whatever arrives: read a chunk, send it back, read again.
class EchoConnection : public CMultiplexerConnection {
public:
    void AddStates() override
    {
        for (int id : {0, 1}) {
            CState* state = new CState(id, 0, 0, id ? "write" : "read");
            AddState(&state);
        }
    }

    int RunState(CState* state) override
    {
        if (state->id == 1)
            return sending ? 1 : 0;
        if (!receiving) {
            SetReceiving(1);
            return 0;
        }
        if (receive.length == 0)
            return 0;
        send.text.Set(receive.length, receive.data);
        SetReceiving(0);
        SetSending(1);
        return 1;
    }
};

class EchoServer : public CMultiplexedServer {
public:
    explicit EchoServer(int port) : CMultiplexedServer("echo", 64, port)
    {
        SetHost("127.0.0.1");
        SetMaxBps(1 << 30, 1 << 30);
    }

    CMultiplexerConnection* CreateConnection() override { return new EchoConnection; }

    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override
    {
        int rc = CMultiplexedServer::StartConnection(connection, set);
        if (rc) {
            int on = 1;
            setsockopt(connection->socket->handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        return rc;
    }

    // A closed peer ends the connection quietly.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override
    {
        connection->Idle();
        return 1;
    }
};

// A server running on its own thread until destroyed.
class RunningServer {
public:
    virtual ~RunningServer() = default;
    int port = 0;
};

class MultiplexerServer : public RunningServer {
public:
    MultiplexerServer()
    {
        port = FreeLoopbackPort();
        server = std::make_unique<EchoServer>(port);
        server->StartListening(nullptr, nullptr, nullptr, nullptr);
        server->AdjustConnections();
        loop = std::thread([this] {
            // As the main loop: no wait after a pass that moved bytes.
            CSocketSet set;
            int work = 0;
            while (!stop) {
                set.Clear();
                server->PrepareSelect(&set);
                set.Wait(work ? 0 : 10);
                work = server->Poll(&set);
            }
        });
    }
    ~MultiplexerServer() override
    {
        stop = true;
        loop.join();
    }

private:
    std::unique_ptr<EchoServer> server;
    std::atomic<bool> stop{false};
    std::thread loop;
};

// The least an epoll echo server does: accept, read, write back what was
// read (keeping what the socket would not take), close on end of stream.
class EpollServer : public RunningServer {
public:
    EpollServer()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 256);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        epoll = epoll_create1(EPOLL_CLOEXEC);
        Watch(listener, EPOLLIN);
        loop = std::thread([this] { Run(); });
    }
    ~EpollServer() override
    {
        stop = true;
        loop.join();
        for (auto& [handle, pending] : unsent)
            close(handle);
        close(epoll);
        close(listener);
    }

private:
    void Watch(int handle, uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = handle;
        if (epoll_ctl(epoll, EPOLL_CTL_MOD, handle, &event) != 0)
            epoll_ctl(epoll, EPOLL_CTL_ADD, handle, &event);
    }

    void Drop(int handle)
    {
        epoll_ctl(epoll, EPOLL_CTL_DEL, handle, nullptr);
        unsent.erase(handle);
        close(handle);
    }

    // Sends what waits; false when the connection failed.
    bool Flush(int handle)
    {
        std::string& pending = unsent[handle];
        while (!pending.empty()) {
            ssize_t n = send(handle, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN;
            pending.erase(0, n);
        }
        return true;
    }

    void Run()
    {
        std::vector<epoll_event> events(256);
        std::vector<char> buffer(65536);
        while (!stop) {
            int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
            for (int i = 0; i < ready; ++i) {
                int handle = events[i].data.fd;
                if (handle == listener) {
                    int client;
                    while ((client = accept4(listener, nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        unsent[client];
                        int on = 1;
                        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        Watch(client, EPOLLIN);
                    }
                    continue;
                }
                if (events[i].events & EPOLLOUT) {
                    if (!Flush(handle)) {
                        Drop(handle);
                        continue;
                    }
                }
                if (unsent[handle].empty() && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                    ssize_t n = recv(handle, buffer.data(), buffer.size(), 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN)) {
                        Drop(handle);
                        continue;
                    }
                    if (n > 0) {
                        unsent[handle].assign(buffer.data(), n);
                        if (!Flush(handle)) {
                            Drop(handle);
                            continue;
                        }
                    }
                }
                Watch(handle, unsent[handle].empty() ? EPOLLIN : EPOLLOUT);
            }
        }
    }

    int listener = -1;
    int epoll = -1;
    std::map<int, std::string> unsent;
    std::atomic<bool> stop{false};
    std::thread loop;
};

int Connect(int port)
{
    int handle = ConnectLoopbackRaw(port);
    if (handle < 0)
        return -1;
    int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return handle;
}

// Streams total bytes through the echo and reads them all back; false when
// the connection failed or the echo differed in length.
bool Stream(int handle, int64_t total)
{
    static std::vector<char> out(65536, 'q');
    std::vector<char> in(65536);
    int64_t sent = 0, received = 0;
    fcntl(handle, F_SETFL, O_NONBLOCK);
    while (received < total) {
        pollfd entry{handle, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, 5000) <= 0)
            return false;
        if ((entry.revents & POLLOUT) && sent < total) {
            ssize_t n = send(handle, out.data(), std::min<int64_t>(out.size(), total - sent),
                             MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
        }
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(handle, in.data(), in.size(), 0);
            if (n <= 0)
                return false;
            received += n;
        }
    }
    return received == total;
}

template <class Server>
void BM_Throughput(benchmark::State& state)
{
    Server server;
    const int64_t total = state.range(0);
    int handle = Connect(server.port);
    for (auto _ : state) {
        if (!Stream(handle, total)) {
            state.SkipWithError("the echo failed");
            break;
        }
    }
    close(handle);
    state.SetBytesProcessed(state.iterations() * total);
}

template <class Server>
void BM_ConnectionsPerSecond(benchmark::State& state)
{
    Server server;
    for (auto _ : state) {
        int handle = Connect(server.port);
        if (handle < 0 || !Stream(handle, 16)) {
            state.SkipWithError("the echo failed");
            break;
        }
        // Reset rather than close, so that no port waits out TIME_WAIT.
        linger reset{1, 0};
        setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(handle);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Throughput<MultiplexerServer>)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_Throughput<EpollServer>)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_ConnectionsPerSecond<MultiplexerServer>)->UseRealTime();
BENCHMARK(BM_ConnectionsPerSecond<EpollServer>)->UseRealTime();

}  // namespace
