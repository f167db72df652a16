// The multiplexer beside a minimal epoll server doing the same work, each
// on a thread of its own, driven by the same blocking clients:
// - bulk echo over one connection (bytes per second);
// - connections per second (connect, one line there and back, close);
// - a mail-like session load: 20 sessions, each message four round trips
//   ("MAIL", "RCPT", "DATA", then 5 KB ending in a line holding a dot),
//   with no other clients and with 2,000 idle connections open; the idle
//   runs report the heap each idle connection costs, the server's pool
//   included (the kernel's socket buffers are not counted for either).
// Both servers turn off Nagle's algorithm on their clients, so that an
// answer's last partial segment does not wait for the client's delayed
// acknowledgement: what is measured is the servers' own work.
// Both servers run in the same benchmark, and its rounds alternate between
// them (the one not measured is paused), so that a ratio compares runs
// close in time; each reports both rates and "ratio", the multiplexer's
// rate over the reference's. Run on cores 2-7 (taskset -c 2-7).
#include "bench/interleaved_rounds.h"
#include "net/multiplexed_server.h"
#include "net/server_socket.h"
#include "net/socket.h"
#include "net/socket_set.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/other_thread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Echoes whatever arrives, reading on while the echo goes out: one state
// that stays while it waits for input.
class EchoConnection : public CMultiplexerConnection {
public:
    void AddStates() override
    {
        CState* state = new CState(0, 0, 0, "echo");
        AddState(&state);
    }

    int RunState(CState* state) override
    {
        if (!receiving) {
            SetReceiving(1);
            return 0;
        }
        if (receive.length == 0)
            return 0;
        if (send.Unsent() == 0) {
            send.text.Set(0, nullptr);
            send.offset = 0;
        }
        send.text.Append(receive.length, receive.data);
        ResetReceive();
        SetSending(1);
        return 0;
    }
};

// Answers a mail-like session: "DATA" with 354, the message after it (up
// to a line holding a dot) with 250, any other line with 250. Reads on
// while an answer goes out, as the echo does.
class MailConnection : public CMultiplexerConnection {
public:
    void AddStates() override
    {
        CState* state = new CState(0, 0, 0, "session");
        AddState(&state);
    }

    int RunState(CState* state) override
    {
        if (!receiving) {
            SetReceiving(1);
            return 0;
        }
        // Searched as the reference searches its input, so that both do
        // the same work.
        const std::string_view window(ScanWindow(), static_cast<size_t>(receive.length - scanOffset));
        if ((inData ? window.find("\r\n.\r\n") : window.find('\n')) == std::string_view::npos)
            return 0;
        const char* reply = "250 OK\r\n";
        if (inData) {
            reply = "250 queued\r\n";
            inData = false;
        } else if (receive.length >= 4 && std::memcmp(receive.data, "DATA", 4) == 0) {
            reply = "354 go on\r\n";
            inData = true;
        }
        // The client waits for each answer, so nothing follows the command.
        ResetReceive();
        send.text.Set(static_cast<int32_t>(std::strlen(reply)), reply);
        send.offset = 0;
        SetSending(1);
        return 0;
    }

    bool inData = false;
};

template <class Connection>
class LoopbackServer : public CMultiplexedServer {
public:
    LoopbackServer(int port, int32_t pool) : CMultiplexedServer("bench", pool, port)
    {
        SetHost("127.0.0.1");
        SetMaxBps(1 << 30, 1 << 30);
    }

    CMultiplexerConnection* CreateConnection() override { return new Connection; }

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

