// The file operations of a web folder: what each method does on disk, its
// status, the folder's quota and size, and paths that try to leave the
// folder or go through a link.
#include "tests/support/temp_folder.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Gives each test two sibling web folders on one temporary disk. The second serves as a target for
// copies and moves, and as a place that operations on the first must not reach. The disk is
// declared before the folders, so it is built first and destroyed last.
class WebFolderFilesTest : public ::testing::Test {
protected:
    WebFolderFilesTest()
    {
        std::filesystem::create_directories(disk.Path("share"));
        std::filesystem::create_directories(disk.Path("other"));
        share.uri = "/share";
        share.SetLocalPath(disk.Path("share"));
        other.uri = "/other";
        other.SetLocalPath(disk.Path("other"));
    }
    // The names in a folder of the disk, sorted.
    std::vector<std::string> Names(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(disk.Path(folder)))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before a test
        // compares them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder disk;
    CWebFolder share;
    CWebFolder other;
};

// The rows run in order: the first creates new.txt, and a later one then fails with 409 because
// that file cannot be a parent folder. A new file gives 201, a replaced one 200, a folder as
// target 405, and a path that leaves the share 403, whether its dots are plain or escaped.
TEST_F(WebFolderFilesTest, PutWritesWholeFilesAndAnswersByWhatWasThere)
{
    disk.Write("share/sub/old.txt", "old text");
    std::filesystem::create_directories(disk.Path("share/dir"));
    CWebFolderFiles files(share);
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/share/new.txt", 201},      {"/share/sub/old.txt", 200}, {"/share/sub/a%20b.txt", 201},
        {"/share/none/x.txt", 409},   {"/share/new.txt/x", 409},   {"/share/dir", 405},
        {"/share", 405},              {"/share/../x.txt", 403},    {"/share/%2e%2e/x.txt", 403},
        {"/other/x.txt", 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.Put(c.path, std::string("body of ") + c.path), c.status) << c.path;
    EXPECT_EQ(disk.Read("share/new.txt"), "body of /share/new.txt");
    EXPECT_EQ(disk.Read("share/sub/old.txt"), "body of /share/sub/old.txt");
    EXPECT_EQ(disk.Read("share/sub/a b.txt"), "body of /share/sub/a%20b.txt");
    // This is where /share/../x.txt would have landed, in the folder that holds the share.
    EXPECT_FALSE(disk.Exists("x.txt"));
    EXPECT_EQ(Names("share"), (std::vector<std::string>{"dir", "new.txt", "sub"})) << "no temporary file is left";
    EXPECT_EQ(files.Put("/share/empty.txt", ""), 201);
    EXPECT_EQ(disk.Read("share/empty.txt"), "");
}

// One link inside the share points to a file outside it and the other to a folder outside it. Both
// must be refused as the target itself, as a step on the way and as the source of a copy.
TEST_F(WebFolderFilesTest, LinksAreNeverFollowed)
{
    disk.Write("secret.txt", "secret");
    std::filesystem::create_directories(disk.Path("outside"));
    std::filesystem::create_symlink(disk.Path("secret.txt"), disk.Path("share/link.txt"));
    std::filesystem::create_directory_symlink(disk.Path("outside"), disk.Path("share/linkdir"));
    CWebFolderFiles files(share);
    EXPECT_EQ(files.Put("/share/link.txt", "overwritten"), 403);
    EXPECT_EQ(files.Put("/share/linkdir/x.txt", "planted"), 403);
    EXPECT_EQ(files.Mkcol("/share/linkdir/made"), 403);
    // No x.txt exists behind the link, yet the answer is 403 and not 404, so it does not tell what
    // is there.
    EXPECT_EQ(files.Delete("/share/linkdir/x.txt"), 403);
    EXPECT_EQ(files.Delete("/share/link.txt"), 403);
    EXPECT_EQ(files.CopyMove("/share/link.txt", share, "/share/copy.txt", true, true, false), 403);
    EXPECT_EQ(files.CopyMove("/share/linkdir", share, "/share/copied", true, true, false), 403);
    EXPECT_EQ(disk.Read("secret.txt"), "secret");
    EXPECT_TRUE(std::filesystem::is_empty(disk.Path("outside")));
    // The refused delete left the link itself in place too.
    EXPECT_TRUE(std::filesystem::is_symlink(disk.Path("share/link.txt")));
    EXPECT_FALSE(disk.Exists("share/copy.txt"));
}

