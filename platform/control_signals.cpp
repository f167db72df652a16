#include "platform/control_signals.h"

#include <pthread.h>
#include <system_error>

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
    if (thread.joinable())
        return true;
    Block();
    handler = std::move(newHandler);
    stopping = false;
    try {
        thread = std::thread(&CControlSignals::Wait, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CControlSignals::Stop()
{
    if (!thread.joinable())
        return;
    stopping = true;
    // Wakes the thread with a signal addressed to it alone; it sees the
    // stop before it would hand the signal on.
    pthread_kill(thread.native_handle(), SIGHUP);
    thread.join();
}

void CControlSignals::Wait()
{
    const sigset_t set = Set();
    while (!stopping) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (stopping)
            break;
        handler(signal);
    }
}
