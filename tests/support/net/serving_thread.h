// Runs an HTTP server's network passes on a thread of its own while the
// object lives, for tests that talk to the server from the test's thread.
#pragma once

#include "net/http_server.h"
#include "net/socket_set.h"

#include <atomic>
#include <thread>

class ServingThread {
public:
    explicit ServingThread(CHTTPServer& server) : server(server)
    {
        thread = std::thread([this] {
            while (!stop) {
                CSocketSet set;
                this->server.PrepareSelect(&set);
                set.Wait(5);
                this->server.Poll(&set);
            }
        });
    }
    ~ServingThread()
    {
        stop = true;
        thread.join();
    }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

private:
    CHTTPServer& server;
    std::atomic<bool> stop{false};
    std::thread thread;
};
