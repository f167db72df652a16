// The private Postfix (tests/support/net/private_postfix.h) of the
// benchmarks that measure against it, never left running: besides its
// owner's end, one still running when the program exits (its object kept
// for the whole run) is stopped then, and a benchmark cut short by a signal
// ends every master before the signal ends the benchmark.
#pragma once

#include "tests/support/net/private_postfix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class BenchPostfix {
public:
    BenchPostfix() = default;
    BenchPostfix(const BenchPostfix&) = delete;
    BenchPostfix& operator=(const BenchPostfix&) = delete;
    ~BenchPostfix() { Stop(); }

    // Starts the private Postfix below folder (PrivatePostfix::Start) and
    // watches it from then on.
    bool Start(const std::string& folder, const PrivatePostfixSettings& settings, std::string& error)
    {
        if (!server.Start(folder, settings, error))
            return false;
        Watch(true);
        return true;
    }

    // Ends the master and its processes.
    void Stop()
    {
        Watch(false);
        server.Stop();
    }

    PrivatePostfix server;

private:
    static constexpr size_t kMostMasters = 8;

    // Every watched instance, for the stop at exit.
    static std::vector<BenchPostfix*>& Watched()
    {
        static std::vector<BenchPostfix*>* watched = new std::vector<BenchPostfix*>;
        return *watched;
    }
    static std::mutex& WatchedLock()
    {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }
    // The watched masters' process ids, which the signal handler reads.
    static std::array<std::atomic<pid_t>, kMostMasters>& Masters()
    {
        static std::array<std::atomic<pid_t>, kMostMasters> masters{};
        return masters;
    }

    // Adds this instance to (or removes it from) the ones stopped at exit
    // and on a signal; the first addition installs the exit hook and the
    // signal handlers.
    void Watch(bool on)
    {
        static std::once_flag hooks;
        if (on)
            std::call_once(hooks, [] {
                std::atexit(StopAllAtExit);
                struct sigaction action = {};
                action.sa_handler = EndMastersOnSignal;
                action.sa_flags = SA_RESETHAND;
                sigemptyset(&action.sa_mask);
                for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT})
                    sigaction(signal, &action, nullptr);
            });
        std::lock_guard<std::mutex> guard(WatchedLock());
        std::vector<BenchPostfix*>& watched = Watched();
        watched.erase(std::remove(watched.begin(), watched.end(), this), watched.end());
        for (std::atomic<pid_t>& slot : Masters()) {
            pid_t mine = master;
            if (master && slot.compare_exchange_strong(mine, 0))
                break;
        }
        master = 0;
        if (!on)
            return;
        watched.push_back(this);
        master = server.MasterPid();
        for (std::atomic<pid_t>& slot : Masters()) {
            pid_t empty = 0;
            if (master && slot.compare_exchange_strong(empty, master))
                break;
        }
    }

    static void StopAllAtExit()
    {
        std::vector<BenchPostfix*> watched;
        {
            std::lock_guard<std::mutex> guard(WatchedLock());
            watched = Watched();
        }
        for (BenchPostfix* each : watched)
            each->Stop();
    }

    // Ends every watched master (which ends its processes), then the signal
    // does what it would have done. Async-signal-safe calls only.
    static void EndMastersOnSignal(int signal)
    {
        for (std::atomic<pid_t>& slot : Masters())
            if (const pid_t pid = slot.load(); pid > 1)
                kill(pid, SIGTERM);
        raise(signal);
    }

    pid_t master = 0;
};
