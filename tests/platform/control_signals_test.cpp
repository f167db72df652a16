// Each control signal sent to the process reaches the handler thread, in
// order, and stopping the thread leaves the signals blocked.
#include "platform/control_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(ControlSignals, EverySignalReachesTheHandlerInOrder)
{
    std::mutex lock;
    std::vector<int> received;
    CControlSignals signals;
    ASSERT_TRUE(signals.Start([&](int signal) {
        std::lock_guard<std::mutex> hold(lock);
        received.push_back(signal);
    }));
    const std::vector<int> sent = {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM};
    for (int signal : sent) {
        // The count is taken before the signal goes out, since the handler may run before kill
        // returns and its entry would then already be included.
        size_t before;
        {
            std::lock_guard<std::mutex> hold(lock);
            before = received.size();
        }
        kill(getpid(), signal);
        // The next signal waits for this one to arrive, because different signals pending together
        // need not be delivered in the order sent.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                // A signal that does not arrive ends the wait after five seconds, and the
                // comparison with sent then fails.
                if (received.size() > before || std::chrono::steady_clock::now() > deadline)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    signals.Stop();
    EXPECT_FALSE(signals.IsRunning());
    EXPECT_EQ(received, sent);

    sigset_t mask;
    // With a null set the mask is only read, and SIG_BLOCK is ignored.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGTERM)) << "a late stop must not end the process";
}
