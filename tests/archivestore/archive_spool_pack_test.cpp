// Spool batches and packs: what is written reads back, and damage is found.
#include "archivestore/crc32c.h"
#include "archivestore/pack_catalog.h"
#include "archivestore/pack_format.h"
#include "archivestore/pack_reader.h"
#include "archivestore/pack_writer.h"
#include "archivestore/spool_batch_reader.h"
#include "archivestore/spool_batch_writer.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Gives each test a new folder with the tmp subfolder that an open batch is written in, and a
// descriptor of the folder, which the writers and readers take in place of a path.
class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder.Path("tmp"));
        fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a bad
        // descriptor.
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }

    // Directories are left out, so the empty tmp does not show. Sorting is needed because the
    // iterator gives entries in no fixed order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
            if (entry.is_regular_file())
                names.push_back(std::filesystem::relative(entry.path(), folder.Path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    int fd = -1;
};

}  // namespace

TEST(Crc32c, MatchesTheCheckValuesOfTheCastagnoliPolynomial)
{
    EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(Crc32c(0, "", 0), 0u);
    // A register that started at zero would stay zero over zero bytes, so this value also checks
    // the starting state.
    std::string zeros(32, '\0');
    EXPECT_EQ(Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);
    // Continuing over pieces equals one pass, whatever the alignment.
    std::string text = "The quick brown fox jumps over the lazy dog, and again and again.";
    // The cut runs from 0 to the full size inclusive, so an empty first and an empty last piece
    // are covered too.
    for (size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(Crc32c(Crc32c(0, text.data(), cut), text.data() + cut, text.size() - cut),
                  Crc32c(0, text.data(), text.size()));
}

TEST_F(StoreFolder, ABatchIsInvisibleUntilCommittedAndReadsBackWhole)
{
    std::string large(3 << 20, 'L');
    // A NUL inside the content shows that the bytes are stored by length and not as a C string.
    large[12345] = '\0';
    {
        CSpoolBatchWriter writer;
        ASSERT_EQ(writer.Open(fd, 7), kStoreOk);
        // Just the part behind the last slash or backslash is kept as the name, here "a.twml".
        ASSERT_EQ(writer.BeginRecord(0, "/q/dir\\a.twml"), kStoreOk);
        ASSERT_EQ(writer.Append("abc", 3), kStoreOk);
        ASSERT_EQ(writer.EndRecord(), kStoreOk);
        ASSERT_EQ(writer.BeginRecord(1, "dropped.xml"), kStoreOk);
        ASSERT_EQ(writer.Append(large.data(), large.size()), kStoreOk);
        // The 3 MiB record must vanish although it had been appended in full; the reader below
        // finds two records, not three.
        ASSERT_EQ(writer.DropRecord(), kStoreOk);
        ASSERT_EQ(writer.BeginRecord(1, "big\n.xml"), kStoreOk);
        // Two appends between one begin and end make one record, with the pieces joined in order.
        ASSERT_EQ(writer.Append(large.data(), 100), kStoreOk);
        ASSERT_EQ(writer.Append(large.data() + 100, large.size() - 100), kStoreOk);
        ASSERT_EQ(writer.EndRecord(), kStoreOk);
        // Until the commit the batch exists under tmp alone, so whoever looks for batch files in
        // the folder itself does not meet a half-written one.
        EXPECT_EQ(Names(), std::vector<std::string>{"tmp/7.part"});
        ASSERT_EQ(writer.Commit(), kStoreOk);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"7.batch"});
    CSpoolBatchReader reader;
    ASSERT_EQ(reader.Open(fd, "7.batch"), kStoreOk);
    ASSERT_EQ(reader.Records().size(), 2u);
    EXPECT_EQ(reader.Records()[0].index, 0);
    EXPECT_EQ(reader.Records()[0].name, "a.twml");
    EXPECT_EQ(reader.Records()[0].bytes, "abc");
    EXPECT_EQ(reader.Records()[1].index, 1);
    // The line break in the name was replaced by an underscore.
    EXPECT_EQ(reader.Records()[1].name, "big_.xml");
    // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of text.
    EXPECT_TRUE(reader.Records()[1].bytes == large);

    // An abandoned batch leaves nothing behind.
    {
        CSpoolBatchWriter writer;
        ASSERT_EQ(writer.Open(fd, 8), kStoreOk);
        // The writer goes out of scope with a record open and no commit, and its destructor has to
        // remove the part file.
        ASSERT_EQ(writer.BeginRecord(0, "x"), kStoreOk);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"7.batch"});
}

