// Block files: slot offsets, pre-sizing and the buffered, seek-avoiding writes.
#include "storage/block_file.h"
#include "storage/storage_result.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

// Checks how slot ids turn into file offsets, how a new file gets its first size, and how writes
// pass through the buffer. Ids start at 1 and wrap around at the slot count, so a block file
// reuses its slots in a ring. Create needs no open file, while reads and writes work at the
// position of the last seek. Written bytes may wait in memory, so the tests look at the file on
// disk to see when they get there.
TEST(BlockFile, SlotOffsets)
{
    struct Case {
        uint64_t id;
        int32_t slotSize;
        int64_t slotCount;
        int64_t offset;
    } cases[] = {
        {1, 128, 1000, 0},
        {1000, 128, 1000, 999 * 128},
        {1001, 128, 1000, 0},
        {1002, 128, 1000, 128},
        {2, 64, 1, 0},
        {0x100000001ULL, 16, 0x100000000LL, 0},
        {0x100000000ULL, 16, 0x100000000LL, 0xFFFFFFFFLL * 16},
    };
    // The offset is (id - 1) % slotCount * slotSize: id 1002 with 1000 slots of 128 bytes gives 1
    // * 128. The last case passes 32 bits and needs 64-bit arithmetic.
    for (const Case& c : cases)
        EXPECT_EQ(CBlockFile::SlotOffset(c.id, c.slotSize, c.slotCount), c.offset) << c.id;
}

TEST(BlockFile, CreatePresizesWithOneByteAndKeepsAnExistingFile)
{
    TempFolder folder;
    struct Case {
        int32_t slotSize;
        int64_t slotCount;
        int64_t limit;
        int64_t length;   // the byte "A" is the last one
    } cases[] = {
        {64, 1000, 16384, 16321},     // slot 256 starts at 255 * 64
        {64, 10, 16384, 577},         // capped at the slot count
        {16, 200000, 2 * 1024 * 1024, 2 * 1024 * 1024 - 16 + 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = folder.Path("f" + std::to_string(n++));
        CBlockFile file(path.c_str(), c.slotSize, c.slotCount);
        file.SetPresizeLimit(c.limit);
        ASSERT_EQ(file.Create(), kStorageOk);
        // One byte at the start of the last slot that fits sets the length. With 10 slots of 64
        // bytes that is 9 * 64 + 1 = 577, and all before it reads as zeros.
        std::string bytes = TempFolder::ReadPath(path);
        ASSERT_EQ(static_cast<int64_t>(bytes.size()), c.length);
        EXPECT_EQ(bytes.back(), 'A');
        EXPECT_EQ(bytes.find_first_not_of('\0'), bytes.size() - 1);
    }
    std::string existing = folder.Write("kept", "data");
    CBlockFile kept(existing.c_str(), 64, 1000);
    EXPECT_EQ(kept.Create(), kStorageOk);
    EXPECT_EQ(folder.Read("kept"), "data");

    CBlockFile unreachable(folder.Path("missing/x").c_str(), 64, 1000);
    EXPECT_EQ(unreachable.Create(), kBlockCreateFailed);
}

TEST(BlockFile, BufferedWritesReadBackAndLargeWritesGoDirect)
{
    TempFolder folder;
    std::string path = folder.Path("data");
    CBlockFile file(path.c_str(), 16, 100000);
    EXPECT_EQ(file.Write("x", 1, 1), 0) << "closed file";
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.SeekSlot(3));
    EXPECT_EQ(file.Write("0123456789abcdef", 16, 1), 1);
    // Slot 3 starts at 2 * 16 = 32, and the 16 bytes just written count although they are still
    // buffered.
    EXPECT_EQ(file.Position(), 48);
    // Already there: no flush, the bytes stay buffered.
    ASSERT_TRUE(file.SeekSlotIfNeeded(4));
    EXPECT_EQ(TempFolder::ReadPath(path).size(), 0u);
    EXPECT_EQ(file.Write("ABCDEFGHIJKLMNOP", 16, 1), 1);
    // One slot more than the buffer holds. The 32 bytes buffered before must reach the file ahead
    // of it.
    std::string big(CBlockFile::kBufferSize + 16, 'z');
    EXPECT_EQ(file.Write(big.data(), 16, static_cast<int64_t>(big.size() / 16)), static_cast<int64_t>(big.size() / 16));
    ASSERT_TRUE(file.SeekSlot(3));
    char back[33] = {};
    EXPECT_EQ(file.Read(back, 16, 2), 2);
    EXPECT_STREQ(back, "0123456789abcdefABCDEFGHIJKLMNOP");
    file.Close();
    std::string bytes = TempFolder::ReadPath(path);
    EXPECT_EQ(bytes.size(), 64 + big.size());
    EXPECT_EQ(bytes.substr(64), big);
}
