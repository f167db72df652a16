/*
 * Checks which names CRarReader lists and which codes its calls return, using archives built in
 * memory and written to a temporary folder. One list of RarFile entries can feed either builder,
 * Rar4 or Rar5, and the RarFormats fixture picks between them by its parameter, so shared tests
 * run on both header layouts. ListNames opens an archive, reads names until a code other than
 * kRarOk, closes it and passes that code back. The plain RarReader tests cover refused files, an
 * archive without blocks and reopening.
 */
#include "foundation/rar_reader.h"
#include "foundation/sz_buf.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

// RAR archives are assembled here byte by byte from the published layout of
// the format (stored entries only), since no program on this system creates
// them.
namespace {

struct RarFile {
    std::string name;
    std::string data;
    bool continued = false;  // the entry's data began in a previous volume
};

// Serves both the block headers and the entries' data; empty data gives 0.
uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Writes the lowest byte first: 0x0102 in two bytes becomes 02 01. Bits above the given width are
// dropped, so the value must fit its field.
void Little(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// RAR 4: blocks of CRC16 (the low half of the CRC32 of the rest), type,
// flags and size, the file blocks followed by their data.
std::string Rar4Block(uint8_t type, uint16_t flags, const std::string& fields)
{
    std::string rest;
    rest += static_cast<char>(type);
    Little(rest, flags, 2);
    // The 7 counts the CRC (2), type (1), flags (2) and this size (2): the main block with its 6
    // field bytes writes 13. An entry's data is not counted.
    Little(rest, 7 + fields.size(), 2);
    rest += fields;
    std::string block;
    // The CRC covers the type, flags, size and fields, so it can be taken only when rest is
    // complete.
    Little(block, Crc(rest) & 0xFFFF, 2);
    return block + rest;
}

std::string Rar4(const std::vector<RarFile>& files)
{
    // The explicit length keeps the closing NUL, where a plain C string would end.
    std::string archive("Rar!\x1a\x07\x00", 7);
    bool volume = false;
    // The main block comes before the file blocks, so its volume flag has to be known in advance.
    for (const auto& file : files)
        volume = volume || file.continued;
    archive += Rar4Block(0x73, volume ? 0x0001 : 0, std::string(6, '\0'));  // a volume: part of a set
    for (const auto& file : files) {
        std::string fields;
        Little(fields, file.data.size(), 4);  // packed size
        Little(fields, file.data.size(), 4);  // unpacked size
        fields += '\x02';                     // host: Windows
        Little(fields, Crc(file.data), 4);
        Little(fields, 0x5A8F5000, 4);        // DOS time
        fields += '\x14';                     // version 2.0 to extract
        fields += '\x30';                     // stored
        Little(fields, file.name.size(), 2);
        Little(fields, 0x20, 4);              // archive attribute
        fields += file.name;
        // 0x8000 says that data follows the header, with its length in the first field; 0x01 says
        // that the data continues from the previous volume.
        const uint16_t flags = 0x8000 | (file.continued ? 0x01 : 0);
        archive += Rar4Block(0x74, flags, fields) + file.data;
    }
    return archive + Rar4Block(0x7B, 0x4000, "");
}

// RAR 5: blocks of CRC32, size and fields in variable-length integers.
void VarInt(std::string& out, uint64_t value)
{
    do {
        char byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= '\x80';
        out += byte;
    } while (value);
}

// The size counts the type, flags and fields, but neither itself nor the CRC, while the CRC covers
// the size too. The end block's body 05 00 00 is therefore checked as 03 05 00 00.
std::string Rar5Block(uint64_t type, uint64_t flags, const std::string& fields)
{
    std::string body;
    VarInt(body, type);
    VarInt(body, flags);
    body += fields;
    std::string sized;
    VarInt(sized, body.size());
    sized += body;
    std::string block;
    Little(block, Crc(sized), 4);
    return block + sized;
}

std::string Rar5(const std::vector<RarFile>& files)
{
    std::string archive("Rar!\x1a\x07\x01\x00", 8);
    archive += Rar5Block(1, 0, std::string(1, '\0'));  // main: no archive flags
    for (const auto& file : files) {
        std::string fields;
        VarInt(fields, file.data.size());  // data size (block flag 2)
        VarInt(fields, 0x04);              // file flags: CRC32 present
        VarInt(fields, file.data.size());  // unpacked size
        VarInt(fields, 0x20);              // attributes
        // Four fixed bytes, unlike the variable-length integers around it.
        Little(fields, Crc(file.data), 4);
        VarInt(fields, 0);                 // compression: stored
        VarInt(fields, 0);                 // host: Windows
        VarInt(fields, file.name.size());
        fields += file.name;
        // The data follows the block, outside its size and CRC; 0x08 marks data that began in the
        // previous volume.
        archive += Rar5Block(2, 0x02 | (file.continued ? 0x08 : 0), fields) + file.data;
    }
    return archive + Rar5Block(5, 0, std::string(1, '\0'));
}

// Stores in last the code that ended the loop, so a caller can tell a normal end from an error. If
// Open fails, the test goes on and NextName ends the loop at once.
std::vector<std::string> ListNames(const std::string& path, int* last)
{
    CRarReader reader;
    std::vector<std::string> names;
    EXPECT_EQ(kRarOk, reader.Open(path.c_str()));
    CSZBuf name;
    while ((*last = reader.NextName(name)) == kRarOk)
        names.emplace_back(name.data ? name.data : "");
    EXPECT_EQ(kRarOk, reader.Close());
    return names;
}

class RarFormats : public ::testing::TestWithParam<int> {
protected:
    std::string Build(const std::vector<RarFile>& files) { return GetParam() == 4 ? Rar4(files) : Rar5(files); }
};

// Names the instances Rar4 and Rar5 in the test output instead of by index.
INSTANTIATE_TEST_SUITE_P(Versions, RarFormats, ::testing::Values(4, 5),
                         [](const auto& info) { return "Rar" + std::to_string(info.param); });

TEST_P(RarFormats, ListsTheNamesInHeaderOrder)
{
    TempFolder folder;
    // The second entry makes the reader step over data to reach the next header, and its size 5000
    // takes two bytes in RAR 5 (88 27). The third has no data at all.
    const std::string path = folder.Write("three.rar", Build({{"first.txt", "one"},
                                                              {"docs/second.doc", std::string(5000, 'x')},
                                                              {"third.exe", ""}}));
    int last = 0;
    EXPECT_EQ((std::vector<std::string> {"first.txt", "docs/second.doc", "third.exe"}), ListNames(path, &last));
    EXPECT_EQ(kRarNoEntry, last);
}

TEST_P(RarFormats, ADamagedHeaderEndsTheListing)
{
    TempFolder folder;
    std::string bytes = Build({{"good.txt", "fine"}, {"bad.txt", "broken"}});
    // The first match is the name in the header, changed after the CRC was computed.
    bytes[bytes.find("bad.txt")] = 'B';  // the header's CRC no longer matches
    const std::string path = folder.Write("damaged.rar", bytes);
    int last = 0;
    EXPECT_EQ((std::vector<std::string> {"good.txt"}), ListNames(path, &last));
    // The same code as at a normal end, so it does not reveal the damage.
    EXPECT_EQ(kRarNoEntry, last);
}

TEST_P(RarFormats, AnEntryContinuedFromAnotherVolume)
{
    TempFolder folder;
    const std::string path = folder.Write("part2.rar", Build({{"big.iso", "tail of it", true}, {"next.txt", "n"}}));
    int last = 0;
    const auto names = ListNames(path, &last);
    // The listing goes on past it; RAR 5 skips the continued entry, RAR 4
    // names it (it is the name of a file partly inside).
    const std::vector<std::string> expected = GetParam() == 4 ? std::vector<std::string> {"big.iso", "next.txt"}
                                                              : std::vector<std::string> {"next.txt"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(kRarNoEntry, last);
}

TEST(RarReader, FilesThatAreNoRarArchivesAreRefused)
{
    TempFolder folder;
    const std::vector<std::pair<std::string, int>> cases = {
        {folder.Path("missing.rar"), CRarReader::kCannotOpen},
        {folder.Write("text.rar", "just some text, not an archive"), CRarReader::kNotAnArchive},
        {folder.Write("empty.rar", ""), CRarReader::kNotAnArchive},
    };
    for (const auto& [path, openResult] : cases) {
        CRarReader reader;
        EXPECT_EQ(kRarFailed, reader.Open(path.c_str())) << path;
        EXPECT_EQ(openResult, reader.openResult) << path;
        // Starts with text to show that a refused NextName leaves the caller's buffer alone.
        CSZBuf name("unchanged");
        EXPECT_EQ(kRarNotOpen, reader.NextName(name)) << path;
        EXPECT_STREQ("unchanged", name.data);
        EXPECT_EQ(kRarOk, reader.Close());
    }
}

TEST(RarReader, ASignatureAloneListsNothing)
{
    TempFolder folder;
    // This is the RAR 4 signature with no main block after it; Open still succeeds, as ListNames
    // expects.
    const std::string path = folder.Write("signature.rar", std::string("Rar!\x1a\x07\x00", 7));
    int last = 0;
    EXPECT_TRUE(ListNames(path, &last).empty());
    EXPECT_EQ(kRarNoEntry, last);
}

TEST(RarReader, ReopeningClosesTheArchiveBefore)
{
    TempFolder folder;
    const std::string first = folder.Write("a.rar", Rar4({{"a.txt", "a"}}));
    const std::string second = folder.Write("b.rar", Rar5({{"b.txt", "b"}}));
    CRarReader reader;
    CSZBuf name;
    ASSERT_EQ(kRarOk, reader.Open(first.c_str()));
    // No Close in between, and the format changes too: the names must now come from the second
    // archive only.
    ASSERT_EQ(kRarOk, reader.Open(second.c_str()));
    ASSERT_EQ(kRarOk, reader.NextName(name));
    EXPECT_STREQ("b.txt", name.data);
    EXPECT_EQ(kRarNoEntry, reader.NextName(name));
    // Reaching the end keeps the last name in the buffer.
    EXPECT_STREQ("b.txt", name.data);
    EXPECT_EQ(kRarOk, reader.Close());
    // After Close the code is kRarNotOpen, no longer kRarNoEntry.
    EXPECT_EQ(kRarNotOpen, reader.NextName(name));
}

}  // namespace
