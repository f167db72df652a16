// The release batch's flushes while the caller goes on: a started flush
// returns at once, what is added meanwhile goes with the next flush, and
// each flush's after-flush work is told once that flush has ended, in the
// order the flushes were started, with that flush's own result.
#include "storage/release_batch.h"

#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A sync that holds every path naming the gate's word until the gate opens.
class SyncGate {
public:
    explicit SyncGate(std::string word) : word(std::move(word)) {}
    CFileSyncPool::Syncer Syncer()
    {
        return [this](const std::string& path, bool) {
            if (path.find(word) != std::string::npos) {
                std::unique_lock<std::mutex> held(lock);
                opened.wait(held, [this] { return open; });
            }
            return true;
        };
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> held(lock);
            open = true;
        }
        opened.notify_all();
    }

private:
    std::string word;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

// Writes a file with a line of text; its path.
std::string Written(const std::string& path)
{
    std::ofstream(path) << "message\n";
    return path;
}

TEST(ReleaseBatchFlush, AStartedFlushLeavesTheCallerFreeAndEachFlushTellsItsOwnWorkInOrder)
{
    TempFolder folder;
    const std::string dir = folder.Path();
    SyncGate gate("slow");
    std::vector<std::string> told;
    {
        CReleaseBatch batch;
        batch.SetSyncer(gate.Syncer());

        // The first flush waits on its file's sync; Start returns all the same.
        EXPECT_EQ(batch.NextFlush(), 1u);
        batch.CommitFirst(Written(dir + ".slow.tmp"), dir + "slow");
        batch.ReleaseAfter(Written(dir + "source1"));
        batch.AfterFlush([&](bool flushed) { told.push_back(flushed ? "first" : "first failed"); });
        batch.Start();
        EXPECT_TRUE(batch.Flushing());
        EXPECT_TRUE(batch.Empty());

        // What is added meanwhile goes with the second flush, which ends first.
        EXPECT_EQ(batch.NextFlush(), 2u);
        batch.CommitFirst(Written(dir + ".quick.tmp"), dir + "quick");
        batch.ReleaseAfter(Written(dir + "source2"));
        batch.AfterFlush([&](bool flushed) { told.push_back(flushed ? "second" : "second failed"); });
        batch.Start();
        ASSERT_TRUE(WaitUntil([&] { return batch.Ended(); }, 60000));
        EXPECT_TRUE(std::filesystem::exists(dir + "quick"));

        // Work is told in the order the flushes started: nothing while the
        // first is under way, and its file and source stay as they were.
        EXPECT_TRUE(batch.Collect());
        EXPECT_TRUE(told.empty());
        EXPECT_TRUE(batch.Flushing());
        EXPECT_FALSE(std::filesystem::exists(dir + "slow"));
        EXPECT_TRUE(std::filesystem::exists(dir + ".slow.tmp"));
        EXPECT_TRUE(std::filesystem::exists(dir + "source1"));

        gate.Open();
        EXPECT_TRUE(batch.Flush());
        EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
        EXPECT_FALSE(batch.Flushing());
        EXPECT_TRUE(batch.Settle());
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "slow"));
    EXPECT_TRUE(std::filesystem::exists(dir + "quick"));
    EXPECT_FALSE(std::filesystem::exists(dir + "source1"));
    EXPECT_FALSE(std::filesystem::exists(dir + "source2"));
}

