// The sync pool's batches: each is told once, with its own result, after
// its last sync; an empty batch at once; a failed batch leaves the others
// and Wait's result alone. Its removals, and the grouped hand-over of
// deferred file work.
#include "storage/file_sync_pool.h"

#include "storage/deferred_file_work.h"
#include "tests/support/other_thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_wakeups.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<bool> synced{false};
};

TEST(FileSyncPoolBatch, EachBatchToldOnceWithItsOwnResult)
{
    TempFolder folder;
    std::vector<std::string> written;
    for (int i = 0; i < 12; ++i) {
        written.push_back(folder.Path() + "file" + std::to_string(i));
        std::ofstream(written.back()) << "data " << i;
    }
    CFileSyncPool pool;
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool synced;
    };
    const std::vector<Case> cases = {
        {"files and their folder", {written[0], written[1], written[2]}, {folder.Path()}, true},
        {"a file gone since counts as synced", {folder.Path() + "gone"}, {folder.Path()}, true},
        {"a missing folder fails its batch", {written[3]}, {folder.Path() + "missing/"}, false},
        {"a folder alone", {}, {folder.Path()}, true},
        {"many files", {written.begin() + 4, written.end()}, {}, true},
    };
    std::vector<Outcome> outcomes(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> files = cases[i].files;
        std::vector<std::string> folders = cases[i].folders;
        Outcome& outcome = outcomes[i];
        pool.StartBatch(files, folders, [&outcome](bool synced) {
            outcome.synced = synced;
            ++outcome.calls;
        });
        EXPECT_TRUE(files.empty() && folders.empty()) << cases[i].name;
    }
    // Wait covers the batches; their failures are theirs alone.
    EXPECT_TRUE(pool.Wait());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outcomes[i].calls.load(), 1) << cases[i].name;
        EXPECT_EQ(outcomes[i].synced.load(), cases[i].synced) << cases[i].name;
    }
}

TEST(FileSyncPoolBatch, EmptyBatchIsToldAtOnceAndStartStillReportsItsOwn)
{
    CFileSyncPool pool;
    std::vector<std::string> none;
    std::vector<std::string> noFolders;
    bool told = false;
    pool.StartBatch(none, noFolders, [&](bool synced) { told = synced; });
    EXPECT_TRUE(told);

    TempFolder folder;
    std::vector<std::string> folders = {folder.Path() + "missing/"};
    pool.Start(none, folders);
    EXPECT_FALSE(pool.Wait());
    EXPECT_TRUE(pool.Wait());
}

TEST(FileSyncPoolBatch, BatchesFromManyThreadsAllEnd)
{
    TempFolder folder;
    CFileSyncPool pool;
    std::atomic<int> told{0};
    ASSERT_TRUE(RunOnThreads(4, "Sender", [&](int t) {
        for (int i = 0; i < 25; ++i) {
            const std::string path = folder.Path() + std::to_string(t) + "_" + std::to_string(i);
            std::ofstream(path) << i;
            std::vector<std::string> files = {path};
            std::vector<std::string> folders = {folder.Path()};
            pool.StartBatch(files, folders, [&](bool synced) { told += synced ? 1 : 1000; });
        }
    }));
    EXPECT_TRUE(WaitUntil([&] { return told.load() >= 100; }));
    pool.Wait();
    EXPECT_EQ(told.load(), 100);
}

