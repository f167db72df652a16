// The B-tree killed at varied moments while it inserts and flushes (by the
// test after a delay, or by itself between two writes of a flush): after
// reopening, every flushed key is found, and each later batch is there
// whole or not at all.
#include "storage/bih_index.h"
#include "storage/storage_result.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

// A writer fills the index batch by batch and reports each batch once it is flushed; after the
// kill, the test reopens the same folder and looks up the keys of every run so far. The folder is
// kept across the runs, so later writers continue on a tree that earlier kills have left behind.
// Each value is its key plus 1, so a lookup can be checked without a second table.
constexpr int kBihBatch = 150;
// Bits 0 to 7 hold i (below 150), bits 8 to 19 the batch (below 4000), and the run starts at bit
// 20, so keys never collide and ten runs fit in 28 bits. Run 1, batch 2, i 3 gives 1048576 + 512 +
// 3 = 1049091.
uint64_t BihCrashKey(int64_t run, int64_t batch, int i)
{
    return (static_cast<uint64_t>(run) << 20) | (static_cast<uint64_t>(batch) << 8) | static_cast<uint64_t>(i);
}

}  // namespace

TEST(BihCrash, KilledWritersLeaveEveryFlushedBatchWhole)
{
    TempFolder folder;
    const std::string path = folder.Path();
    const CrashMoment moments[] = {{1, 0, 0}, {2, 300, 0}, {1, 900, 0}, {3, 1500, 0}, {2, 2500, 0},
                                   {0, 0, 2}, {0, 0, 9},   {0, 0, 31},  {0, 0, 64},  {0, 0, 117}};
    int64_t run = 0;
    std::vector<int64_t> confirmed;
    for (const CrashMoment& moment : moments) {
        ++run;
        int64_t last = RunAndKillAt(moment, [&](const std::function<void(int64_t)>& report) {
            CBihIndex index;
            index.Open(path.c_str(), "c", 28, 8);
            for (int64_t batch = 1; batch < 4000; ++batch) {
                for (int i = 0; i < kBihBatch; ++i)
                    index.Insert(BihCrashKey(run, batch, i), BihCrashKey(run, batch, i) + 1);
                if (index.Flush() != kStorageOk)
                    _exit(3);
                // Reported only after the flush succeeded. A kill between the two leaves a whole
                // batch that was never confirmed, which is why later batches may be complete or
                // absent.
                report(batch);
            }
        });
        ASSERT_GE(last, moment.minSteps) << "the writer ended before it was killed";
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
                // Batches are written in ascending order, so the first absent one past the
                // confirmed number ends this run's scan.
                if (found == 0 && batch > confirmed[earlier - 1])
                    break;
            }
        }
    }
}