// Uploads taken into one batch together drop the records of one that fails
// since the mark taken before it, whether those bytes are still buffered or
// already in the file, a record left open included: the batch then reads
// back as if they had never been written, its trailer whole.
TEST_F(StoreFolder, RecordsDroppedSinceAMarkLeaveNoTraceInTheBatch)
{
    const std::string large(3 << 20, 'L');
    struct Case {
        const char* name;
        std::vector<size_t> dropped;  // sizes of the records written after the mark
        bool leftOpen;                // and one more begun, not ended
    } const cases[] = {
        {"buffered", {10, 20}, false},
        {"written to the file", {100, large.size()}, false},
        {"one left open", {30}, true},
        {"only one left open", {}, true},
    };
    // Each case takes the next number, from 21 on, because the committed batches of the earlier
    // cases stay in the folder.
    uint64_t number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpoolBatchWriter writer;
        ASSERT_EQ(writer.Open(fd, ++number), kStoreOk);
        ASSERT_EQ(writer.BeginRecord(0, "kept"), kStoreOk);
        ASSERT_EQ(writer.Append("before", 6), kStoreOk);
        ASSERT_EQ(writer.EndRecord(), kStoreOk);
        // Taken between two records, so what is dropped later begins exactly behind the end of
        // "kept".
        const CSpoolBatchWriter::Mark mark = writer.Position();
        for (size_t size : c.dropped) {
            ASSERT_EQ(writer.BeginRecord(0, "dropped"), kStoreOk);
            ASSERT_EQ(writer.Append(large.data(), size), kStoreOk);
            ASSERT_EQ(writer.EndRecord(), kStoreOk);
        }
        if (c.leftOpen) {
            ASSERT_EQ(writer.BeginRecord(1, "open"), kStoreOk);
            ASSERT_EQ(writer.Append(large.data(), 50), kStoreOk);
        }
        ASSERT_EQ(writer.DropSince(mark), kStoreOk);
        ASSERT_EQ(writer.BeginRecord(1, "after"), kStoreOk);
        ASSERT_EQ(writer.Append("later", 5), kStoreOk);
        ASSERT_EQ(writer.EndRecord(), kStoreOk);
        // The count goes back with the bytes: "kept" and "after" remain, whatever was begun or
        // ended in between.
        EXPECT_EQ(writer.Records(), 2);
        ASSERT_EQ(writer.Commit(), kStoreOk);

        const std::string name = std::to_string(number) + ".batch";
        CSpoolBatchReader reader;
        ASSERT_EQ(reader.Open(fd, name.c_str()), kStoreOk);
        ASSERT_EQ(reader.Records().size(), 2u);
        EXPECT_EQ(reader.Records()[0].name, "kept");
        EXPECT_EQ(reader.Records()[0].bytes, "before");
        EXPECT_EQ(reader.Records()[1].name, "after");
        EXPECT_EQ(reader.Records()[1].bytes, "later");
        // Each record takes 16 bytes, its name, its content and 4 bytes more, and the trailer
        // takes 16: 32 + 14 + 14 + 16 = 76. A leftover of a dropped record would show here even if
        // the reader passed over it.
        EXPECT_EQ(folder.Read(name).size(), 2 * 16 + 4 + 6 + 4 + 5 + 5 + 4 + 16u);
    }
}

