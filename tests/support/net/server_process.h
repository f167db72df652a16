// A real server program (nginx, apache2, python3, slapd) started by a test on a
// loopback port, stopped when the object goes. Every wait is bounded.
#pragma once

#include "platform/spawn.h"
#include "tests/support/net/loopback_port.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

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
    // Kills the server with its process group at once and reaps it, for a
    // server whose orderly stop only costs the test time.
    void Kill()
    {
        if (started)
            child.Wait(0, nullptr);
        started = false;
    }
    // The server's process id; 0 before it started.
    pid_t Pid() const { return started ? child.Pid() : 0; }

private:
    CChildProcess child;
    bool started = false;
};

// Whether a program file exists and may be run.
bool ProgramAvailable(const char* path);

// Whether the process has ended (a zombie not yet reaped counts as ended).
inline bool ServerProcessHasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

inline ServerProcess::~ServerProcess()
{
    if (!started)
        return;
    child.Signal(SIGTERM);
    child.Wait(5000, nullptr);
}

inline bool ServerProcess::Start(const std::vector<std::string>& argv, int port, int timeoutMs, std::string& error)
{
    std::vector<const char*> args;
    for (const std::string& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    SpawnOptions options;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    if (int failure = child.Start(args[0], args.data(), options); failure != 0) {
        error = argv[0] + " did not start: " + std::strerror(failure);
        return false;
    }
    started = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        int handle = ConnectLoopbackRaw(port);
        if (handle >= 0) {
            close(handle);
            return true;
        }
        if (ServerProcessHasEnded(child.Pid())) {
            error = argv[0] + " ended without listening";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = argv[0] + " did not listen on port " + std::to_string(port);
    return false;
}

inline bool ProgramAvailable(const char* path)
{
    return access(path, X_OK) == 0;
}