// The quota is in kilobytes and the total must stay below it. With 1000 KB held, 30 more would
// make 1030 and are refused, while 20 make 1020.
TEST_F(WebFolderFilesTest, PutKeepsTheFolderBelowItsQuota)
{
    disk.Write("share/held.bin", std::string(1000 * 1024, 'h'));
    share.quota = 1024;
    CWebFolderFiles files(share);
    EXPECT_EQ(files.Put("/share/big.bin", std::string(30 * 1024, 'b')), 403);
    EXPECT_FALSE(disk.Exists("share/big.bin"));
    EXPECT_EQ(files.Put("/share/small.bin", std::string(20 * 1024, 's')), 201);
    EXPECT_EQ(share.GetSizeKB(), 1020);
    // Replacing 20 KB with 23 gives 1000 + 23 = 1023, which fits. Adding 23 to the present 1020
    // would wrongly refuse it. One more kilobyte reaches 1024 exactly and is refused, with the old
    // content kept.
    EXPECT_EQ(files.Put("/share/small.bin", std::string(23 * 1024, 's')), 200) << "only the growth counts";
    EXPECT_EQ(files.Put("/share/small.bin", std::string(24 * 1024, 's')), 403);
    EXPECT_EQ(disk.Read("share/small.bin").size(), 23u * 1024);
    EXPECT_EQ(files.Put("/share/held.bin", ""), 200) << "a smaller file always fits";
    EXPECT_EQ(share.GetSizeKB(), 23);
}

// The three files hold 4, 8 and 2 KB. The size read from the folder must follow each delete: 14,
// then 10 without a.bin, then 0 when the tree goes with its inner folder.
TEST_F(WebFolderFilesTest, DeleteRemovesFilesAndTrees)
{
    disk.Write("share/a.bin", std::string(4096, 'a'));
    disk.Write("share/tree/b.bin", std::string(8192, 'b'));
    disk.Write("share/tree/deeper/c.bin", std::string(2048, 'c'));
    EXPECT_EQ(share.GetSizeKB(), 14);
    CWebFolderFiles files(share);
    EXPECT_EQ(files.Delete("/share/a.bin"), 200);
    EXPECT_EQ(share.GetSizeKB(), 10);
    EXPECT_EQ(files.Delete("/share/tree"), 200);
    EXPECT_EQ(share.GetSizeKB(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(disk.Path("share")));
    EXPECT_EQ(files.Delete("/share/a.bin"), 404);
    // A missing parent is 404 here, where Put and Mkcol answer 409.
    EXPECT_EQ(files.Delete("/share/none/a.bin"), 404);
    // The share's own folder cannot be deleted, with or without the trailing slash.
    EXPECT_EQ(files.Delete("/share"), 403);
    EXPECT_EQ(files.Delete("/share/"), 403);
    EXPECT_EQ(files.Delete("/share/.."), 403);
    EXPECT_TRUE(std::filesystem::is_directory(disk.Path("share")));
}

// Later rows build on the first: made exists the second time, which gives 405, and can then hold
// inner. A missing parent gives 409 and is not created along the way.
TEST_F(WebFolderFilesTest, MkcolMakesOneFolder)
{
    disk.Write("share/file.txt", "x");
    CWebFolderFiles files(share);
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/share/made", 201},  {"/share/made", 405},     {"/share/made/inner", 201}, {"/share/none/inner", 409},
        {"/share", 405},       {"/share/file.txt", 405}, {"/share/file.txt/x", 409}, {"/share/../x", 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files.Mkcol(c.path), c.status) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(disk.Path("share/made/inner")));
    EXPECT_FALSE(disk.Exists("share/none"));
}