TEST_F(StoreFolder, EveryDamagedOrCutBatchIsCorrupt)
{
    CSpoolBatchWriter writer;
    ASSERT_EQ(writer.Open(fd, 1), kStoreOk);
    // The text serves as name and as content, so the damage below hits both.
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(writer.BeginRecord(0, text), kStoreOk);
        ASSERT_EQ(writer.Append(text, strlen(text)), kStoreOk);
        ASSERT_EQ(writer.EndRecord(), kStoreOk);
    }
    ASSERT_EQ(writer.Commit(), kStoreOk);
    std::string bytes = folder.Read("1.batch");
    std::vector<SpoolRecord> records;
    // The untouched bytes must parse first; otherwise the loop would pass with a parser that
    // refuses everything.
    ASSERT_EQ(ParseSpoolBatch(bytes, records), kStoreOk);
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        // One flipped bit turns the "o" of a name into "O", still a plausible name, so names have
        // to be covered by the check as well as contents.
        damaged[at] ^= 0x20;
        EXPECT_EQ(ParseSpoolBatch(damaged, records), kStoreCorrupt) << "byte " << at;
        // The cuts run from length 0 to one byte short of the whole, so an empty file is corrupt
        // too and not a batch without records.
        EXPECT_EQ(ParseSpoolBatch(std::string_view(bytes).substr(0, at), records), kStoreCorrupt) << "cut " << at;
    }
}

TEST_F(StoreFolder, PacksReadBackAndATornTailIsCutAtTheLastWholeRecord)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of a compressible message\r\n";
    std::string noise;
    // A formula in place of random numbers gives the same bytes in each run.
    for (int i = 0; i < 4096; ++i)
        noise.push_back(static_cast<char>((i * 7919) ^ (i >> 3)));
    std::vector<std::pair<PackRecordInfo, std::string>> written;
    CPackWriter writer;
    ASSERT_EQ(writer.Open(fd, 0, 0, 1 << 30), kStoreOk);
    // The empty payload is a record like the others and has to read back as an empty string.
    for (const std::string& raw : {text, noise, std::string()}) {
        PackRecordInfo info;
        ASSERT_EQ(writer.Append(kPackBlob, StoreKeyOf(raw), raw, &info), kStoreOk);
        written.emplace_back(info, raw);
    }
    ASSERT_EQ(writer.Sync(), kStoreOk);
    EXPECT_EQ(written[0].first.codec, kCodecZstd);
    EXPECT_LT(written[0].first.storedLength, text.size() / 4);

    for (const auto& [info, raw] : written) {
        PackRecordInfo read;
        std::string payload;
        ASSERT_EQ(ReadPackRecord(fd, 0, info.offset, read, payload), kStoreOk);
        EXPECT_TRUE(payload == raw);
        EXPECT_EQ(read.key, StoreKeyOf(raw));

        // Straight into the room a reader gives, between bytes of its own;
        // a reader without room fails the read.
        std::string framed;
        // The callback is told the length of the payload as it was before compression and returns
        // where to put it. The brackets on both sides would be overwritten by a read that starts
        // early or runs long.
        ASSERT_EQ(ReadPackRecordInto(fd, 0, info.offset, read, [&](uint64_t length) {
                      framed = "<" + std::string(length, '?') + ">";
                      return framed.data() + 1;
                  }),
                  kStoreOk);
        EXPECT_TRUE(framed == "<" + raw + ">");
        EXPECT_EQ(ReadPackRecordInto(fd, 0, info.offset, read, [](uint64_t) -> char* { return nullptr; }),
                  kStoreIOError);
    }

    // Half a record more, as a crash in the middle of an append leaves it.
    uint64_t whole = writer.End();
    ASSERT_EQ(writer.Append(kPackBlob, StoreKeyOf(noise), noise, nullptr), kStoreOk);
    ASSERT_EQ(writer.DataSync(), kStoreOk);
    // The file is shortened by path behind the writer's back, which leaves 100 bytes of the fourth
    // record.
    ASSERT_EQ(truncate(folder.Path("0.pack").c_str(), static_cast<off_t>(whole + 100)), 0);
    CPackCatalog catalog;
    uint64_t validEnd = 0;
    EXPECT_EQ(ScanPack(fd, 0, false, [&](const PackRecordInfo& info, const std::string&) { catalog.Add(0, info); },
                       validEnd),
              kStoreCorrupt);
    // The scan reports damage but still hands over the three whole records and the offset where
    // they end, which is what the reopening below needs.
    EXPECT_EQ(validEnd, whole);
    EXPECT_EQ(catalog.Blobs(), 3);
    CPackWriter reopened;
    // Opening at validEnd has to cut the torn bytes off; the file size below proves it, and the
    // repeated scan then finds no damage.
    ASSERT_EQ(reopened.Open(fd, 0, validEnd, 1 << 30), kStoreOk);
    EXPECT_EQ(ScanPack(fd, 0, true, [](const PackRecordInfo&, const std::string&) {}, validEnd), kStoreOk);
    EXPECT_EQ(std::filesystem::file_size(folder.Path("0.pack")), whole);

    // A flipped byte in the stored bytes fails the record.
    std::string bytes = folder.Read("0.pack");
    // The offset skips the header of the second record and lands in its stored bytes, so the
    // header itself stays intact.
    bytes[written[1].first.offset + kPackRecordHeader + 10] ^= 1;
    folder.Write("0.pack", bytes);
    PackRecordInfo read;
    std::string payload;
    EXPECT_EQ(ReadPackRecord(fd, 0, written[1].first.offset, read, payload), kStoreCorrupt);
    // Nothing of a failed record reaches the reader's room.
    int asked = 0;
    // A null room alone would give kStoreIOError, as above. The corrupt result and the count of
    // zero show that the bytes are checked before room is asked for.
    EXPECT_EQ(ReadPackRecordInto(fd, 0, written[1].first.offset, read, [&](uint64_t) -> char* {
                  ++asked;
                  return nullptr;
              }),
              kStoreCorrupt);
    EXPECT_EQ(asked, 0);
}

