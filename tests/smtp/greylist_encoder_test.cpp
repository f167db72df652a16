#include "smtp/greylist_encoder.h"
#include "smtp/greylist_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The pieces, read one after the other, are the magic and every record in
// the list's order, the same bytes as AppendGreylistRecord gives, and each
// entry notes where its record begins: across piece boundaries, with texts
// inside the entry, beside it and cut to the longest a record holds, and
// for an empty list.
TEST(GreylistEncoder, PiecesJoinToTheRecordsInOrder)
{
    for (const int count : {0, 1, 9000, 30000}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<CGreylistEntry>> owned;
        std::vector<CGreylistEntry*> list;
        std::string expected(kGreylistMagic);
        std::vector<uint32_t> places;
        for (int i = 0; i < count; ++i) {
            auto entry = std::make_unique<CGreylistEntry>();
            std::string sender = "s" + std::to_string(i) + "@a.test";
            if (i % 1000 == 7)
                sender = std::string(i % 2000 == 7 ? 70000 : 300, 'x') + sender;
            entry->Set(static_cast<uint32_t>(i) * 2654435761u, i % 5 == 0 ? nullptr : sender.c_str(),
                       ("r" + std::to_string(i) + "@b.test").c_str(), 0xFFFFFFFF);
            entry->time = 1797372000 - i;
            entry->attempts = static_cast<uint16_t>(i);
            entry->passes = static_cast<uint16_t>(i * 7);
            places.push_back(static_cast<uint32_t>(expected.size()));
            AppendGreylistRecord(expected, *entry);
            list.push_back(entry.get());
            owned.push_back(std::move(entry));
        }
        std::string joined;
        size_t pieces = 0;
        {
            CGreylistEncoder encoder(list.data(), static_cast<int32_t>(list.size()));
            for (std::string_view piece = encoder.Next(); !piece.empty(); piece = encoder.Next()) {
                joined.append(piece);
                ++pieces;
            }
            EXPECT_TRUE(encoder.Next().empty());
        }
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_TRUE(joined == expected);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(list[static_cast<size_t>(i)]->place, places[static_cast<size_t>(i)]) << i;
        if (count >= 30000)
            EXPECT_GT(pieces, 3u);
    }
}

// A writer that stops asking part way (a failed write) ends the encoder
// without waiting for pieces nobody takes.
TEST(GreylistEncoder, AWriterMayStopEarly)
{
    std::vector<std::unique_ptr<CGreylistEntry>> owned;
    std::vector<CGreylistEntry*> list;
    for (int i = 0; i < 40000; ++i) {
        owned.push_back(std::make_unique<CGreylistEntry>());
        owned.back()->Set(1, "sender@a.test", ("r" + std::to_string(i) + "@b.test").c_str(), 0xFFFFFFFF);
        list.push_back(owned.back().get());
    }
    CGreylistEncoder encoder(list.data(), static_cast<int32_t>(list.size()));
    EXPECT_FALSE(encoder.Next().empty());
}

}  // namespace
