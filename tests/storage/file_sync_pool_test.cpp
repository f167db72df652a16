// The sync pool's batches: each is told once, with its own result, after
// its last sync; an empty batch at once; a failed batch leaves the others
// and Wait's result alone.
#include "storage/file_sync_pool.h"

#include "tests/support/other_thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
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

}  // namespace