// Batches that ask for a folder while its sync waits in the queue share
// that one sync (it begins after their changes): all eight threads held
// by file syncs, five batches and a Start ask for the same folder and one
// sync serves them, each batch told once with that sync's result (and
// Wait with it for the Start); a folder sync already running is not
// joined.
TEST(FileSyncPoolBatch, WaitingFolderSyncsServeEveryBatchThatAsks)
{
    for (const bool folderFails : {false, true}) {
        SCOPED_TRACE(folderFails);
        CFileSyncPool pool;
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        std::map<std::string, int> syncs;
        pool.SetSyncer([&](const std::string& path, bool isFolder) {
            std::unique_lock<std::mutex> hold(lock);
            ++syncs[path];
            changed.notify_all();
            changed.wait(hold, [&] { return open; });
            return !(isFolder && folderFails);
        });
        std::vector<std::string> none;
        std::vector<Outcome> held(CFileSyncPool::kThreads);
        for (size_t i = 0; i < held.size(); ++i) {
            std::vector<std::string> files = {"file" + std::to_string(i)};
            Outcome& outcome = held[i];
            pool.StartBatch(files, none, [&outcome](bool synced) {
                outcome.synced = synced;
                ++outcome.calls;
            });
        }
        {
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] {
                return syncs.size() == CFileSyncPool::kThreads;
            }));
        }
        std::vector<Outcome> sharing(5);
        for (Outcome& outcome : sharing) {
            std::vector<std::string> folders = {"folder"};
            pool.StartBatch(none, folders, [&outcome](bool synced) {
                outcome.synced = synced;
                ++outcome.calls;
            });
        }
        std::vector<std::string> folders = {"folder"};
        pool.Start(none, folders);
        {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
            changed.notify_all();
        }
        EXPECT_EQ(pool.Wait(), !folderFails);
        for (const Outcome& outcome : held)
            EXPECT_TRUE(outcome.calls == 1 && outcome.synced);
        for (const Outcome& outcome : sharing) {
            EXPECT_EQ(outcome.calls.load(), 1);
            EXPECT_EQ(outcome.synced.load(), !folderFails);
        }
        EXPECT_EQ(syncs["folder"], 1);

        // Asked again once that sync has run: a sync of its own.
        Outcome later;
        folders = {"folder"};
        pool.StartBatch(none, folders, [&later](bool synced) {
            later.synced = synced;
            ++later.calls;
        });
        pool.Wait();
        EXPECT_EQ(later.calls.load(), 1);
        EXPECT_EQ(syncs["folder"], 2);
    }
}

// A staged batch: its step runs on the pool once every file synced, and
// the folders it names are synced before the batch is told; a failed
// file sync skips the step, a failed step syncs nothing more, and without
// files the step runs at once. The syncs and the step are recorded in the
// order they ran.
TEST(FileSyncPoolBatch, StagedBatchRunsItsStepBetweenFilesAndFolders)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* failing;  // the path whose sync fails, or null
        bool stepSucceeds;
        std::vector<std::string> order;  // what ran, in turn
        bool synced;
    };
    const std::vector<Case> cases = {
        {"files, step, folder", {"a", "b"}, nullptr, true, {"a", "b", "step", "folder/"}, true},
        {"a failed file sync skips the step", {"a", "b"}, "b", true, {"a", "b"}, false},
        {"a failed step syncs no folder", {"a"}, nullptr, false, {"a", "step"}, false},
        {"a failed folder sync fails the batch", {"a"}, "folder/", true, {"a", "step", "folder/"}, false},
        {"without files the step runs at once", {}, nullptr, true, {"step", "folder/"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileSyncPool pool;
        std::mutex lock;
        std::vector<std::string> ran;
        pool.SetSyncer([&](const std::string& path, bool) {
            std::lock_guard<std::mutex> hold(lock);
            ran.push_back(path);
            return !c.failing || path != c.failing;
        });
        std::vector<std::string> files = c.files;
        Outcome outcome;
        pool.StartBatchThen(
            files,
            [&](std::vector<std::string>& folders) {
                std::lock_guard<std::mutex> hold(lock);
                ran.push_back("step");
                folders.push_back("folder/");
                return c.stepSucceeds;
            },
            [&outcome](bool synced) {
                outcome.synced = synced;
                ++outcome.calls;
            });
        EXPECT_TRUE(files.empty());
        EXPECT_TRUE(WaitUntil([&] { return outcome.calls.load() > 0; }));
        pool.Wait();
        EXPECT_EQ(outcome.calls.load(), 1);
        EXPECT_EQ(outcome.synced.load(), c.synced);
        std::vector<std::string> order = ran;
        // Files of one batch sync on threads of their own, in any order.
        std::sort(order.begin(), order.begin() + std::min(order.size(), c.files.size()));
        EXPECT_EQ(order, c.order);
    }
}

// A job wakes one sleeping thread, not the pool: with every thread made
// and idle, jobs handed over one at a time cost the pool's threads about
// one wait each (woken all together, eight threads would run per job,
// seven of them to find the queue already taken, and wait again).
TEST(FileSyncPoolBatch, AJobWakesOneSleepingThread)
{
    CFileSyncPool pool;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::set<uint32_t> threads;
    pool.SetSyncer([&](const std::string&, bool) {
        std::unique_lock<std::mutex> hold(lock);
        threads.insert(static_cast<uint32_t>(gettid()));
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
        return true;
    });
    std::vector<std::string> none;
    for (size_t i = 0; i < CFileSyncPool::kThreads; ++i) {
        std::vector<std::string> files = {"file" + std::to_string(i)};
        pool.Start(files, none);
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                                     [&] { return threads.size() == CFileSyncPool::kThreads; }));
        open = true;
        changed.notify_all();
    }
    ASSERT_TRUE(pool.Wait());
    auto switches = [&] {
        int64_t total = 0;
        for (uint32_t tid : threads)
            total += ThreadSwitches(tid, true);
        return total;
    };
    const int64_t before = switches();
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
        std::atomic<bool> told{false};
        std::vector<std::string> files = {"one"};
        pool.StartBatch(files, none, [&told](bool) { told = true; });
        ASSERT_TRUE(WaitUntil([&] { return told.load(); }));
    }
    EXPECT_LT(switches() - before, kJobs * 3);
}

