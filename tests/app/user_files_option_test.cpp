// User export and import on the command line, through the real program:
// a CSV round trip, "-clear", the *.user folder form and white lists.
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Each call starts a new process, so what one call stores reaches the next only through files. The
// folder is passed as the place to run, which lets tests give plain relative names such as
// "in.csv". The vector is taken by value, so putting the program's path in front leaves the
// caller's list as it was.
ToolResult RunUserOption(const TempFolder& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), QuarnProgram());
    return RunTool(arguments, 20000, folder.Path().c_str());
}

// Gives the nine permission bits only, as 0777 masks off the file type and the special bits; -1
// means stat failed. stat follows links, so for a link this is the mode of its target.
int ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// The order of steps matters: the *.user files are exported while alice and bob are the only
// users, then "-clear" removes both, and the files kept on disk supply them again at the end.
TEST(UserFilesOption, CsvAndUserFilesRoundTripAndClearReplaces)
{
    TempFolder folder;
    // A row is user name, password, address and display name; the closing comma leaves a fifth
    // field, empty here.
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
    // Each comparison adds 1 or 0, so other entries in the folder do not count. One file each for
    // alice and bob makes 2.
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
    // Carol was not in the folder that was read, so finding her shows that an import without
    // "-clear" adds to the stored users.
    EXPECT_NE(csv.find("carol@example.test"), std::string::npos) << csv;
}

// Names that lead out of the export folder never enter, a link planted in
// the export folder is replaced rather than followed, and names holding
// commas and quotes come back exactly through the CSV export.
TEST(UserFilesOption, HostileNamesStayOutAndExportsStayInTheirFolder)
{
    TempFolder folder;
    folder.Write("outside/victim.user", "precious");
    folder.Write("outside/target", "precious");
    // Sets the mode explicitly so that the umask has no say. An export that went through the link
    // and tightened the mode, as out.csv gets 0600, would then show in the later mode check.
    ASSERT_EQ(chmod(folder.Path("outside/target").c_str(), 0644), 0);
    folder.Write("in.csv", "alice,pw-a,alice@example.test,Alice\r\n"
                           "\"alpha,beta\",pw-ab,ab@example.test,\"Alpha \"\"AB\"\"\"\r\n"
                           "../../outside/victim,pw-v,v@example.test,V\r\n"
                           "/../../abs,pw-x,x@example.test,X\r\n"
                           "\"x\r\ninjected\",chosen,i@example.test,I\r\n" +
                           std::string(300, 'n') + ",pw-l,l@example.test,L\r\n");
    ToolResult imported = RunUserOption(folder, {"-importusers", "in.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    for (const char* part : {"Added 2, Updated 0, Deleted 0", "Line 3: User name '../../outside/victim' refused",
                             "Line 4: User name '/../../abs' refused",
                             "Line 5: User name 'x\\x0D\\x0Ainjected' refused: it holds a control character",
                             "Line 7: User name 'nnnn"})
        EXPECT_NE(imported.output.find(part), std::string::npos) << part << "\n" << imported.output;

    std::filesystem::create_directories(folder.Path("files"));
    // The link takes the very name alice's export file will get, and must exist before the export
    // runs.
    std::filesystem::create_symlink(folder.Path("outside/target"), folder.Path("files/alice.user"));
    ToolResult files = RunUserOption(folder, {"-exportusers", "-dir", "files"});
    ASSERT_EQ(files.exitCode, 0) << files.output;
    EXPECT_EQ(folder.Read("outside/target"), "precious");
    EXPECT_EQ(ModeOf(folder.Path("outside/target")), 0644);
    EXPECT_EQ(folder.Read("outside/victim.user"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("files/alice.user")));
    EXPECT_NE(folder.Read("files/alice.user").find("p=pw-a"), std::string::npos);
    EXPECT_NE(folder.Read("files/alpha,beta.user").find("p=pw-ab"), std::string::npos);
    // The set holds paths relative to the test folder, so these counts concern its top level: the
    // planted "outside/victim.user" is a different string from "victim.user" and does not match.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
        names.insert(std::filesystem::relative(entry.path(), folder.Path()).string());
    EXPECT_EQ(names.count("injected.user") + names.count("abs.user") + names.count("victim.user"), 0u);

    ASSERT_EQ(RunUserOption(folder, {"-exportusers", "out.csv"}).exitCode, 0);
    const std::string csv = folder.Read("out.csv");
    // The leading line break ties the match to the start of a row. Doubled quotes stand for one,
    // so the display name is Alpha "AB". The fifth field repeats the address although in.csv gave
    // four fields.
    EXPECT_NE(csv.find("\r\n\"alpha,beta\",pw-ab,ab@example.test,\"Alpha \"\"AB\"\"\",ab@example.test\r\n"),
              std::string::npos)
        << csv;
    // The second folder starts without users, so equal bytes mean that everything the export wrote
    // survived an import.
    TempFolder second;
    std::filesystem::copy_file(folder.Path("out.csv"), second.Path("in.csv"));
    ASSERT_EQ(RunUserOption(second, {"-importusers", "in.csv"}).exitCode, 0);
    ASSERT_EQ(RunUserOption(second, {"-exportusers", "out.csv"}).exitCode, 0);
    EXPECT_EQ(second.Read("out.csv"), csv);
}

