// The on-disk B-tree: finds, inserts and updates, the order-4 root split,
// key packing, the stored order, damaged headers and records.
#include "storage/bih_index.h"
#include "storage/storage_result.h"
#include "storage/write_journal.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

// Tests the index through its calls and, where the layout matters, through the bytes of its files,
// which Word and Quad read as little-endian numbers. Several tests flush, let the index go out of
// scope and open another on the same folder, so that the later lookups depend on what reached the
// files. A lookup answers 0 for an absent key, so the stored values being checked are nonzero.
// Word starts at the highest byte and shifts down to the lowest; its cast to uint8_t keeps bytes
// from 0x80 up from being sign-extended.
uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The low half comes first in the file. The high half is widened before the shift, since shifting
// a 32-bit value by 32 is undefined.
uint64_t Quad(const std::string& bytes, size_t at)
{
    return (static_cast<uint64_t>(Word(bytes, at + 4)) << 32) | Word(bytes, at);
}

}  // namespace

TEST(BihIndex, InsertFindAndUpdateFollowTheirContracts)
{
    TempFolder folder;
    CBihIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "t", 28, 683), kStorageOk);
    for (uint64_t key : {0ULL, 5ULL, 1ULL << 27})
        EXPECT_EQ(index.Find(key), 0u);
    EXPECT_EQ(index.Insert(5, 77), 0u);
    EXPECT_EQ(index.Find(5), 77u);
    // Insert never overwrites: it answers the value already there and leaves it, so 99 is dropped
    // and 77 stays.
    EXPECT_EQ(index.Insert(5, 99), 77u);
    EXPECT_EQ(index.Find(5), 77u);
    // Update does overwrite and answers the previous value. Writing 0 makes the key read as
    // absent, and the next Insert treats it as new.
    EXPECT_EQ(index.Update(5, 0), 77u);
    EXPECT_EQ(index.Find(5), 0u);
    EXPECT_EQ(index.Insert(5, 99), 0u);
    EXPECT_EQ(index.Find(5), 99u);
    EXPECT_EQ(index.Update(6, 1), 0u) << "an absent key";
    EXPECT_EQ(index.Find(6), 0u);
    // 28-bit keys: a larger key is stored as its low 28 bits.
    EXPECT_EQ(index.Insert((1ULL << 28) + 9, 123), 0u);
    EXPECT_EQ(index.Find(9), 123u);
    // The reference keeps its low 36 bits.
    EXPECT_EQ(index.Insert(10, (1ULL << 40) + 3), 0u);
    EXPECT_EQ(index.Find(10), 3u);
}

TEST(BihIndex, OrderFourRootSplitsIntoNodesTwoAndThree)
{
    TempFolder folder;
    {
        CBihIndex index;
        ASSERT_EQ(index.Open(folder.Path().c_str(), "s", 32, 4), kStorageOk);
        index.Insert(10, 1);
        index.Insert(20, 2);
        // The root is node 1, so the next id is 2. The third key splits it: 20 stays in the root,
        // 10 and 30 move to new nodes 2 and 3, and the next id becomes 4.
        EXPECT_EQ(index.NextNodeId(), 2u);
        index.Insert(30, 3);
        EXPECT_EQ(index.NextNodeId(), 4u);
        ASSERT_EQ(index.Flush(), kStorageOk);
    }
    std::string header = folder.Read("sidx.bih");
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(Word(header, 0), 4u);
    EXPECT_EQ(Word(header, 8), 4u);
    std::string nodes = folder.Read("snodeidx0000.bix");
    // An order-4 record is a 4-byte count, four 4-byte child ids and three 8-byte entries: 4 + 16
    // + 24 = 44 bytes. Node n starts at (n - 1) * 44.
    const size_t record = 12 * 4 - 4;
    ASSERT_GE(nodes.size(), 2 * record + 4 + 16 + 8);
    // Root: one entry (key 20), children 2 and 3.
    EXPECT_EQ(Word(nodes, 0), 1u);
    EXPECT_EQ(Word(nodes, 4), 2u);
    EXPECT_EQ(Word(nodes, 8), 3u);
    // Entries follow the count and the child ids, at byte 20. With 32-bit keys the key fills the
    // upper half and the value the lower.
    EXPECT_EQ(Quad(nodes, 4 + 16), (20ULL << 32) + 2);
    // Nodes 2 and 3: one entry each, no children.
    EXPECT_EQ(Word(nodes, record), 1u);
    EXPECT_EQ(Quad(nodes, record + 20), (10ULL << 32) + 1);
    EXPECT_EQ(Word(nodes, 2 * record), 1u);
    EXPECT_EQ(Quad(nodes, 2 * record + 20), (30ULL << 32) + 3);
}

