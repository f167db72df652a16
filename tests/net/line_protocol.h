// A small line protocol over the listening server for the tests: the server
// greets, "ECHO" sends back every line received up to the last terminator,
// "QUIT" answers and closes, and an unknown command is answered with "500 "
// and the text received.
#pragma once

#include "net/multiplexed_server.h"
#include "net/server_connection.h"
#include "net/socket_set.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

class LineConnection : public CServerConnection {
public:
    enum : int32_t { kGreet, kCommand, kEcho, kQuit, kWrite, kUnknown, kFinished };

    std::string greeting;  // sent first when not empty
    std::vector<std::string> dispatched;  // the text each command was handed

    explicit LineConnection(ClockSource clock = SystemSeconds)
        : CServerConnection(kCommand, "\r\n", clock)
    {
    }

    void AddStates() override
    {
        for (auto [id, next, errorNext, name] :
             {std::tuple{kGreet, kWrite, kFinished, "greet"},
              std::tuple{kCommand, kCommand, kUnknown, "command"},
              std::tuple{kWrite, kCommand, kFinished, "write"},
              std::tuple{kUnknown, kWrite, kFinished, "unknown"},
              std::tuple{kFinished, kFinished, kFinished, "finished"}}) {
            CState* state = new CState(id, next, errorNext, name);
            AddState(&state);
        }
        for (auto [id, word] : {std::pair{kEcho, "ECHO"}, std::pair{kQuit, "QUIT"}}) {
            auto* command = new CCommandState(id, kWrite, kUnknown, word, "", "");
            AddCommandState(&command);
        }
        machine->finishedState = kFinished;
    }

    int DispatchCommand(CCommandState* command) override
    {
        dispatched.emplace_back(receive.data, endOfLine);
        if (command->id == kQuit) {
            Queue("221 bye\r\n");
            send.closeAfterSend = 1;
        } else {
            Queue(dispatched.back());
        }
        return kWrite;
    }

    int HandleState(CState* state) override
    {
        switch (state->id) {
        case kGreet:
            if (greeting.empty())
                return kCommand;
            Queue(greeting);
            return kWrite;
        case kWrite:
            return sending ? kWrite : kCommand;
        case kUnknown:
            Queue("500 " + std::string(unknownLine.data ? unknownLine.data : ""));
            return kWrite;
        default:
            Reset(0);
            return kFinished;
        }
    }

    void Queue(const std::string& text)
    {
        SetReceiving(0);
        send.text.Set(static_cast<int32_t>(text.size()), text.data());
        SetSending(1);
    }
};

class LineServer : public CMultiplexedServer {
public:
    std::string greeting;
    std::vector<std::string> refused;
    ClockSource clock = SystemSeconds;

    explicit LineServer(int32_t count, int32_t port = 0) : CMultiplexedServer("line", count, port) {}

    CMultiplexerConnection* CreateConnection() override
    {
        auto* connection = new LineConnection(clock);
        connection->greeting = greeting;
        return connection;
    }

    void OnRefused(const char* peerAddress) override { refused.emplace_back(peerAddress); }

    LineConnection* At(int32_t i) { return static_cast<LineConnection*>(connections.GetAt(i)); }

    // One network pass as the main loop runs it: no wait after a pass that
    // moved bytes.
    int Pass(int32_t waitMs)
    {
        CSocketSet set;
        PrepareSelect(&set);
        set.Wait(lastWork ? 0 : waitMs);
        lastWork = Poll(&set);
        return lastWork;
    }

private:
    int lastWork = 0;
};
