// Message entries in an entry store without the journal: the record layout
// (name length capped at 254) and commits written in place.
#include "storage/entry_store.h"
#include "storage/file_io.h"
#include "storage/storage_result.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Settings for message entries with the journal off. The requested slot size of 1024 is not the
// slot size in effect: the ids below show slots of 512 bytes.
CEntryStore::Settings InPlaceMessageSettings()
{
    CEntryStore::Settings settings;
    settings.requestedSlotSize = 1024;
    settings.capacity = 100000;
    settings.tag = 0xABFABFAB;
    settings.presizeBudget = 0;
    settings.kind = EntryKind::kMessage;
    settings.journaled = false;
    return settings;
}

TEST(EntryStoreMessages, RecordsAreWrittenInPlaceAndReadBack)
{
    TempFolder folder;
    uint64_t first = 0, second = 0;
    {
        CEntryStore store;
        ASSERT_EQ(store.Open(folder.Path().c_str(), "email", InPlaceMessageSettings()), kStorageOk);
        auto entry = store.NewEntry();
        entry->value = 2;
        // Longer than the 254 characters a record can hold, so the name must come back cut.
        entry->name = std::string(300, 'n');
        entry->third = 1234;
        entry->data = std::string(600, 'x');
        first = store.Add(std::move(entry), false, true);
        auto next = store.NewEntry();
        next->data = "tail";
        second = store.Add(std::move(next), false, true);
        ASSERT_EQ(store.Flush(), kStorageOk);
        // Checked while the store is still open, right after the flush.
        EXPECT_FALSE(std::filesystem::exists(store.JournalPath()));
    }
    // Ids count slots from 1, so an entry's id is the number of its first slot.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 3u);  // 4 + 17 + 254 + 600 bytes take two 512-byte slots
    std::ifstream file(folder.Path("emailentrydata0000.bid"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The second record starts at byte 1024, after two slots, and takes 4 + 17 + 4 = 25 bytes with
    // its empty name and "tail".
    ASSERT_GE(bytes.size(), 1024u + 25u);
    const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(GetLE32(at), 0xABFABFABu);
    EXPECT_EQ(GetLE64(at + 4), 2u);
    // The name length is one byte at offset 12, after the tag and the 8-byte value; the name
    // follows at 13.
    EXPECT_EQ(at[12], 254);
    EXPECT_EQ(GetLE32(at + 13 + 254), 1234u);
    EXPECT_EQ(GetLE32(at + 17 + 254), 600u);

    CEntryStore again;
    ASSERT_EQ(again.Open(folder.Path().c_str(), "email", InPlaceMessageSettings()), kStorageOk);
    // The tail entry fills slot 3 only, so reopening must arrive at 4.
    EXPECT_EQ(again.NextFreeId(), 4u);
    CStoreEntry* read = again.Get(first);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->name, std::string(254, 'n'));
    EXPECT_EQ(read->data, std::string(600, 'x'));
    ASSERT_NE(again.Get(second), nullptr);
    EXPECT_EQ(again.Get(second)->data, "tail");
    EXPECT_EQ(again.Get(2), nullptr);  // the middle of the first entry
}

}  // namespace