    // While paused the server's thread does no work, so that it takes no
    // time from the server being measured; its connections stay open.
    void Pause() { paused = true; }
    // Returns once the thread has had time to take up its work again.
    void Resume()
    {
        paused = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int port = 0;
    std::atomic<int> clients{0};  // connections the server holds, as of its last pass

protected:
    // True (after a short sleep) while the server is paused.
    bool Resting()
    {
        if (!paused.load(std::memory_order_relaxed))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

private:
    std::atomic<bool> paused{false};
};

template <class Connection>
class MultiplexerServer : public RunningServer {
public:
    MultiplexerServer()
    {
        port = FreeLoopbackPort();
        server = std::make_unique<LoopbackServer<Connection>>(port, kPool);
        server->StartListening(nullptr, nullptr, nullptr, nullptr);
        server->AdjustConnections();
        loop.StartBody([this](std::stop_token stop) {
            // As the main loop: no wait after a pass that moved bytes.
            CSocketSet set;
            int work = 0;
            while (!stop.stop_requested()) {
                if (Resting())
                    continue;
                set.Clear();
                server->PrepareSelect(&set);
                set.Wait(work ? 0 : 10);
                work = server->Poll(&set);
                clients.store(server->activeCount, std::memory_order_relaxed);
            }
        });
    }
    ~MultiplexerServer() override { loop.Stop(); }

    static constexpr int32_t kPool = 2100;

private:
    std::unique_ptr<LoopbackServer<Connection>> server;
    CThread loop{"bench server"};
};

// What the reference servers answer: the echo gives back what came, the
// mail session answers as MailConnection does.
struct EchoProtocol {
    void Answer(std::string& in, std::string& out)
    {
        out += in;
        in.clear();
    }
};

struct MailProtocol {
    bool inData = false;

    void Answer(std::string& in, std::string& out)
    {
        size_t end = inData ? in.find("\r\n.\r\n") : in.find('\n');
        if (end == std::string::npos)
            return;
        if (inData) {
            out += "250 queued\r\n";
            inData = false;
        } else if (in.compare(0, 4, "DATA") == 0) {
            out += "354 go on\r\n";
            inData = true;
        } else {
            out += "250 OK\r\n";
        }
        in.clear();
    }
};

// The least an epoll server does: accept, read what the kernel has (a
// buffer's worth per wake-up), answer, write what the socket takes and keep the rest, close on end
// of stream. It reads on while some output waits, as the multiplexer does
// (a server that stops reading then stalls a bulk echo on TCP's window),
// up to a limit; interest changes only when output starts or ends waiting
// or crosses that limit.
template <class Protocol>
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
        listen(listener, 4096);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener;
        epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
        loop.StartBody([this](std::stop_token stop) { Run(stop); });
    }
    ~EpollServer() override
    {
        loop.Stop();
        for (auto& [handle, peer] : peers)
            close(handle);
        close(epoll);
        close(listener);
    }

private:
    // Output waiting past which a peer is not read until some has gone.
    static constexpr size_t kBacklogLimit = 256 * 1024;

    struct Peer {
        std::string in, out;
        size_t sent = 0;  // bytes of out already sent
        Protocol protocol;
        uint32_t interest = EPOLLIN;
    };

    void Watch(int handle, Peer& peer, uint32_t interest)
    {
        if (interest == peer.interest)
            return;
        peer.interest = interest;
        epoll_event event{};
        event.events = interest;
        event.data.fd = handle;
        epoll_ctl(epoll, EPOLL_CTL_MOD, handle, &event);
    }

    void Drop(int handle)
    {
        epoll_ctl(epoll, EPOLL_CTL_DEL, handle, nullptr);
        peers.erase(handle);
        close(handle);
    }

    static size_t Backlog(const Peer& peer) { return peer.out.size() - peer.sent; }

