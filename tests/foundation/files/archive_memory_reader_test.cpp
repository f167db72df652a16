/*
 * Exercises CArchiveMemoryReader, which lists and extracts archive entries straight from bytes in
 * memory. ZipBytes makes real zip bytes by way of a temporary file, and rar_builder supplies the
 * rar ones. A reader is opened on a format and a byte range, then NextName moves from entry to
 * entry and ReadData fetches the data of the current one. Both report their outcome as a result
 * code, so a refused entry can be told apart from the end of the archive.
 */
#include "foundation/files/archive_memory_reader.h"
#include "foundation/files/zip_archive.h"
#include "tests/support/foundation/rar_builder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a zip with the entries in the order given and returns the file's bytes. The file is read
// back only after Close, so that the archive on disk is finished.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries)
{
    TempFolder folder;
    const std::string path = folder.Path() + "built.zip";
    CZipArchive zip;
    EXPECT_EQ(zip.Open(path.c_str(), kZipCreate), 0);
    for (const auto& [name, data] : entries)
        EXPECT_EQ(zip.AddData(name.c_str(), CStr(static_cast<int32_t>(data.size()), data.data()), nullptr, 0), 0);
    zip.Close();
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry's name and, read with limit, its bytes or its result.
std::vector<std::string> ReadAll(ArchiveFormat format, const std::string& bytes, int64_t limit)
{
    CArchiveMemoryReader reader;
    std::vector<std::string> seen;
    // The marker holds no "=", so it cannot be mistaken for an entry, which is reported as
    // name=data or name=code.
    if (reader.Open(format, bytes.data(), bytes.size()) != kArchiveMemOk)
        return {"<not open>"};
    std::string name;
    while (reader.NextName(name) == kArchiveMemOk) {
        CStr data;
        // The limit applies to one entry at a time, and a failed read does not end the loop; only
        // NextName does.
        const int read = reader.ReadData(data, limit);
        seen.push_back(name + "=" + (read == kArchiveMemOk ? std::string(data.View()) : std::to_string(read)));
    }
    return seen;
}

TEST(ArchiveMemoryReader, ZipEntriesInOrderWithTheirBytesUpToTheLimit)
{
    // The sizes are 3, 40 and 5 bytes: all fit in 1024, but with a limit of 8 the middle one is
    // refused while the one after it must still be read.
    const std::string bytes = ZipBytes({{"a.txt", "one"}, {"dir/b.exe", std::string(40, 'x')}, {"c.txt", "three"}});
    EXPECT_EQ(ReadAll(ArchiveFormat::Zip, bytes, 1024),
              (std::vector<std::string> {"a.txt=one", "dir/b.exe=" + std::string(40, 'x'), "c.txt=three"}));
    // An entry past the limit gives its name alone; the reader goes on.
    EXPECT_EQ(ReadAll(ArchiveFormat::Zip, bytes, 8),
              (std::vector<std::string> {"a.txt=one", "dir/b.exe=" + std::to_string(kArchiveMemTooLarge),
                                         "c.txt=three"}));
}

TEST(ArchiveMemoryReader, RarNamesOfBothVersions)
{
    const std::vector<rar_builder::RarFile> files = {{"setup.scr", "data"}, {"docs/b.txt", "x"}};
    for (const std::string& bytes : {rar_builder::Rar4(files), rar_builder::Rar5(files)}) {
        CArchiveMemoryReader reader;
        ASSERT_EQ(reader.Open(ArchiveFormat::Rar, bytes.data(), bytes.size()), kArchiveMemOk);
        std::vector<std::string> names;
        std::string name;
        // ReadData is not called here, so NextName has to get past each entry's data by itself.
        while (reader.NextName(name) == kArchiveMemOk)
            names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string> {"setup.scr", "docs/b.txt"}));
    }
}

TEST(ArchiveMemoryReader, RefusesWhatIsNotAnArchiveOfTheFormat)
{
    const std::string zip = ZipBytes({{"a.txt", "a"}});
    // Covers damaged data behind a plausible start, a valid archive of the other format in both
    // directions, and no bytes at all.
    const std::pair<ArchiveFormat, std::string> cases[] = {
        {ArchiveFormat::Zip, "PK\x03\x04 garbage"},
        {ArchiveFormat::Rar, "Rar!garbage"},
        {ArchiveFormat::Rar, zip},
        {ArchiveFormat::Zip, rar_builder::Rar4({{"a.txt", "a"}})},
        {ArchiveFormat::Zip, ""},
    };
    for (const auto& [format, bytes] : cases) {
        CArchiveMemoryReader reader;
        std::string name = "kept";
        const int opened = reader.Open(format, bytes.data(), bytes.size());
        // Refusal may come from Open or, if Open accepts the bytes, from the first NextName
        // finding no entry. In either case the caller's name must stay untouched.
        EXPECT_TRUE(opened != kArchiveMemOk || reader.NextName(name) == kArchiveMemNoEntry) << bytes.size();
        EXPECT_EQ(name, "kept");
    }
    // A reader that was never opened answers with its own code, not with the one for a missing
    // entry.
    CArchiveMemoryReader closed;
    CStr data;
    std::string name;
    EXPECT_EQ(closed.NextName(name), kArchiveMemNotOpen);
    EXPECT_EQ(closed.ReadData(data, 10), kArchiveMemNotOpen);
}

}  // namespace