// The compressor keeps its frame buffer between payloads (and takes one of
// its own past a size): payloads after a larger or a much larger one read
// back whole, nothing of the one before.
TEST_F(StoreFolder, PayloadsAfterLargerOnesReadBackWhole)
{
    auto lines = [](int count, const std::string& word) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += word + " " + std::to_string(i) + " of a compressible message\r\n";
        return text;
    };
    // The sizes fall, rise and fall again, from about 7.5 MB for 200000 lines down to 102 bytes
    // for three, so a small payload follows a large one twice.
    const std::vector<std::string> payloads = {lines(200000, "big"), lines(30, "short"), lines(40000, "middle"),
                                               lines(3, "tiny"), lines(200000, "again")};
    CPackWriter writer;
    ASSERT_EQ(writer.Open(fd, 0, 0, 1 << 30), kStoreOk);
    std::vector<PackRecordInfo> written;
    for (const std::string& raw : payloads) {
        PackRecordInfo info;
        ASSERT_EQ(writer.Append(kPackBlob, StoreKeyOf(raw), raw, &info), kStoreOk);
        // Even the payload of three lines is expected to be stored compressed, so each of them
        // passes through the compressor.
        EXPECT_EQ(info.codec, kCodecZstd);
        written.push_back(info);
    }
    ASSERT_EQ(writer.Sync(), kStoreOk);
    // Reading starts after the last append, so a record spoiled by a later payload would be
    // noticed as well.
    for (size_t i = 0; i < payloads.size(); ++i) {
        PackRecordInfo read;
        std::string payload;
        ASSERT_EQ(ReadPackRecord(fd, 0, written[i].offset, read, payload), kStoreOk);
        EXPECT_TRUE(payload == payloads[i]) << "payload " << i;
        EXPECT_EQ(read.storedLength, written[i].storedLength);
    }
}

TEST_F(StoreFolder, APackPastItsSizeIsSealedAndTheNextOneBegun)
{
    CPackWriter writer;
    // Starts pack 4 at offset 0 with a limit of 1000 bytes, which one payload of 700 stays under
    // and two exceed.
    ASSERT_EQ(writer.Open(fd, 4, 0, 1000), kStoreOk);
    std::string noise(700, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 131 + (i >> 2));
    // The key is passed separately from the payload, so the same bytes can be stored twice under
    // two keys.
    ASSERT_EQ(writer.Append(kPackBlob, StoreKeyOf("a"), noise, nullptr), kStoreOk);
    ASSERT_EQ(writer.Sync(), kStoreOk);
    EXPECT_EQ(writer.Number(), 4u);
    ASSERT_EQ(writer.Append(kPackBlob, StoreKeyOf("b"), noise, nullptr), kStoreOk);
    ASSERT_EQ(writer.Sync(), kStoreOk);
    EXPECT_EQ(writer.Number(), 5u);
    // The new pack is still empty: the record that went past the limit was written whole into pack
    // 4 and not split or moved.
    EXPECT_EQ(writer.End(), 0u);
}
