// The kept job thread: every job runs on the same thread, named, not the
// caller's; Wait returns once the job begun has run; the object's end waits
// for the job in hand.
#include "platform/job_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(JobThread, JobsRunOneAfterAnotherOnOneKeptThread)
{
    std::vector<std::thread::id> ran;
    std::vector<std::string> names;
    {
        CJobThread worker("KeptWorker");
        for (int i = 0; i < 5; ++i) {
            worker.Begin([&] {
                ran.push_back(std::this_thread::get_id());
                names.push_back(ThreadName());
            });
            worker.Wait();
            ASSERT_EQ(ran.size(), static_cast<size_t>(i + 1));
        }
        // Waiting with nothing begun returns at once.
        worker.Wait();
    }
    for (size_t i = 0; i < ran.size(); ++i) {
        EXPECT_NE(ran[i], std::this_thread::get_id());
        EXPECT_EQ(ran[i], ran[0]);
        EXPECT_EQ(names[i], "KeptWorker");
    }
}

TEST(JobThread, TheEndWaitsForTheJobInHand)
{
    std::atomic<bool> finished{false};
    {
        CJobThread worker("SlowJob");
        worker.Begin([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

}  // namespace
