// The signals by which the service manager, or a person at a terminal,
// controls the running service: SIGTERM and SIGINT (stop), SIGUSR1 (pause),
// SIGUSR2 (continue) and SIGHUP (examine the configuration now).
//
// They are blocked and taken by one thread of their own with sigwait, so the
// handler is ordinary code that may log, take locks and wait. Block them
// before any other thread starts: threads inherit the mask, and a signal
// meant for the handler must not land on a thread that does not block it.
#pragma once

#include "platform/thread.h"

#include <csignal>
#include <functional>
#include <memory>
#include <stop_token>

class CControlSignals {
public:
    using Handler = std::function<void(int signal)>;

    CControlSignals() = default;
    CControlSignals(const CControlSignals&) = delete;
    CControlSignals& operator=(const CControlSignals&) = delete;
    // Ends the handler thread.
    ~CControlSignals() { Stop(); }

    // Blocks the control signals in the calling thread.
    static void Block();
    // The set of control signals.
    static sigset_t Set();

    // Blocks the signals and starts the thread that hands each one to
    // handler, one at a time. True when the thread runs (also when it ran
    // already).
    bool Start(Handler handler);
    // Ends the thread after the signal it is handling. The signals stay
    // blocked: one that arrives while the process ends must not kill it
    // before it has cleaned up.
    void Stop();
    bool IsRunning() const { return thread != nullptr; }

private:
    void Wait(std::stop_token stop);

    Handler handler;
    std::unique_ptr<CThread> thread;
};
