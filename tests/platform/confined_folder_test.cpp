// Paths opened beneath a folder: plain steps only, no link on the way, never
// outside; and the single-file-name rule the callers build names with.
#include "platform/confined_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

TEST(ConfinedFolder, SingleFileNames)
{
    struct Case {
        // A std::string rather than a char pointer, so that the name with a zero byte keeps its
        // three bytes; as a C string it would end at "a" and pass.
        std::string name;
        bool single;
    } cases[] = {
        {"alice", true},
        {"alpha,beta \"q\"", true},
        {std::string(255, 'n'), true},
        {std::string(300, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../../outside/victim", false},
        {"/abs", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"..x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSingleFileName(c.name), c.single) << c.name;
    // Several steps are allowed here, but each must be a real name: an empty step, a trailing
    // slash, "." and ".." are refused, even in "a/../b", which would stay inside.
    EXPECT_TRUE(IsPlainRelativePath("a/b/c"));
    for (const char* bad : {"", "/a", "a//b", "a/./b", "a/../b", "a/"})
        EXPECT_FALSE(IsPlainRelativePath(bad)) << bad;
}

TEST(ConfinedFolder, OpensFilesAndFoldersOnlyBeneathWithoutLinks)
{
    TempFolder temp;
    temp.Write("root/a.txt", "A");
    temp.Write("root/sub/b.txt", "B");
    temp.Write("outside/c.txt", "C");
    // Both links lead to things that exist, so a refusal below comes from the link and not from a
    // missing target.
    std::filesystem::create_symlink(temp.Path("outside"), temp.Path("root/linkdir"));
    std::filesystem::create_symlink(temp.Path("outside/c.txt"), temp.Path("root/link.txt"));

    CConfinedFolder root;
    ASSERT_TRUE(root.Open(temp.Path("root"), false));
    CConfinedFile file;
    EXPECT_TRUE(root.OpenFile("sub/b.txt", 10, file));
    char buffer[4] = {};
    EXPECT_EQ(read(file.fd, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'B');
    // "sub/../a.txt" would end at a file inside the root and is still refused for its "..", while
    // "sub" is refused because it is a folder.
    for (const char* refused : {"link.txt", "linkdir/c.txt", "../outside/c.txt", "sub/../a.txt", "sub", "none"})
        EXPECT_FALSE(root.OpenFile(refused, 10, file)) << refused;

    EXPECT_EQ(root.Look("sub"), BeneathKind::kFolder);
    EXPECT_EQ(root.Look("missing"), BeneathKind::kMissing);
    EXPECT_EQ(root.Look("linkdir"), BeneathKind::kRefused);
    // An existing file is no folder, so it gives kRefused like a link; kMissing is kept for names
    // that are not there.
    EXPECT_EQ(root.Look("a.txt"), BeneathKind::kRefused);

    const std::string base = temp.Path("root/");
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base + "sub/"), BeneathKind::kFolder);
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base), BeneathKind::kFolder);
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base + "linkdir/"), BeneathKind::kRefused);
    // Refused rather than missing, although outside has no "deeper": the link on the way decides
    // first.
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base + "linkdir/deeper/"), BeneathKind::kRefused);
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base + "sub/new/"), BeneathKind::kMissing);
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, temp.Path("outside/")), BeneathKind::kRefused);
    // The text begins with base, so comparing the beginnings would not be enough; the ".." step is
    // what refuses it.
    EXPECT_EQ(CConfinedFolder::LookBeneath(base, base + "../outside/"), BeneathKind::kRefused);
}

}  // namespace