TEST(ReleaseBatchFlush, AFailedFlushKeepsItsSourcesAndTellsItsFailureAloneWhileTheOtherGoesOn)
{
    TempFolder folder;
    const std::string dir = folder.Path();
    std::vector<std::string> told;
    CReleaseBatch batch;
    batch.SetSyncer([](const std::string& path, bool) { return path.find("bad") == std::string::npos; });

    batch.CommitFirst(Written(dir + ".bad.tmp"), dir + "bad");
    batch.ReleaseAfter(Written(dir + "kept"));
    batch.AfterFlush([&](bool flushed) { told.push_back(flushed ? "bad flushed" : "bad failed"); });
    batch.Start();
    batch.CommitFirst(Written(dir + ".good.tmp"), dir + "good");
    batch.ReleaseAfter(Written(dir + "released"));
    batch.AfterFlush([&](bool flushed) { told.push_back(flushed ? "good flushed" : "good failed"); });
    batch.Start();

    EXPECT_FALSE(batch.Flush());
    EXPECT_TRUE(batch.Settle());
    EXPECT_EQ(told, (std::vector<std::string>{"bad failed", "good flushed"}));
    // The failed flush's new file is gone and its source kept; the other
    // flush is whole.
    EXPECT_FALSE(std::filesystem::exists(dir + ".bad.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir + "bad"));
    EXPECT_TRUE(std::filesystem::exists(dir + "kept"));
    EXPECT_TRUE(std::filesystem::exists(dir + "good"));
    EXPECT_FALSE(std::filesystem::exists(dir + "released"));
    // The failure was reported once.
    EXPECT_TRUE(batch.Flush());
}

// Work files and their copies (a copy into Queue, and an archive copy made
// on the way): a copy that cannot be renamed into place (a folder stands in
// its way) keeps its own work file only; the work files whose copies all
// went are deleted, or a restart would handle and send them again.
TEST(ReleaseBatchFlush, AFailedRenameKeepsOnlyTheWorkFilesWhoseCopiesDidNotAllGo)
{
    TempFolder folder;
    const std::string dir = folder.Path();
    const struct {
        const char* work;  // the source, or null for copies of a message that left by rename
        std::vector<const char*> copies;
        const char* blocked;  // the copy whose rename fails
        std::vector<const char*> inPlace;
        bool workKept;
    } cases[] = {
        {"first", {"queue-first"}, nullptr, {"queue-first"}, false},
        // Its first copy fails: the copy after it is not put in place either.
        {"blocked", {"archive-blocked", "queue-blocked"}, "archive-blocked", {}, true},
        {nullptr, {"archive-renamed"}, "archive-renamed", {}, false},
        {"both", {"archive-both", "queue-both"}, nullptr, {"archive-both", "queue-both"}, false},
        {"last", {"queue-last"}, nullptr, {"queue-last"}, false},
    };
    std::vector<bool> told;
    CReleaseBatch batch;
    for (const auto& c : cases) {
        batch.StartGroup();
        for (const char* copy : c.copies) {
            if (c.blocked && std::string(copy) == c.blocked)
                std::filesystem::create_directories(dir + copy + "/in-the-way");
            batch.CommitFirst(Written(dir + "." + copy + ".tmp"), dir + copy);
        }
        if (c.work)
            batch.ReleaseAfter(Written(dir + c.work));
    }
    batch.AfterFlush([&](bool flushed) { told.push_back(flushed); });
    EXPECT_EQ(batch.Waiting(), 4u);

    // The flush failed, and says so; the work files went all the same.
    EXPECT_FALSE(batch.Flush());
    EXPECT_TRUE(batch.Settle());
    EXPECT_EQ(told, std::vector<bool>{false});
    for (const auto& c : cases) {
        const std::string name = c.work ? c.work : c.copies.front();
        if (c.work)
            EXPECT_EQ(std::filesystem::exists(dir + c.work), c.workKept) << name;
        for (const char* copy : c.copies) {
            EXPECT_FALSE(std::filesystem::exists(dir + "." + copy + ".tmp")) << copy;
            const bool placed = std::find_if(c.inPlace.begin(), c.inPlace.end(), [&](const char* in) {
                                    return std::string(in) == copy;
                                }) != c.inPlace.end();
            EXPECT_EQ(std::filesystem::is_regular_file(dir + copy), placed) << copy;
        }
    }
    EXPECT_TRUE(batch.Flush());
}

}  // namespace