// A *.user file a line of which holds a control byte is refused with its
// reason, and nothing of it is stored or exported again.
TEST(UserFilesOption, UserFilesHoldingControlBytesAreRefused)
{
    TempFolder folder;
    folder.Write("files/good.user", "u=good\np=pw\ne=good@example.test\nd=Good");
    // The escape ends at "[", which is no hex digit, so the value holds the single byte 0x1B
    // followed by "[2J".
    folder.Write("files/esc.user", "u=esc\np=pw\ne=esc@example.test\nd=Esc\x1b[2J");
    ToolResult imported = RunUserOption(folder, {"-importusers", "-dir", "files"});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    for (const char* part : {"Added 1, Updated 0, Deleted 0",
                             "esc.user: Setting 'd' of user 'esc' refused: it holds a control character"})
        EXPECT_NE(imported.output.find(part), std::string::npos) << part << "\n" << imported.output;
    // Exports to a new folder, because "files" still holds the esc.user written above and would
    // make the check for its absence fail.
    ASSERT_EQ(RunUserOption(folder, {"-exportusers", "-dir", "out"}).exitCode, 0);
    // The imported file ended without a line break after "d=Good", so the one matched here was
    // written by the export.
    EXPECT_NE(folder.Read("out/good.user").find("d=Good\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("out/esc.user")));
}

// Fixes the exit code and that something is printed, but not the wording.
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
    // Covers a file and a folder, with "-clear" after and before the source. The first element
    // names its type because the list's element type cannot be deduced from bare braces.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-importusers", "missing.csv", "-clear"},
                                               {"-usersimport", "-clear", "-dir", "missing"}}) {
        SCOPED_TRACE(arguments[1]);
        ToolResult run = RunUserOption(folder, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("not found: the stored users are kept"), std::string::npos) << run.output;
        // Both rounds share one folder and alice is imported once before the loop, so a loss in
        // the first round would show in the second too.
        ASSERT_EQ(RunUserOption(folder, {"-exportusers", "after.csv"}).exitCode, 0);
        EXPECT_NE(folder.Read("after.csv").find("alice@example.test"), std::string::npos);
    }
}

TEST(UserFilesOption, WhitelistsRoundTrip)
{
    TempFolder folder;
    folder.Write("in.csv", "alice,pw-a,alice@example.test,Alice Example,\r\n");
    ASSERT_EQ(RunUserOption(folder, {"-importusers", "in.csv"}).exitCode, 0);
    // A row is the user's name followed by that user's addresses. The checks below look for the
    // addresses alone, so the layout of the exported row is left open.
    folder.Write("white.csv", "alice,friend@example.test,other@example.test\r\n");
    ToolResult imported = RunUserOption(folder, {"-importuserwhitelists", "white.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    ASSERT_EQ(RunUserOption(folder, {"-userwhitelistsexport", "out.csv"}).exitCode, 0);
    std::string csv = folder.Read("out.csv");
    EXPECT_NE(csv.find("friend@example.test"), std::string::npos) << csv;
    EXPECT_NE(csv.find("other@example.test"), std::string::npos) << csv;
}

}  // namespace
