/*
 * Start blocks the control signals and then creates a thread that loops in Wait, taking one signal
 * at a time with sigwait and passing it to the handler. Stop ends that loop through the stop token
 * and drops the thread object, after which Start can be called again.
 */
#include "platform/control_signals.h"

#include <pthread.h>

sigset_t CControlSignals::Set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

void CControlSignals::Block()
{
    sigset_t set = Set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool CControlSignals::Start(Handler newHandler)
{
    if (thread)
        return true;
    // This must come before the thread is created: the new thread inherits the mask, and sigwait
    // needs the signals blocked.
    Block();
    handler = std::move(newHandler);
    thread = std::make_unique<CThread>("ControlSignals");
    if (thread->StartBody([this](std::stop_token stop) { Wait(stop); }) != 1) {
        thread.reset();
        return false;
    }
    return true;
}

void CControlSignals::Stop()
{
    if (!thread)
        return;
    thread->Stop();
    thread.reset();
}

void CControlSignals::Wait(std::stop_token stop)
{
    // A stop wakes the thread with a signal addressed to it alone; it sees
    // the stop before it would hand the signal on.
    std::stop_callback wake(stop, [self = pthread_self()] { pthread_kill(self, SIGHUP); });
    const sigset_t set = Set();
    while (!stop.stop_requested()) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (stop.stop_requested())
            break;
        handler(signal);
    }
}
