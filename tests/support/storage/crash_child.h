// Runs work in a forked child and kills it with SIGKILL at a chosen moment:
// the child reports progress by calling the given report function (one
// number per completed step, through a pipe); the parent waits until the
// child has reported at least minSteps steps (or ended, having killed itself
// at a moment of its own), lets it run delayMicros more, and kills it.
// Answers the last step the child reported before it died (steps count
// from 1; 0 when it reported none), or -1 when it
// ended in any other way than by SIGKILL. The wait for minSteps polls for
// the reports as they come; it is bounded by a generous timeoutMs, after which the parent
// kills the child anyway.
#pragma once

#include "storage/write_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

inline int64_t RunAndKill(const std::function<void(const std::function<void(int64_t)>&)>& work, int64_t minSteps,
                          int32_t delayMicros, int32_t timeoutMs = 120000)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        int out = fds[1];
        work([out](int64_t step) {
            ssize_t ignored = write(out, &step, sizeof step);
            (void)ignored;
        });
        _exit(0);
    }
    close(fds[1]);
    int64_t last = 0;
    bool ended = false;
    // Each report is taken as it comes, with no pause between looks: a
    // pause would let the child run on past the chosen moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended && last < minSteps && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fds[0], POLLIN, 0};
        if (poll(&waiting, 1, 100) > 0) {
            int64_t step;
            if (read(fds[0], &step, sizeof step) == static_cast<ssize_t>(sizeof step))
                last = step;
            else
                ended = true;
        }
    }
    if (!ended && last >= minSteps && delayMicros > 0)
        usleep(static_cast<useconds_t>(delayMicros));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Reports written before the kill are still in the pipe.
    int64_t step;
    while (read(fds[0], &step, sizeof step) == static_cast<ssize_t>(sizeof step))
        last = step;
    close(fds[0]);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? last : -1;
}

// When to kill a writer: after minSteps reported steps and delayMicros more
// (by the test), or, with killAtWrite above 0, by the child itself right
// after the killAtWrite-th write that a journal applies in it.
struct CrashMoment {
    int64_t minSteps;
    int32_t delayMicros;
    int64_t killAtWrite;
};

inline int64_t crashKillAtWrite = 0;

inline void KillAtCrashWrite(int64_t applied)
{
    if (applied == crashKillAtWrite)
        raise(SIGKILL);
}

// RunAndKill at the given moment.
inline int64_t RunAndKillAt(const CrashMoment& moment,
                            const std::function<void(const std::function<void(int64_t)>&)>& work)
{
    auto child = [&](const std::function<void(int64_t)>& report) {
        if (moment.killAtWrite > 0) {
            crashKillAtWrite = moment.killAtWrite;
            CWriteJournal::SetApplyObserver(KillAtCrashWrite);
        }
        work(report);
    };
    return RunAndKill(child, moment.killAtWrite > 0 ? INT64_MAX : moment.minSteps, moment.delayMicros);
}
