// The B-tree killed at varied moments while it inserts and flushes (by the
// test after a delay, or by itself between two writes of a flush): after
// reopening, every flushed key is found, and each later batch is there
// whole or not at all.
#include "storage/bih_index.h"
#include "storage/storage_result.h"
#include "storage/write_journal.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

constexpr int kBihBatch = 150;
constexpr int64_t kSelf = INT64_MAX;   // wait for the child to kill itself
int64_t bihKillAt = 0;

void KillBihWriterAt(int64_t applied)
{
    if (applied == bihKillAt)
        raise(SIGKILL);
}

uint64_t BihCrashKey(int64_t run, int64_t batch, int i)
{
    return (static_cast<uint64_t>(run) << 20) | (static_cast<uint64_t>(batch) << 8) | static_cast<uint64_t>(i);
}

}  // namespace

TEST(BihCrash, KilledWritersLeaveEveryFlushedBatchWhole)
{
    TempFolder folder;
    const std::string path = folder.Path();
    struct Moment {
        int64_t minBatches;
        int32_t delayMicros;
        int64_t killAtWrite;   // the child kills itself after this many journal writes; 0: the parent kills
    } moments[] = {{1, 0, 0},  {2, 300, 0},  {1, 900, 0},  {3, 1500, 0}, {2, 2500, 0},
                   {kSelf, 0, 2}, {kSelf, 0, 9}, {kSelf, 0, 31}, {kSelf, 0, 64}, {kSelf, 0, 117}};
    int64_t run = 0;
    std::vector<int64_t> confirmed;
    for (const Moment& moment : moments) {
        ++run;
        int64_t last = RunAndKill(
            [&](const std::function<void(int64_t)>& report) {
                if (moment.killAtWrite > 0) {
                    bihKillAt = moment.killAtWrite;
                    CWriteJournal::SetApplyObserver(KillBihWriterAt);
                }
                CBihIndex index;
                index.Open(path.c_str(), "c", 28, 8);
                for (int64_t batch = 1; batch < 4000; ++batch) {
                    for (int i = 0; i < kBihBatch; ++i)
                        index.Insert(BihCrashKey(run, batch, i), BihCrashKey(run, batch, i) + 1);
                    if (index.Flush() != kStorageOk)
                        _exit(3);
                    report(batch);
                }
            },
            moment.minBatches, moment.delayMicros);
        ASSERT_GE(last, moment.killAtWrite > 0 ? 0 : moment.minBatches) << "the writer ended before it was killed";
        confirmed.push_back(last);

        CBihIndex index;
        ASSERT_EQ(index.Open(path.c_str(), "c", 28, 683), kStorageOk);
        EXPECT_EQ(index.Order(), 8);
        for (int64_t earlier = 1; earlier <= run; ++earlier) {
            for (int64_t batch = 1; batch < 4000; ++batch) {
                int found = 0;
                for (int i = 0; i < kBihBatch; ++i) {
                    uint64_t key = BihCrashKey(earlier, batch, i);
                    uint64_t value = index.Find(key);
                    if (value != 0) {
                        ASSERT_EQ(value, key + 1);
                        ++found;
                    }
                }
                if (batch <= confirmed[earlier - 1])
                    ASSERT_EQ(found, kBihBatch) << "run " << earlier << " batch " << batch;
                else
                    ASSERT_TRUE(found == 0 || found == kBihBatch) << "run " << earlier << " batch " << batch;
                if (found == 0 && batch > confirmed[earlier - 1])
                    break;
            }
        }
    }
}
