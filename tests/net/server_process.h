// A real server program (nginx, apache2, python3) started by a test on a
// loopback port, stopped when the object goes. Every wait is bounded.
#pragma once

#include "platform/spawn.h"

#include <string>
#include <vector>

class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // Asks the server to end (SIGTERM) and waits up to five seconds, then
    // kills it with its process group.
    ~ServerProcess();

    // Starts argv and waits up to timeoutMs until 127.0.0.1:port accepts a
    // connection. false (with the reason in error) when it did not start,
    // ended, or never listened.
    bool Start(const std::vector<std::string>& argv, int port, int timeoutMs, std::string& error);

private:
    CChildProcess child;
    bool started = false;
};

// Whether a program file exists and may be run.
bool ProgramAvailable(const char* path);