// Senders that each wait for their batch before the next keep the pool
// going between sleep and work, so a woken thread often finds its job
// taken by one that just finished: every batch must still be told, and
// promptly, however the wakes and the jobs fall out.
TEST(FileSyncPoolBatch, EveryJobRunsHoweverTheWakesFallOut)
{
    CFileSyncPool pool;
    pool.SetSyncer([](const std::string& path, bool) {
        std::this_thread::sleep_for(std::chrono::microseconds(path.size() % 7 * 40));
        return true;
    });
    std::atomic<int> stalled{0};
    ASSERT_TRUE(RunOnThreads(6, "Sender", [&](int t) {
        for (int i = 0; i < 150; ++i) {
            auto told = std::make_shared<std::atomic<bool>>(false);
            std::vector<std::string> files = {std::string(static_cast<size_t>(t + i), 'f')};
            std::vector<std::string> none;
            pool.StartBatch(files, none, [told](bool) { *told = true; });
            if (!WaitUntil([&] { return told->load(); }, 5000)) {
                ++stalled;
                return;
            }
        }
    }));
    EXPECT_EQ(stalled.load(), 0);
    EXPECT_TRUE(pool.Wait());
}

TEST(FileSyncPoolRemoval, FilesGoThenEachFolderIsSyncedOnce)
{
    TempFolder folder;
    const std::string other = folder.Path() + "other/";
    std::filesystem::create_directories(other);
    std::vector<std::string> written;
    for (const std::string& base : {folder.Path(), folder.Path(), other}) {
        written.push_back(base + "file" + std::to_string(written.size()));
        std::ofstream(written.back()) << "data";
    }
    CFileSyncPool pool;
    std::mutex mutex;
    std::map<std::string, int> folderSyncs;
    std::vector<std::string> seenLeft;  // files still there when a folder was synced
    pool.SetSyncer([&](const std::string& path, bool isFolder) {
        std::lock_guard<std::mutex> guard(mutex);
        if (!isFolder)
            return true;
        ++folderSyncs[path];
        for (const std::string& file : written)
            if (std::filesystem::exists(file))
                seenLeft.push_back(file);
        return path != folder.Path() + "missing/";
    });
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool synced;
    };
    const std::vector<Case> cases = {
        {"files of two folders", written, true},
        {"a file gone already counts as removed", {folder.Path() + "gone"}, true},
        {"a folder whose sync fails fails the removal", {folder.Path() + "missing/file"}, false},
    };
    std::vector<Outcome> outcomes(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> files = cases[i].files;
        Outcome& outcome = outcomes[i];
        pool.StartRemoval(files, [&outcome](bool synced) {
            outcome.synced = synced;
            ++outcome.calls;
        });
        EXPECT_TRUE(files.empty()) << cases[i].name;
        // One at a time: removals run side by side on the pool's threads,
        // and a later one's folder sync may come before an earlier one's
        // deletes.
        EXPECT_TRUE(pool.Wait());
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outcomes[i].calls.load(), 1) << cases[i].name;
        EXPECT_EQ(outcomes[i].synced.load(), cases[i].synced) << cases[i].name;
    }
    for (const std::string& file : written)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // Every folder sync came after the deletes of its removal.
    EXPECT_TRUE(seenLeft.empty());
    EXPECT_EQ(folderSyncs[other], 1);
    // Once for the first removal's two files, once for the gone one's.
    EXPECT_EQ(folderSyncs[folder.Path()], 2);
    std::vector<std::string> none;
    int toldEmpty = 0;
    pool.StartRemoval(none, [&toldEmpty](bool synced) { toldEmpty += synced ? 1 : 0; });
    EXPECT_EQ(toldEmpty, 1);
}

