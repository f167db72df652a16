// A line echo protocol on the multiplexer, for the tests that drive its
// passes by hand: connections on socket pairs or accepted from a listener.
#pragma once

#include "net/multiplexer.h"
#include "net/server_socket.h"
#include "net/socket_set.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

// A line echo protocol: state 0 reads a line, state 1 waits until it went
// back out. "QUIT" is answered with "BYE" and the connection closes.
class EchoConnection : public CMultiplexerConnection {
public:
    int steps = 0;
    int stepsWhileSending = 0;  // steps taken before the output went
    int closes = 0;
    // Seconds a line must be whole in from its first byte, however slowly
    // its bytes come; 0: the state's time-out alone.
    int32_t lineWithin = 0;
    time_t lineSince = 0;
    CStr description{"echo <idle> & waiting"};

    using CMultiplexerConnection::CMultiplexerConnection;

    void AddStates() override
    {
        for (int id : {0, 1}) {
            CState* state = new CState(id, 0, 0, id ? "write" : "read");
            AddState(&state);
        }
    }

    int RunState(CState* state) override
    {
        ++steps;
        if (sending)
            ++stepsWhileSending;
        if (state->id == 1)
            return sending ? 1 : 0;
        if (!receiving) {
            SetReceiving(1);
            lineSince = 0;
            return 0;
        }
        const char* end = receive.length > scanOffset
                              ? static_cast<const char*>(std::memchr(ScanWindow(), '\n', receive.length - scanOffset))
                              : nullptr;
        if (!end) {
            if (lineWithin > 0 && receive.length > 0) {
                if (lineSince == 0)
                    lineSince = machine->clockSource();
                ExpireBy(lineSince + lineWithin);
            }
            return 0;
        }
        lineSince = 0;
        int32_t length = static_cast<int32_t>(end - receive.data) + 1;
        if (std::strncmp(receive.data, "QUIT", 4) == 0) {
            send.text.Set(5, "BYE\r\n");
            send.closeAfterSend = 1;
        } else {
            send.text.Set(length, receive.data);
        }
        receive.Mid(length, receive.length - length);
        SetReceiving(0);
        SetSending(1);
        return 1;
    }

    void GetDescription(CStr& text) override { text.Set(description.length, description.data); }
    void OnClose() override { ++closes; }
};

struct Failure {
    int code;
    std::string text;
};

class EchoServer : public CMultiplexer {
public:
    CServerSocket listener;
    std::vector<Failure> failures;
    ClockSource clock = SystemSeconds;

    explicit EchoServer(int32_t count) : CMultiplexer("echo", count) { server = 1; }

    CMultiplexerConnection* CreateConnection() override { return new EchoConnection(clock); }

    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override
    {
        CServerSocket* client = nullptr;
        listener.Accept(&client, nullptr, set);
        if (!client)
            return 0;
        connection->SetSocket(client);
        connection->SetState(0);
        return 1;
    }

    void PrepareSelect(CSocketSet* set) override
    {
        if (listener.handle >= 0)
            set->AddRead(listener.handle, 1);
        CMultiplexer::PrepareSelect(set);
    }

    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override
    {
        failures.push_back({code, text});
        return 1;
    }

    EchoConnection* At(int32_t i) { return static_cast<EchoConnection*>(connections.GetAt(i)); }

    // Network passes as the main loop runs them, until done or timeoutMs.
    void RunUntil(const std::atomic<bool>& done, int timeoutMs = 10000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            PrepareSelect(&set);
            set.Wait(20);
            Poll(&set);
        }
    }
};

// Gives the connection one end of a socket pair; returns the other end.
inline int AttachSocketPair(CMultiplexerConnection& connection)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return -1;
    auto* socket = new CSocket;
    socket->Attach(ends[0], 1);
    connection.SetSocket(socket);
    return ends[1];
}

// Fills the pool and starts every connection on one end of a socket pair;
// the other ends, fewer when a pair could not be made.
inline std::vector<int> StartPairedConnections(EchoServer& mux)
{
    mux.AdjustConnections();
    std::vector<int> peers;
    for (int32_t i = 0; i < mux.connections.count; ++i) {
        int peer = AttachSocketPair(*mux.At(i));
        if (peer < 0)
            break;
        peers.push_back(peer);
        mux.At(i)->SetState(0);
    }
    return peers;
}

