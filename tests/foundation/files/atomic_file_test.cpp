// Whole-file writes through a temporary file beside the target: the target
// changes only at the rename, never through a link, and nothing is left
// behind by a write that fails or is dropped.
#include "foundation/files/atomic_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace {

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(AtomicFile, WritesAndReplacesWholeWithTheModeAsked)
{
    TempFolder temp;
    const std::string path = temp.Path("out.txt");
    ASSERT_TRUE(WriteFileAtomic(path, "first", 0600));
    EXPECT_EQ(temp.Read("out.txt"), "first");
    EXPECT_EQ(ModeOf(path), 0600u);
    ASSERT_TRUE(WriteFileAtomic(path, "", 0640));
    EXPECT_EQ(temp.Read("out.txt"), "");
    EXPECT_EQ(ModeOf(path), 0640u);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(WriteFileAtomic(path, "kept", 0600, kAtomicSyncAll | kAtomicKeepMode));
    EXPECT_EQ(ModeOf(path), 0604u);
    EXPECT_EQ(Entries(temp.Path()), std::set<std::string>{"out.txt"});
}

// A link planted at the target's name or at the temporary name is replaced
// or removed itself; the file it points to is neither written nor narrowed.
TEST(AtomicFile, NeverWritesThroughAPlantedLink)
{
    TempFolder temp;
    temp.Write("outside/victim", "precious");
    ASSERT_EQ(chmod(temp.Path("outside/victim").c_str(), 0644), 0);
    std::filesystem::create_directories(temp.Path("export"));
    std::filesystem::create_symlink(temp.Path("outside/victim"), temp.Path("export/target"));
    std::filesystem::create_symlink(temp.Path("outside/victim"), temp.Path("export/target.new"));

    ASSERT_TRUE(WriteFileAtomic(temp.Path("export/target"), "written", 0600, kAtomicSyncAll, "target.new"));
    EXPECT_EQ(temp.Read("outside/victim"), "precious");
    EXPECT_EQ(ModeOf(temp.Path("outside/victim")), 0644u);
    EXPECT_FALSE(std::filesystem::is_symlink(temp.Path("export/target")));
    EXPECT_EQ(temp.Read("export/target"), "written");
    EXPECT_EQ(Entries(temp.Path("export")), std::set<std::string>{"target"});
}

// A temporary name that cannot be taken (a folder stands there) fails the
// write and leaves the target as it was; a write never committed leaves
// nothing behind.
TEST(AtomicFile, FailedOrDroppedWritesLeaveTheTargetAlone)
{
    TempFolder temp;
    temp.Write("data.dat", "old");
    std::filesystem::create_directories(temp.Path("data.dat.new"));
    EXPECT_FALSE(WriteFileAtomic(temp.Path("data.dat"), "new", 0600, kAtomicSyncAll, "data.dat.new"));
    EXPECT_EQ(temp.Read("data.dat"), "old");
    std::filesystem::remove(temp.Path("data.dat.new"));
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Begin(temp.Path("data.dat"), 0600));
        EXPECT_TRUE(file.Write("dropped"));
        EXPECT_TRUE(std::filesystem::exists(file.TemporaryPath()));
    }
    EXPECT_EQ(temp.Read("data.dat"), "old");
    EXPECT_EQ(Entries(temp.Path()), std::set<std::string>{"data.dat"});
    CAtomicFile never;
    EXPECT_FALSE(never.Commit());
}

// Beneath an open folder only a single file name is taken.
TEST(AtomicFile, WritesBeneathAnOpenFolderByNameOnly)
{
    TempFolder temp;
    std::filesystem::create_directories(temp.Path("box"));
    const int folder = open(temp.Path("box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_TRUE(WriteFileAtomicAt(folder, "a.user", "A", 0600));
    for (const char* bad : {"", ".", "..", "../a.user", "sub/a.user"})
        EXPECT_FALSE(WriteFileAtomicAt(folder, bad, "X", 0600)) << bad;
    close(folder);
    EXPECT_EQ(temp.Read("box/a.user"), "A");
    EXPECT_EQ(Entries(temp.Path("box")), std::set<std::string>{"a.user"});
    EXPECT_EQ(Entries(temp.Path()), std::set<std::string>{"box"});
}

}  // namespace

// With kAtomicHoldReplaced the replaced file stays readable through the
// descriptor handed over, whole, after the name holds the new bytes; only a
// regular file is held, and nothing without the flag.
TEST(AtomicFile, HandsOverTheReplacedFileOnlyWhenAskedAndRegular)
{
    TempFolder temp;
    temp.Write("victim", "outside");
    struct Case {
        const char* name;
        const char* before;  // null: missing; "->": a link to victim
        unsigned flags;
        const char* held;  // null: nothing handed over
    };
    const Case cases[] = {
        {"regular", "old bytes", kAtomicSyncAll | kAtomicHoldReplaced, "old bytes"},
        {"unasked", "old bytes", kAtomicSyncAll, nullptr},
        {"missing", nullptr, kAtomicSyncAll | kAtomicHoldReplaced, nullptr},
        {"link", "->", kAtomicSyncAll | kAtomicHoldReplaced, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before && std::string(c.before) == "->")
            std::filesystem::create_symlink(temp.Path("victim"), temp.Path(c.name));
        else if (c.before)
            temp.Write(c.name, c.before);
        CAtomicFile file;
        ASSERT_TRUE(file.Begin(temp.Path(c.name), 0600));
        ASSERT_TRUE(file.Write("new bytes"));
        ASSERT_TRUE(file.Commit(c.flags));
        EXPECT_EQ(temp.Read(c.name), "new bytes");
        const int held = file.TakeReplaced();
        EXPECT_EQ(file.TakeReplaced(), -1);
        if (!c.held) {
            EXPECT_EQ(held, -1);
            continue;
        }
        ASSERT_GE(held, 0);
        char bytes[64] = {};
        EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), static_cast<ssize_t>(std::strlen(c.held)));
        EXPECT_STREQ(bytes, c.held);
        close(held);
    }
    EXPECT_EQ(temp.Read("victim"), "outside");
}

// A rename that fails (a folder holds the name) hands nothing over and
// leaves the folder and no temporary file.
TEST(AtomicFile, FailedCommitHoldsNothing)
{
    TempFolder temp;
    temp.Write("busy/inside", "x");
    CAtomicFile file;
    ASSERT_TRUE(file.Begin(temp.Path("busy"), 0600));
    ASSERT_TRUE(file.Write("new"));
    EXPECT_FALSE(file.Commit(kAtomicSyncAll | kAtomicHoldReplaced));
    EXPECT_EQ(file.TakeReplaced(), -1);
    EXPECT_EQ(Entries(temp.Path()), std::set<std::string>{"busy"});
}
