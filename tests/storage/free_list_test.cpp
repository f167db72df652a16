// The free-slot list: joining released runs, allocation choices, the saved
// file and its damaged forms.
#include "storage/free_list.h"
#include "storage/write_journal.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the free list directly: runs of slots are released and allocated, and the remaining
// records are compared through RunsOf, which turns them into pairs and keeps their order. That
// order matters, since releasing looks only at the last record and a split takes the last run that
// is long enough. The list is loaded before use, even when no file exists yet, and the last test
// follows it through saving, truncation and a journal commit.
std::vector<std::pair<uint64_t, uint32_t>> RunsOf(const CFreeList& list)
{
    std::vector<std::pair<uint64_t, uint32_t>> runs;
    for (const CFreeList::Run& run : list.Runs())
        runs.push_back({run.first, run.length});
    return runs;
}

using Runs = std::vector<std::pair<uint64_t, uint32_t>>;

}  // namespace

TEST(FreeList, ReleaseJoinsARunThatContinuesTheLast)
{
    TempFolder folder;
    CFreeList list;
    ASSERT_TRUE(list.Load(folder.Path().c_str(), "t"));
    list.Release(10, 5);
    list.Release(15, 3);
    EXPECT_EQ(RunsOf(list), (Runs{{10, 8}}));
    EXPECT_EQ(list.HighWater(), 8u);
    list.Release(30, 2);   // a gap: a new record
    // Slot 9 touches the run at 10, but that run is no longer the last record, so the two stay
    // apart.
    list.Release(9, 1);    // before the last run: a new record too
    EXPECT_EQ(RunsOf(list), (Runs{{10, 8}, {30, 2}, {9, 1}}));
    // Joining stops below the maximum run length.
    list.Release(100, CFreeList::kMaxRun - 1);
    // This run continues the last one, but joined they would reach exactly kMaxRun, which is not
    // allowed. Two new records on top of three make 5.
    list.Release(100 + CFreeList::kMaxRun - 1, 1);
    EXPECT_EQ(list.Runs().size(), 5u);
}

TEST(FreeList, AllocationPrefersAnExactFitThenSplitsTheLastLongerRun)
{
    TempFolder folder;
    CFreeList list;
    ASSERT_TRUE(list.Load(folder.Path().c_str(), "t"));
    uint64_t first = 0;
    uint32_t length = 1;
    EXPECT_EQ(list.Allocate(&first, &length), 0) << "empty list";
    list.Release(100, 6);
    list.Release(200, 4);
    length = 4;
    ASSERT_EQ(list.Allocate(&first, &length), 1);
    EXPECT_EQ(first, 200u);
    length = 5;
    ASSERT_EQ(list.Allocate(&first, &length), 1);
    EXPECT_EQ(first, 100u);
    // The exact fit used up the run at 200 and its record went with it. Taking 5 of the 6 slots at
    // 100 leaves slot 105.
    EXPECT_EQ(RunsOf(list), (Runs{{105, 1}}));
    length = 7;   // longer than any run ever released
    EXPECT_EQ(list.Allocate(&first, &length), 0);
    list.Release(300, 3);
    list.Release(400, 3);
    length = 2;   // no exact fit: the last longer run gives its first slots
    ASSERT_EQ(list.Allocate(&first, &length), 1);
    EXPECT_EQ(first, 400u);
    EXPECT_EQ(RunsOf(list), (Runs{{105, 1}, {300, 3}, {402, 1}}));
}

TEST(FreeList, CoalescesAdjacentRunsAfterManyAllocations)
{
    TempFolder folder;
    CFreeList list;
    ASSERT_TRUE(list.Load(folder.Path().c_str(), "t"));
    // Released out of order, so they are not joined at release.
    for (uint64_t id = 10000; id > 10; id -= 10)
        list.Release(id, 10);
    // There are 999 runs of 10, from 10000 down to 20, covering slots 20 to 10009 without a gap.
    // Single-slot allocations eat into the last record, the one at 20, and so move upwards from
    // the low end. What is left stays contiguous and can become one run.
    size_t before = list.Runs().size();
    uint64_t first;
    for (int i = 0; i < CFreeList::kCoalesceEvery; ++i) {
        uint32_t length = 1;
        ASSERT_EQ(list.Allocate(&first, &length), 1);
    }
    EXPECT_GT(list.Runs().size(), 1u);
    uint32_t length = 1;
    // The call after kCoalesceEvery allocations is the one that merges, hence the extra 1 taken
    // off the 9990 slots below.
    ASSERT_EQ(list.Allocate(&first, &length), 1);
    ASSERT_EQ(list.Runs().size(), 1u) << before;
    EXPECT_EQ(list.Runs()[0].length, 999u * 10 - CFreeList::kCoalesceEvery - 1);
}

TEST(FreeList, SavedFileLoadsBackAndATruncatedOneKeepsItsWholeRecords)
{
    TempFolder folder;
    {
        CFreeList list;
        ASSERT_TRUE(list.Load(folder.Path().c_str(), "u"));
        list.Release(7, 2);
        list.Release(40, 9);
        ASSERT_TRUE(list.Save());
        EXPECT_FALSE(list.Dirty());
    }
    std::string bytes = folder.Read("ufree.dat");
    // A 4-byte count is followed by 16 bytes a record, the length before the first slot: 4 + 2 *
    // 16 = 36.
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(bytes.substr(4, 16), std::string("\x02\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0", 16));
    {
        CFreeList list;
        ASSERT_TRUE(list.Load(folder.Path().c_str(), "u"));
        EXPECT_EQ(RunsOf(list), (Runs{{7, 2}, {40, 9}}));
        EXPECT_EQ(list.HighWater(), 9u);
    }
    // 30 bytes hold the count, one whole record up to byte 20, and 10 bytes of the second. The
    // count still says 2, so loading must also stop at the end of the data.
    folder.Write("ufree.dat", bytes.substr(0, 30));
    CFreeList cut;
    ASSERT_TRUE(cut.Load(folder.Path().c_str(), "u"));
    EXPECT_EQ(RunsOf(cut), (Runs{{7, 2}}));
    // A shorter list is written over the longer one without truncating it.
    uint64_t first;
    uint32_t length = 2;
    ASSERT_EQ(cut.Allocate(&first, &length), 1);
    CWriteJournal journal(folder.Path("j").c_str());
    cut.StageSave(journal);
    ASSERT_EQ(journal.Commit(), 0);
    EXPECT_EQ(folder.Read("ufree.dat").size(), 30u);
    // The file keeps its 30 bytes, old record included, so an empty list cannot be told from the
    // file's size.
    CFreeList empty;
    ASSERT_TRUE(empty.Load(folder.Path().c_str(), "u"));
    EXPECT_TRUE(empty.Runs().empty());
}