TEST(BihIndex, ManyKeysSurviveSplitsAndReopenInAnyOrder)
{
    TempFolder folder;
    std::mt19937_64 random(42);
    std::map<uint64_t, uint64_t> expected;
    for (int32_t order : {4, 5, 7, 683}) {
        // Each order gets its own file prefix, so the four trees share the folder without sharing
        // files.
        std::string prefix = "o" + std::to_string(order);
        expected.clear();
        {
            CBihIndex index;
            ASSERT_EQ(index.Open(folder.Path().c_str(), prefix.c_str(), 28, order), kStorageOk);
            for (int i = 0; i < 3000; ++i) {
                uint64_t key = random() & 0xFFFFFFF;
                // The added 1 keeps the value from being 0, which would read as an absent key.
                uint64_t value = (random() & 0xFFFFFF) + 1;
                uint64_t answer = index.Insert(key, value);
                // On a repeated key, emplace keeps the first value just as Insert does, so the map
                // stays an exact model of the index and at->second is the answer expected.
                auto [at, fresh] = expected.emplace(key, value);
                EXPECT_EQ(answer, fresh ? 0u : at->second);
                // The last flush comes at i = 2800. The 199 inserts after it get no Flush call
                // here, yet the reopened index is expected to find them.
                if (i % 700 == 0) {
                    ASSERT_EQ(index.Flush(), kStorageOk);
                }
            }
            for (auto [key, value] : expected) {
                ASSERT_EQ(index.Find(key), value) << order << " " << key;
            }
        }
        CBihIndex reopened;
        ASSERT_EQ(reopened.Open(folder.Path().c_str(), prefix.c_str(), 28, 683), kStorageOk);
        EXPECT_EQ(reopened.Order(), order) << "the stored order is kept";
        for (auto [key, value] : expected) {
            ASSERT_EQ(reopened.Find(key), value) << order << " " << key;
            ASSERT_EQ(reopened.FindRead(key), value) << order << " " << key;
        }
        // The largest 28-bit key, looked up past or at the right edge of the tree. The random keys
        // may include it, so the map decides the answer.
        EXPECT_EQ(reopened.Find(0xFFFFFFF), expected.count(0xFFFFFFF) ? expected[0xFFFFFFF] : 0u);
    }
}

TEST(BihIndex, ReadSideSeesOnlyFlushedNodes)
{
    TempFolder folder;
    CBihIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "r", 28, 4), kStorageOk);
    for (uint64_t key = 1; key <= 20; ++key)
        index.Insert(key, key * 10);
    // FindRead answers from flushed nodes only, while Find also sees changes still in memory.
    // After the update below the two differ, 70 against 71, until another flush.
    EXPECT_EQ(index.FindRead(7), 0u);
    ASSERT_EQ(index.Flush(), kStorageOk);
    EXPECT_EQ(index.FindRead(7), 70u);
    index.Update(7, 71);
    EXPECT_EQ(index.FindRead(7), 70u);
    EXPECT_EQ(index.Find(7), 71u);
}

TEST(BihIndex, DamagedHeadersAndRecordsAreReplacedOrCut)
{
    TempFolder folder;
    {
        CBihIndex index;
        ASSERT_EQ(index.Open(folder.Path().c_str(), "d", 28, 4), kStorageOk);
        for (uint64_t key = 1; key <= 9; ++key)
            index.Insert(key, key);
        ASSERT_EQ(index.Flush(), kStorageOk);
    }
    std::string header = folder.Read("didx.bih");
    // A short header: replaced, keeping the next node id it still holds.
    folder.Write("didx.bih", header.substr(0, 6));
    {
        CBihIndex index;
        EXPECT_EQ(index.Open(folder.Path().c_str(), "d", 28, 4), kBihHeaderReplaced);
        // Six bytes still contain the whole first word of the header, which is the next node id.
        EXPECT_EQ(index.NextNodeId(), Word(header, 0));
        EXPECT_EQ(index.Find(9), 9u);
    }
    EXPECT_EQ(folder.Read("didx.bih").size(), 12u);
    // A record whose count is beyond the order reads as a full node, and a
    // child id beyond the next node id is no node.
    std::string nodes = folder.Read("dnodeidx0000.bix");
    // These are the low bytes of the root's count and of its first child id. Both become 127, far
    // above the three entries a node can hold and the ids given out.
    nodes[0] = '\x7f';
    nodes[4] = '\x7f';
    folder.Write("dnodeidx0000.bix", nodes);
    CBihIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "d", 28, 4), kStorageOk);
    // The answers aren't checked, as the damage may hide keys; the lookups only have to return.
    // The insert below then shows that the tree still takes a new key.
    for (uint64_t key = 0; key <= 12; ++key)
        index.Find(key);
    EXPECT_EQ(index.Insert(100, 1), 0u);
    EXPECT_EQ(index.Find(100), 1u);
}

namespace {

int64_t bihJournalWrites = 0;

// Stores the number passed instead of adding to it, so the last call during a flush decides the
// result.
void CountBihJournalWrites(int64_t applied)
{
    bihJournalWrites = applied;
}

}  // namespace

TEST(BihIndex, FlushWithoutChangesWritesNothing)
{
    TempFolder folder;
    {
        CBihIndex index;
        ASSERT_EQ(index.Open(folder.Path().c_str(), "n", 28, 4), kStorageOk);
        // The journal writes one flush applies.
        auto flushWrites = [&index] {
            CWriteJournal::SetApplyObserver(CountBihJournalWrites);
            // Cleared before each flush, so that one which never calls the observer counts as 0
            // and not as the previous result.
            bihJournalWrites = 0;
            EXPECT_EQ(index.Flush(), kStorageOk);
            return bihJournalWrites;
        };
        for (uint64_t key = 1; key <= 5; ++key)
            index.Insert(key, key);
        EXPECT_GT(flushWrites(), 0);
        EXPECT_EQ(flushWrites(), 0);
        index.Find(3);
        EXPECT_EQ(flushWrites(), 0) << "a find changes nothing";
        index.Update(3, 30);
        EXPECT_EQ(flushWrites(), 2) << "one node and the header";
        // The observer is set for the class, not for this index, so it is removed before other
        // tests use the journal.
        CWriteJournal::SetApplyObserver(nullptr);
    }
    CBihIndex reopened;
    ASSERT_EQ(reopened.Open(folder.Path().c_str(), "n", 28, 4), kStorageOk);
    EXPECT_EQ(reopened.Find(3), 30u);
}
