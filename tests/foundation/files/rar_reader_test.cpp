/*
 * Drives CRarReader through its call order: Open, NextName until it stops returning kRarOk, then
 * Close. The archives are byte strings from the Rar4 and Rar5 builders, written to a TempFolder,
 * so no sample archives are needed. The parameterised tests run the same cases on both formats;
 * the others cover refused files, an archive with no entries and opening a second archive over the
 * first.
 */
#include "foundation/files/rar_reader.h"
#include "foundation/text/sz_buf.h"
#include "tests/support/foundation/rar_builder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace rar_builder;

// Collects names until a call gives anything but kRarOk, and hands that last result back through
// last, so the caller can check how the listing ended. It uses EXPECT because gtest's ASSERT
// macros can't be used in a function that returns a value.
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

// The test parameter is the format version, 4 or 5, and Build picks the matching builder.
class RarFormats : public ::testing::TestWithParam<int> {
protected:
    std::string Build(const std::vector<RarFile>& files) { return GetParam() == 4 ? Rar4(files) : Rar5(files); }
};

INSTANTIATE_TEST_SUITE_P(Versions, RarFormats, ::testing::Values(4, 5),
                         [](const auto& info) { return "Rar" + std::to_string(info.param); });

TEST_P(RarFormats, ListsTheNamesInHeaderOrder)
{
    TempFolder folder;
    // The large middle entry makes the reader skip a block of data to find the next header; the
    // last entry has no data at all.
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
    // One letter changes and the length stays, so only the checksum can give the damage away.
    bytes[bytes.find("bad.txt")] = 'B';  // the header's CRC no longer matches
    const std::string path = folder.Write("damaged.rar", bytes);
    int last = 0;
    EXPECT_EQ((std::vector<std::string> {"good.txt"}), ListNames(path, &last));
    // Damage ends the listing with the same result as a normal end, so a caller can't tell the two
    // apart.
    EXPECT_EQ(kRarNoEntry, last);
}

TEST_P(RarFormats, AnEntryContinuedFromAnotherVolume)
{
    TempFolder folder;
    // The third field marks the entry as continued from an earlier volume.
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
        CSZBuf name("unchanged");
        // After a failed Open the reader counts as not open: NextName says so and leaves the name
        // alone. Close is still allowed.
        EXPECT_EQ(kRarNotOpen, reader.NextName(name)) << path;
        EXPECT_STREQ("unchanged", name.data);
        EXPECT_EQ(kRarOk, reader.Close());
    }
}

TEST(RarReader, ASignatureAloneListsNothing)
{
    TempFolder folder;
    // The length is given because the signature ends in a NUL, which would otherwise be lost.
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
    // No Close in between: the second Open has to drop the first archive, and the names must then
    // come from b.rar, which is in the other format.
    ASSERT_EQ(kRarOk, reader.Open(second.c_str()));
    ASSERT_EQ(kRarOk, reader.NextName(name));
    EXPECT_STREQ("b.txt", name.data);
    EXPECT_EQ(kRarNoEntry, reader.NextName(name));
    // At the end of the archive the last name stays in the buffer, so the result code has to be
    // checked before the name is used.
    EXPECT_STREQ("b.txt", name.data);
    EXPECT_EQ(kRarOk, reader.Close());
    EXPECT_EQ(kRarNotOpen, reader.NextName(name));
}

}  // namespace