    // Sends what waits, keeping what the socket did not take (without
    // moving it); false when the connection failed.
    static bool Flush(int handle, Peer& peer)
    {
        while (peer.sent < peer.out.size()) {
            ssize_t n = send(handle, peer.out.data() + peer.sent, peer.out.size() - peer.sent, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN;
            peer.sent += n;
        }
        peer.out.clear();
        peer.sent = 0;
        return true;
    }

    // Reads a buffer's worth at most (the kernel keeps the rest for the next
    // wake-up); false at the end of the stream.
    static bool Fill(int handle, std::string& in, std::vector<char>& buffer)
    {
        ssize_t n = recv(handle, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return false;
        if (n > 0)
            in.append(buffer.data(), n);
        return true;
    }

    void Run(std::stop_token stop)
    {
        std::vector<epoll_event> events(256);
        std::vector<char> buffer(65536);
        while (!stop.stop_requested()) {
            if (Resting())
                continue;
            int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
            clients.store(static_cast<int>(peers.size()), std::memory_order_relaxed);
            for (int i = 0; i < ready; ++i) {
                int handle = events[i].data.fd;
                if (handle == listener) {
                    int client;
                    while ((client = accept4(listener, nullptr, nullptr,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        peers[client];
                        int on = 1;
                        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        epoll_event event{};
                        event.events = EPOLLIN;
                        event.data.fd = client;
                        epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
                    }
                    continue;
                }
                Peer& peer = peers[handle];
                if ((events[i].events & EPOLLOUT) && !Flush(handle, peer)) {
                    Drop(handle);
                    continue;
                }
                if (Backlog(peer) < kBacklogLimit && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                    bool open = Fill(handle, peer.in, buffer);
                    peer.protocol.Answer(peer.in, peer.out);
                    if (!open || !Flush(handle, peer)) {
                        Drop(handle);
                        continue;
                    }
                }
                const size_t backlog = Backlog(peer);
                Watch(handle, peer,
                      backlog == 0 ? EPOLLIN : backlog < kBacklogLimit ? EPOLLIN | EPOLLOUT : EPOLLOUT);
            }
        }
    }

    int listener = -1;
    int epoll = -1;
    std::map<int, Peer> peers;
    CThread loop{"bench reference"};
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

// Runs one round of work on each server in turn (interleaved_rounds.h), the
// other server paused. round(side) does a round's work on sides[side] (0 the
// multiplexer, 1 the reference) and says whether it succeeded.
template <class Round>
void Interleaved(benchmark::State& state, RunningServer* const (&sides)[2], double workPerRound, Round&& round)
{
    static const char* const kFailure[2] = {"a round on the multiplexer failed", "a round on the reference failed"};
    InterleaveRounds(state, "reference", workPerRound, kFailure, [&](int side) {
        sides[1 - side]->Pause();
        sides[side]->Resume();
        return TimedRound([&] { return round(side); });
    });
    for (RunningServer* side : sides)
        side->Resume();
}

// Bulk echo in streams of range(0) bytes, 64 MB a round.
template <class Ours, class Reference>
void BM_Throughput(benchmark::State& state)
{
    Ours ours;
    Reference reference;
    const int64_t total = state.range(0);
    const int64_t streams = std::max<int64_t>(1, (int64_t{64} << 20) / total);
    const int handles[2] = {Connect(ours.port), Connect(reference.port)};
    Interleaved(state, {&ours, &reference}, static_cast<double>(streams * total), [&](int side) {
        for (int64_t i = 0; i < streams; ++i) {
            if (!Stream(handles[side], total))
                return false;
        }
        return true;
    });
    for (int handle : handles)
        close(handle);
}

// Connections made, answered once and dropped, 500 a round.
template <class Ours, class Reference>
void BM_ConnectionsPerSecond(benchmark::State& state)
{
    constexpr int kConnections = 500;
    Ours ours;
    Reference reference;
    const int ports[2] = {ours.port, reference.port};
    Interleaved(state, {&ours, &reference}, kConnections, [&](int side) {
        for (int i = 0; i < kConnections; ++i) {
            int handle = Connect(ports[side]);
            const bool ok = handle >= 0 && Stream(handle, 16);
            // Reset rather than close, so that no port waits out TIME_WAIT.
            linger reset{1, 0};
            setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(handle);
            if (!ok)
                return false;
        }
        return true;
    });
}

// Heap bytes in use by the process.
int64_t HeapBytes()
{
    return static_cast<int64_t>(mallinfo2().uordblks);
}

// Reads one answer line; false when the connection failed.
bool ReadAnswer(int handle, char expect)
{
    char line[256];
    size_t have = 0;
    while (have < sizeof line) {
        ssize_t n = recv(handle, line + have, sizeof line - have, 0);
        if (n <= 0)
            return false;
        have += n;
        if (line[have - 1] == '\n')
            return line[0] == expect;
    }
    return false;
}

// One mail-like session: messages of 5 KB, four round trips each.
bool Session(int port, int messages)
{
    static const std::string body = [] {
        std::string text;
        while (text.size() < 5120)
            text += "Subject: a line of a message that is long enough to be one\r\n";
        return text.substr(0, 5120) + "\r\n.\r\n";
    }();
    int handle = Connect(port);
    if (handle < 0)
        return false;
    bool ok = true;
    for (int m = 0; m < messages && ok; ++m) {
        for (const char* command : {"MAIL FROM:<a@example.org>\r\n", "RCPT TO:<b@example.org>\r\n"})
            ok = ok && send(handle, command, std::strlen(command), MSG_NOSIGNAL) > 0 &&
                 ReadAnswer(handle, '2');
        ok = ok && send(handle, "DATA\r\n", 6, MSG_NOSIGNAL) == 6 && ReadAnswer(handle, '3');
        ok = ok && send(handle, body.data(), body.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(body.size()) &&
             ReadAnswer(handle, '2');
    }
    close(handle);
    return ok;
}

// Opens count connections that never speak, and waits until the server
// holds them; empty when it did not within 20 seconds.
std::vector<int> OpenIdle(RunningServer& server, int count)
{
    std::vector<int> idle;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(idle.size()) < count) {
        // In steps, so that the listen backlog never overflows.
        for (int i = 0; i < 200 && static_cast<int>(idle.size()) < count; ++i) {
            int handle = ConnectLoopbackRaw(server.port);
            if (handle >= 0)
                idle.push_back(handle);
        }
        while (server.clients.load() < static_cast<int>(idle.size())) {
            if (std::chrono::steady_clock::now() > until) {
                for (int handle : idle)
                    close(handle);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return idle;
}

// 20 sessions at once, 25 messages each, a round; with range(0) idle
// connections open beside them on each server.
template <class Ours, class Reference>
void BM_MailSessions(benchmark::State& state)
{
    constexpr int kSessions = 20;
    constexpr int kMessages = 25;
    const int idleCount = static_cast<int>(state.range(0));
    const rlim_t files = static_cast<rlim_t>(4 * idleCount + 256);
    if (RaiseFileLimit(files) < files) {
        state.SkipWithError("the open-file limit is too low");
        return;
    }
    // Each server made, and its idle connections opened, while the other
    // rests, so that the heap it gains is its own.
    int64_t before = HeapBytes();
    auto ours = std::make_unique<Ours>();
    std::vector<int> idle = OpenIdle(*ours, idleCount);
    const int64_t oursHeap = HeapBytes() - before;
    ours->Pause();
    before = HeapBytes();
    auto reference = std::make_unique<Reference>();
    std::vector<int> referenceIdle = OpenIdle(*reference, idleCount);
    const int64_t referenceHeap = HeapBytes() - before;
    idle.insert(idle.end(), referenceIdle.begin(), referenceIdle.end());
    if (static_cast<int>(idle.size()) != 2 * idleCount) {
        for (int handle : idle)
            close(handle);
        state.SkipWithError("the idle connections were not taken");
        return;
    }
    if (idleCount > 0) {
        state.counters["bytes_per_idle"] = static_cast<double>(oursHeap) / idleCount;
        state.counters["reference_bytes_per_idle"] = static_cast<double>(referenceHeap) / idleCount;
    }
    const int ports[2] = {ours->port, reference->port};
    Interleaved(state, {ours.get(), reference.get()}, kSessions * kMessages, [&](int side) {
        std::atomic<int> failed{0};
        const bool started = RunOnThreads(kSessions, "bench session", [&](int) {
            if (!Session(ports[side], kMessages))
                ++failed;
        });
        return started && failed == 0;
    });
    for (int handle : idle)
        close(handle);
}

using MultiplexerEcho = MultiplexerServer<EchoConnection>;
using EpollEcho = EpollServer<EchoProtocol>;
using MultiplexerMail = MultiplexerServer<MailConnection>;
using EpollMail = EpollServer<MailProtocol>;

BENCHMARK(BM_Throughput<MultiplexerEcho, EpollEcho>)->Arg(1 << 20)->Arg(16 << 20)->Iterations(10)->UseManualTime();
BENCHMARK(BM_ConnectionsPerSecond<MultiplexerEcho, EpollEcho>)->Iterations(10)->UseManualTime();
BENCHMARK(BM_MailSessions<MultiplexerMail, EpollMail>)->Arg(0)->Arg(2000)->Iterations(10)->UseManualTime();

}  // namespace
