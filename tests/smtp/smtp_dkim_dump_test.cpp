// The copies of verified data: wanted only while the marker file exists,
// one new file per message beside it, readable by the owner alone, and a
// name taken meanwhile never written over.
#include "smtp/smtp_dkim_dump.h"

#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SMTPDKIMDump, OneOwnerOnlyFilePerMessage)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    fs::create_directories("logs");
    EXPECT_FALSE(CDKIMDump::Wanted());
    std::ofstream(CDKIMDump::kMarkerFile) << "marker";
    EXPECT_TRUE(CDKIMDump::Wanted());
    std::ofstream("logs/debugdkey_1.txt") << "someone else's";

    CDKIMDump dump;
    dump.Write("From: a@x.test\r\n");
    dump.Write("\r\nbody\r\n");
    dump.Close();
    dump.Write("second\r\n");
    dump.Close();

    EXPECT_EQ(Read(CDKIMDump::kMarkerFile), "marker");
    EXPECT_EQ(Read("logs/debugdkey_0.txt"), "From: a@x.test\r\n\r\nbody\r\n");
    EXPECT_EQ(Read("logs/debugdkey_1.txt"), "someone else's");
    EXPECT_EQ(Read("logs/debugdkey_2.txt"), "second\r\n");
    struct stat info;
    ASSERT_EQ(stat("logs/debugdkey_0.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
