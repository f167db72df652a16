// Runs a multiplexer's network passes (an HTTP or SMTP server's) on a thread
// of its own while the object lives, for tests that talk to the server from
// the test's thread.
#pragma once

#include "net/multiplexer.h"
#include "net/socket_set.h"
#include "platform/thread.h"

#include <stop_token>

class ServingThread {
public:
    explicit ServingThread(CMultiplexer& server) : server(server)
    {
        thread.StartBody([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                CSocketSet set;
                this->server.PrepareSelect(&set);
                set.Wait(5);
                this->server.Poll(&set);
            }
        });
    }
    ~ServingThread() { thread.Stop(); }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

private:
    CMultiplexer& server;
    CThread thread{"Serving"};
};
