// User export and import on the command line, through the real program:
// a CSV round trip, "-clear", the *.user folder form and white lists.
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

ToolResult RunUserOption(const TempFolder& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), QuarnProgram());
    return RunTool(arguments, 20000, folder.Path().c_str());
}

int ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

TEST(UserFilesOption, CsvAndUserFilesRoundTripAndClearReplaces)
{
    TempFolder folder;
    folder.Write("in.csv", "alice,pw-a,alice@example.test,Alice Example,\r\nbob,pw-b,bob@example.test,Bob Example,\r\n");
    ToolResult imported = RunUserOption(folder, {"-importusers", "in.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;

    ToolResult exported = RunUserOption(folder, {"-exportusers", "out.csv"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    std::string csv = folder.Read("out.csv");
    EXPECT_NE(csv.find("alice@example.test"), std::string::npos) << csv;
    EXPECT_NE(csv.find("bob@example.test"), std::string::npos) << csv;
    EXPECT_EQ(ModeOf(folder.Path("out.csv")), 0600) << "exports carry passwords";

    ASSERT_EQ(RunUserOption(folder, {"-usersexport", "-dir", "files"}).exitCode, 0);
    int userFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("files")))
        userFiles += entry.path().extension() == ".user";
    EXPECT_EQ(userFiles, 2);

    // -clear starts from an empty database: only carol remains.
    folder.Write("carol.csv", "carol,pw-c,carol@example.test,Carol Example,\r\n");
    ASSERT_EQ(RunUserOption(folder, {"-usersimport", "carol.csv", "-clear"}).exitCode, 0);
    ASSERT_EQ(RunUserOption(folder, {"-exportusers", "after.csv"}).exitCode, 0);
    csv = folder.Read("after.csv");
    EXPECT_NE(csv.find("carol@example.test"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("alice@example.test"), std::string::npos) << csv;

    // The *.user files bring the two back.
    ASSERT_EQ(RunUserOption(folder, {"-importusers", "-dir", "files"}).exitCode, 0);
    ASSERT_EQ(RunUserOption(folder, {"-exportusers", "again.csv"}).exitCode, 0);
    csv = folder.Read("again.csv");
    EXPECT_NE(csv.find("alice@example.test"), std::string::npos) << csv;
    EXPECT_NE(csv.find("carol@example.test"), std::string::npos) << csv;
}

TEST(UserFilesOption, MissingImportFileFailsWithItsMessage)
{
    TempFolder folder;
    ToolResult run = RunUserOption(folder, {"-importusers", "missing.csv"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_FALSE(run.output.empty());
}

// "-clear" empties the user database only for a source that exists: a
// mistyped file or folder name keeps the stored users.
TEST(UserFilesOption, ClearWithAMissingSourceKeepsTheUsers)
{
    TempFolder folder;
    folder.Write("in.csv", "alice,pw-a,alice@example.test,Alice Example,\r\n");
    ASSERT_EQ(RunUserOption(folder, {"-importusers", "in.csv"}).exitCode, 0);
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-importusers", "missing.csv", "-clear"},
                                               {"-usersimport", "-clear", "-dir", "missing"}}) {
        SCOPED_TRACE(arguments[1]);
        ToolResult run = RunUserOption(folder, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("not found: the stored users are kept"), std::string::npos) << run.output;
        ASSERT_EQ(RunUserOption(folder, {"-exportusers", "after.csv"}).exitCode, 0);
        EXPECT_NE(folder.Read("after.csv").find("alice@example.test"), std::string::npos);
    }
}

TEST(UserFilesOption, WhitelistsRoundTrip)
{
    TempFolder folder;
    folder.Write("in.csv", "alice,pw-a,alice@example.test,Alice Example,\r\n");
    ASSERT_EQ(RunUserOption(folder, {"-importusers", "in.csv"}).exitCode, 0);
    folder.Write("white.csv", "alice,friend@example.test,other@example.test\r\n");
    ToolResult imported = RunUserOption(folder, {"-importuserwhitelists", "white.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    ASSERT_EQ(RunUserOption(folder, {"-userwhitelistsexport", "out.csv"}).exitCode, 0);
    std::string csv = folder.Read("out.csv");
    EXPECT_NE(csv.find("friend@example.test"), std::string::npos) << csv;
    EXPECT_NE(csv.find("other@example.test"), std::string::npos) << csv;
}

}  // namespace
