// Listening and connected sockets on 127.0.0.1 for the network tests.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "net/server_socket.h"
#include "net/socket.h"
#include "net/socket_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

// Accepts the next client within timeoutMs; null when none came.
inline std::unique_ptr<CServerSocket> AcceptWithin(CServerSocket& listener, int timeoutMs = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        set.AddRead(listener.handle, 1);
        set.Select(50);
        CServerSocket* client = nullptr;
        listener.Accept(&client, nullptr, &set);
        if (client)
            return std::unique_ptr<CServerSocket>(client);
    }
    return nullptr;
}

// A connected pair over loopback: client (non-blocking) and its accepted peer.
struct LoopbackPair {
    CServerSocket listener;
    CSocket client;
    std::unique_ptr<CServerSocket> server;

    explicit LoopbackPair(int clientFlags = 15)
    {
        int port = ListenLoopback(listener);
        EXPECT_NE(port, 0);
        EXPECT_EQ(client.Create(clientFlags, SOCK_STREAM), 0);
        EXPECT_EQ(client.Connect("127.0.0.1", port, 1), 0);
        server = AcceptWithin(listener);
        EXPECT_NE(server, nullptr);
        WaitWritable(client);
    }

    static void WaitWritable(CSocket& socket)
    {
        CSocketSet set;
        set.AddWrite(socket.handle);
        set.Select(5000);
    }
};

// Receives into text until it holds at least count bytes or timeoutMs passed;
// the last receive result.
inline int ReceiveAtLeast(CSocket& socket, CBinStr& text, int32_t count, int timeoutMs = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int rc = 0;
    while (text.length < count && std::chrono::steady_clock::now() < until) {
        if (!socket.HasPendingData()) {
            CSocketSet set;
            set.AddRead(socket.handle, 1);
            if (socket.WantsWrite())
                set.AddWrite(socket.handle);
            set.Select(50);
            if (set.IsWritable(socket.handle)) {
                int32_t sent = 0;
                socket.Send(nullptr, 0, &sent);
            }
            if (!set.IsReadable(socket.handle))
                continue;
        }
        rc = socket.ReceiveAppend(text);
        if (rc != 0 && rc != -10004)
            break;
    }
    return rc;
}