TEST_F(WebFolderFilesTest, CopyAndMoveAnswerByTargetAndOverwrite)
{
    disk.Write("share/a.txt", "A");
    disk.Write("share/b.txt", "B");
    CWebFolderFiles files(share);
    // The three flags are copy rather than move, overwrite, and shallow. A new target answers 201
    // and a replaced one 204; an existing target without overwrite answers 412 and keeps its
    // content.
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/c.txt", true, false, false), 201);
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/b.txt", true, false, false), 412);
    EXPECT_EQ(disk.Read("share/b.txt"), "B");
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/b.txt", true, true, false), 204);
    EXPECT_EQ(disk.Read("share/b.txt"), "A");
    // With the first flag false the source disappears once the target is there.
    EXPECT_EQ(files.CopyMove("/share/c.txt", share, "/share/d.txt", false, false, false), 201);
    EXPECT_FALSE(disk.Exists("share/c.txt"));
    EXPECT_EQ(disk.Read("share/d.txt"), "A");
    EXPECT_EQ(files.CopyMove("/share/d.txt", share, "/share/a.txt", false, false, false), 412);
    EXPECT_EQ(files.CopyMove("/share/none.txt", share, "/share/e.txt", true, true, false), 404);
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/none/e.txt", true, true, false), 409);
    // Source and target are the same file, so an overwrite that cleared the target first would
    // lose the content.
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/a.txt", true, true, false), 403);
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share/../e.txt", true, true, false), 403);
    EXPECT_EQ(files.CopyMove("/share", share, "/share/e", true, true, false), 403);
    EXPECT_EQ(files.CopyMove("/share/a.txt", share, "/share", true, true, false), 403);
}

TEST_F(WebFolderFilesTest, FoldersAreCopiedWholeOrShallowAndMovedBetweenFolders)
{
    disk.Write("share/tree/one.txt", "1");
    disk.Write("share/tree/sub/two.txt", "2");
    std::filesystem::create_directories(disk.Path("share/tree/empty"));
    CWebFolderFiles files(share);
    // Copying a tree into itself would keep adding to what is being copied, so it is refused.
    EXPECT_EQ(files.CopyMove("/share/tree", share, "/share/tree/inside", true, true, false), 403);
    EXPECT_EQ(files.CopyMove("/share/tree", share, "/share/whole", true, false, false), 201);
    EXPECT_EQ(disk.Read("share/whole/sub/two.txt"), "2");
    EXPECT_TRUE(std::filesystem::is_directory(disk.Path("share/whole/empty")));
    // A shallow copy makes the folder alone, without its files and subfolders.
    EXPECT_EQ(files.CopyMove("/share/tree", share, "/share/shallow", true, false, true), 201);
    EXPECT_TRUE(std::filesystem::is_empty(disk.Path("share/shallow")));
    EXPECT_EQ(files.CopyMove("/share/tree", share, "/share/whole", true, true, false), 204);
    EXPECT_EQ(files.CopyMove("/share/whole", other, "/other/moved", false, false, false), 201);
    EXPECT_FALSE(disk.Exists("share/whole"));
    EXPECT_EQ(disk.Read("other/moved/one.txt"), "1");
    // The target path is checked against the folder given as target, so a path under /share does
    // not fit other, even though it would be valid in the source folder.
    EXPECT_EQ(files.CopyMove("/share/tree", other, "/share/x", true, false, false), 403)
        << "a target path outside its folder";
}

// Each copy is measured against the folder it lands in: 600 + 600 = 1200 in share and 500 + 600 =
// 1100 in other both pass 1024 and give 507, where Put answers 403.
TEST_F(WebFolderFilesTest, CopiesCountAgainstTheTargetsQuota)
{
    disk.Write("share/big.bin", std::string(600 * 1024, 'b'));
    disk.Write("other/held.bin", std::string(500 * 1024, 'h'));
    share.quota = 1024;
    other.quota = 1024;
    CWebFolderFiles files(share);
    EXPECT_EQ(files.CopyMove("/share/big.bin", share, "/share/copy.bin", true, false, false), 507);
    EXPECT_EQ(files.CopyMove("/share/big.bin", other, "/other/copy.bin", true, false, false), 507);
    // The 500 KB being replaced are taken off first, so other ends at 600 and stays below its
    // quota.
    EXPECT_EQ(files.CopyMove("/share/big.bin", other, "/other/held.bin", true, true, false), 204)
        << "the replaced file's room counts";
    EXPECT_EQ(other.GetSizeKB(), 600);
    // Counted like a copy, this move would need 1200 KB and fail; the total stays at 600 because
    // the source goes away.
    EXPECT_EQ(files.CopyMove("/share/big.bin", share, "/share/moved.bin", false, false, false), 201)
        << "a move inside one folder takes no room";
    EXPECT_EQ(share.GetSizeKB(), 600);
}

}  // namespace