TEST(DeferredFileWork, GroupsGoWhenFullWhenTheFirstWaitedOrWhenAskedOrAtTheEnd)
{
    TempFolder folder;
    CFileSyncPool pool;
    std::mutex mutex;
    int folderSyncs = 0;
    pool.SetSyncer([&](const std::string& path, bool isFolder) {
        std::lock_guard<std::mutex> guard(mutex);
        folderSyncs += isFolder ? 1 : 0;
        return true;
    });
    auto write = [&](int i) {
        const std::string path = folder.Path() + "f" + std::to_string(i);
        std::ofstream(path) << i;
        return path;
    };
    auto synced = [&] {
        pool.Wait();
        std::lock_guard<std::mutex> guard(mutex);
        return folderSyncs;
    };
    {
        CDeferredFileWork work(pool);
        // A folder asked for again within a group counts once.
        for (int i = 0; i < 5; ++i)
            work.SyncFolder(folder.Path());
        const std::string first = write(0);
        work.Remove(first);
        EXPECT_EQ(work.Gathered(), 2u);
        work.Release();
        EXPECT_EQ(work.Gathered(), 2u);
        EXPECT_TRUE(std::filesystem::exists(first));
        // The first item waited long enough.
        std::this_thread::sleep_for(CDeferredFileWork::kDelay + std::chrono::milliseconds(20));
        work.Release();
        EXPECT_EQ(work.Gathered(), 0u);
        EXPECT_EQ(synced(), 2);  // the folder asked for, and the removal's
        EXPECT_FALSE(std::filesystem::exists(first));

        // A full group goes at once.
        std::vector<std::string> files;
        for (size_t i = 0; i < CDeferredFileWork::kGroup; ++i) {
            files.push_back(write(static_cast<int>(i) + 1));
            work.Remove(files.back());
        }
        work.Release();
        EXPECT_EQ(work.Gathered(), 0u);
        pool.Wait();
        for (const std::string& file : files)
            EXPECT_FALSE(std::filesystem::exists(file)) << file;

        const std::string asked = write(100);
        work.Remove(asked);
        work.Release(true);
        pool.Wait();
        EXPECT_FALSE(std::filesystem::exists(asked));

        const std::string left = write(101);
        work.Remove(left);
    }
    // What is left goes when the work ends.
    pool.Wait();
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "f101"));
}

}  // namespace
