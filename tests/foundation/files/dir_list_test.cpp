/*
 * Exercises CDirList, which walks one folder by mask and flags, and the tree operations built
 * around it: counting, deleting, copying, moving, totals and searching. A walk starts with First,
 * goes on with Next until null, and gives entries back with Release; the Walk helper does this and
 * returns sorted names. The tests run on real files in a TempFolder, several of them with
 * modification times set by hand. Much of what they hold fast is about limits: the root folder is
 * refused, links are not followed, and a tree is not copied into itself.
 */
#include "foundation/files/dir_list.h"

#include "foundation/files/file_info.h"
#include "foundation/files/std_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The names a walk hands out, folders marked with a trailing '/', sorted.
std::vector<std::string> Walk(CDirList& walker)
{
    std::vector<std::string> names;
    for (CFileObject* entry = walker.First(); entry; entry = walker.Next()) {
        std::string path = entry->GetPath();
        // An entry's path begins with the walker's own path exactly as GetPath returns it, so
        // cutting that many characters leaves the bare name.
        EXPECT_EQ(path.compare(0, std::string(walker.GetPath()).size(), walker.GetPath()), 0);
        std::string name = path.substr(std::string(walker.GetPath()).size());
        EXPECT_EQ(name.back() == '/', entry->Kind() == kFileObjectFolder) << name;
        names.push_back(name);
        // Entries go back to the walker and are not deleted here, because it may hand the same
        // object out again.
        walker.Release(entry);
    }
    // A directory has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(DirList, MasksAndFlagsChooseTheEntries)
{
    TempFolder folder;
    // sub/inner.txt matches "*.txt" but is expected nowhere below, as a walk stays in its own
    // folder.
    for (const char* name : {"a.txt", "b.log", "C.TXT", "ab.txt.bak", ".hidden.txt", "sub/inner.txt"})
        folder.Write(name, "x");

    struct Case {
        const char* mask;
        int32_t flags;
        Names names;
    };
    // Masks ignore case and match names with a leading dot. Parts joined by " + " must all match:
    // "ab.txt.bak" fits "a*" but not "*.txt", so only "a.txt" is left. "?.*" asks for exactly one
    // character before the first dot.
    const Case cases[] = {
        {nullptr, kListEverything, {".hidden.txt", "C.TXT", "a.txt", "ab.txt.bak", "b.log", "sub/"}},
        {"*.txt", kListEverything, {".hidden.txt", "C.TXT", "a.txt", "sub/"}},  // folders are not masked
        {"*.txt", kListFiles, {".hidden.txt", "C.TXT", "a.txt"}},
        {"*.txt", kListFolders, {"sub/"}},
        {"a* + *.txt", kListFiles, {"a.txt"}},
        {"?.*", kListFiles, {"C.TXT", "a.txt", "b.log"}},
        {"nothing", kListFiles, {}},
    };
    for (const Case& c : cases) {
        CDirList walker(folder.Path().c_str());
        walker.SetMask(c.mask);
        walker.SetFlags(c.flags);
        EXPECT_EQ(Walk(walker), c.names) << (c.mask ? c.mask : "no mask") << " flags " << c.flags;
        // Read after the walk, when the count covers the entries handed out.
        EXPECT_EQ(walker.EntryCount(), static_cast<int32_t>(c.names.size()));
    }
}

TEST(DirList, PathsAreNormalisedAndTheRootIsNeverWalked)
{
    TempFolder folder;
    folder.Write("sub/f", "x");
    // Two backslashes at the end, which must come out as a single slash.
    std::string backslashed = folder.Path() + "sub\\\\";
    CDirList walker(backslashed.c_str());
    EXPECT_EQ(std::string(walker.GetPath()), folder.Path("sub/"));
    // -1 means that no walk has counted yet; a walk over a missing folder gives 0 instead.
    EXPECT_EQ(walker.EntryCount(), -1);
    EXPECT_EQ(Walk(walker), Names{"f"});

    // Each spelling comes down to the root folder, where both walking and deleting must be
    // refused.
    for (const char* root : {"/", "\\", "//"}) {
        CDirList rootWalker(root);
        EXPECT_EQ(rootWalker.First(), nullptr) << root;
        EXPECT_FALSE(rootWalker.Delete(0));
    }
    CDirList missing(folder.Path("missing").c_str());
    EXPECT_EQ(missing.First(), nullptr);
    EXPECT_EQ(missing.EntryCount(), 0);
    CDirList none;
    EXPECT_EQ(none.First(), nullptr);
    EXPECT_FALSE(none.SetDirectory(""));
    EXPECT_FALSE(none.SetDirectory(nullptr));
    // A walker made without a folder becomes usable once SetDirectory accepts one.
    EXPECT_TRUE(none.SetDirectory(folder.Path("sub").c_str()));
    EXPECT_FALSE(none.IsEmpty());
    EXPECT_TRUE(CDirList(folder.Path().c_str()).Exists());
    EXPECT_FALSE(missing.Exists());
}

TEST(DirList, FileEntriesAreReusedAndReleasedEntriesClosed)
{
    TempFolder folder;
    folder.Write("one", "1");
    folder.Write("two", "2");
    CDirList walker(folder.Path().c_str());
    CFileObject* first = walker.First();
    ASSERT_NE(first, nullptr);
    // The cast relies on file entries being CStdFile objects.
    CStdFile* file = static_cast<CStdFile*>(first);
    ASSERT_TRUE(file->Reopen(kOpenRead));
    walker.Release(first);
    // The object is still used after Release, which closes the file but keeps the entry alive for
    // reuse.
    EXPECT_FALSE(file->IsOpen());
    CFileObject* second = walker.Next();
    EXPECT_EQ(second, first);
    // There are only two files, so this null ends the walk.
    EXPECT_EQ(walker.Next(), nullptr);
    // Without an open walk Next starts again.
    EXPECT_NE(walker.Next(), nullptr);
}

TEST(DirList, CountsFilesAndFolders)
{
    TempFolder folder;
    for (const char* name : {"top1", "top2", "sub/a", "sub/b", "sub/deeper/c"})
        folder.Write(name, "x");
    CDirList walker(folder.Path().c_str());
    // With 1 the count goes into subfolders: two files at the top, two in sub and one in
    // sub/deeper. With 0 it stays at the top.
    EXPECT_EQ(walker.CountFiles(1), 5);
    EXPECT_EQ(walker.CountFiles(0), 2);
    EXPECT_EQ(walker.CountDirs(1), 2);
    EXPECT_EQ(walker.CountDirs(0), 1);
    walker.SetMask("top*");
    // The mask also holds inside subfolders, where no name starts with "top".
    EXPECT_EQ(walker.CountFiles(1), 2);
    // Counting files or folders must leave the walker's flags as they were.
    EXPECT_EQ(walker.GetFlags(), kListEverything);

    // Writing the file creates the folder too. A dot file is enough to make a folder not empty.
    folder.Write("empty/.keep", "");
    CDirList empty(folder.Path("empty").c_str());
    EXPECT_FALSE(empty.IsEmpty());
    unlink(folder.Path("empty/.keep").c_str());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(DirList, DeletesByAgeAndWholeTrees)
{
    TempFolder folder;
    int64_t twoHoursAgo = static_cast<int64_t>(std::time(nullptr)) - 7200;
    folder.Write("old.txt", "x");
    folder.Write("new.txt", "x");
    folder.Write("oldtree/inner/file", "x");
    folder.Write("newtree/file", "x");
    ASSERT_EQ(SetFileModifiedTime(folder.Path("old.txt").c_str(), twoHoursAgo), 0);
    // Set after the files inside were written, since creating entries renews a folder's time. The
    // file deep inside stays new, so this also shows that a folder is judged by its own time and
    // then removed whole.
    ASSERT_EQ(SetFileModifiedTime(folder.Path("oldtree").c_str(), twoHoursAgo), 0);

    // The limit is in seconds: entries 7200 seconds old are past 3600, and those just written are
    // not.
    EXPECT_TRUE(DeleteFilesOlderThan(folder.Path().c_str(), 3600));
    EXPECT_FALSE(folder.Exists("old.txt"));
    EXPECT_FALSE(folder.Exists("oldtree"));
    EXPECT_TRUE(folder.Exists("new.txt"));
    EXPECT_TRUE(folder.Exists("newtree/file"));

    CDirList walker(folder.Path().c_str());
    // With -1 age does not matter, so the new entries go as well, while the walked folder itself
    // remains.
    EXPECT_TRUE(walker.DeleteEntries(-1));
    EXPECT_EQ(walker.EntryCount(), 0);
    EXPECT_TRUE(walker.IsEmpty());
    EXPECT_TRUE(walker.Exists());

    folder.Write("tree/a/b/c", "x");
    EXPECT_TRUE(DeleteDirectoryTree(folder.Path("tree").c_str()));
    EXPECT_FALSE(folder.Exists("tree"));
    // A folder that is already gone counts as a failure, as do an empty and a null path.
    EXPECT_FALSE(DeleteDirectoryTree(folder.Path("tree").c_str()));
    EXPECT_FALSE(DeleteDirectoryTree(""));
    EXPECT_FALSE(DeleteDirectoryTree(nullptr));
}

TEST(DirList, LinksAreNeverFollowedOutOfTheTree)
{
    TempFolder outside;
    outside.Write("precious/file", "keep me");
    TempFolder folder;
    folder.Write("tree/own", "x");
    ASSERT_EQ(symlink(outside.Path("precious").c_str(), folder.Path("tree/link").c_str()), 0);

    CDirList walker(folder.Path("tree").c_str());
    // The link points to a folder but is listed without a slash and not counted as one, which
    // keeps recursive work from going through it.
    EXPECT_EQ(walker.CountDirs(1), 0);
    EXPECT_EQ(Walk(walker), (Names{"link", "own"}));
    // Deleting the tree removes the link itself; what it points to must survive.
    EXPECT_TRUE(DeleteDirectoryTree(folder.Path("tree").c_str()));
    EXPECT_FALSE(folder.Exists("tree"));
    EXPECT_EQ(outside.Read("precious/file"), "keep me");
}

TEST(DirList, TimesAndTotals)
{
    TempFolder root;
    root.Write("w/ten", std::string(10, 'x'));
    root.Write("w/twenty", std::string(20, 'y'));
    std::string folder = root.Path("w/");
    ASSERT_EQ(SetFileModifiedTime((folder + "ten").c_str(), 1300000000), 0);
    ASSERT_EQ(SetFileModifiedTime((folder + "twenty").c_str(), 1400000000), 0);
    // Folder times are set after the files are written, from the inside out, because each new
    // entry would renew them. The parent gets the oldest time so that it does not win the first
    // comparison.
    ASSERT_EQ(SetFileModifiedTime(folder.c_str(), 1350000000), 0);
    ASSERT_EQ(SetFileModifiedTime(root.Path().c_str(), 1200000000), 0);

    CDirList walker(folder.c_str());
    int32_t count = 1;
    // With 0 the answer is the folder's own time, although "twenty" inside it is newer.
    EXPECT_EQ(walker.GetTime(0, &count), 1350000000);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(walker.GetTime(1, &count), 1400000000);
    EXPECT_EQ(count, 5);  // two files, "." and ".."
    ASSERT_EQ(SetFileModifiedTime(root.Path().c_str(), 1500000000), 0);
    EXPECT_EQ(walker.GetTime(1, nullptr), 1500000000);  // ".." counts too

    int64_t newest = 0, bytes = 0;
    int32_t entries = 0;
    // The size is 10 + 20 = 30 bytes. The newest time is that of "twenty" and not the parent's
    // 1500000000, so unlike GetTime the totals leave ".." out.
    EXPECT_EQ(GetDirectoryTotals(folder.c_str(), 0, &newest, &entries, &bytes), 30);
    EXPECT_EQ(entries, 3);  // two files and the folder itself
    EXPECT_EQ(newest, 1400000000);
    EXPECT_EQ(bytes, 30);

    root.Write("w/sub/five", "12345");
    // With 1 the entries are ten, twenty, sub, five and the folder itself, and the size is 30 + 5.
    // With 0 the subfolder is not even counted as an entry, so the count stays 3. Null outputs are
    // simply skipped.
    EXPECT_EQ(GetDirectoryTotals(folder.c_str(), 1, nullptr, &entries, nullptr), 35);
    EXPECT_EQ(entries, 5);
    EXPECT_EQ(GetDirectoryTotals(folder.c_str(), 0, nullptr, &entries, nullptr), 30);
    EXPECT_EQ(entries, 3);
}

TEST(DirList, ForEachFileReportsAFolderAfterItsContents)
{
    TempFolder folder;
    folder.Write("sub/inner", "x");
    std::vector<std::string> seen;
    CDirList walker(folder.Path().c_str());
    walker.ForEachFile(
        [](CFileObject* entry, void* data) {
            // The lambda captures nothing, so the results travel through the data pointer handed
            // to ForEachFile.
            static_cast<std::vector<std::string>*>(data)->push_back(entry->GetPath());
        },
        &seen, 1);
    // Contents come before their folder and the walked folder comes last, an order in which a
    // callback could remove what it is given.
    EXPECT_EQ(seen, (std::vector<std::string>{folder.Path("sub/inner"), folder.Path("sub/"), folder.Path()}));
}

TEST(DirList, CopiesAndMovesTrees)
{
    TempFolder folder;
    folder.Write("src/a.txt", "A");
    folder.Write("src/b.log", "B");
    folder.Write("src/deep/c.txt", "C");

    CDirList source(folder.Path("src").c_str());
    // Takes matching files from the top level only: deep/c.txt fits the mask, yet no "deep" folder
    // appears in the target.
    EXPECT_TRUE(source.CopyMatchingFiles("*.txt", folder.Path("matched").c_str()));
    EXPECT_EQ(folder.Read("matched/a.txt"), "A");
    EXPECT_FALSE(folder.Exists("matched/b.log"));
    EXPECT_FALSE(folder.Exists("matched/deep"));
    // The mask used for the copy must not remain on the walker, or the tree copy below would miss
    // b.log.
    EXPECT_EQ(source.GetMask(), nullptr);
    EXPECT_EQ(source.GetFlags(), kListEverything);

    EXPECT_TRUE(source.CopyTree(folder.Path("copy").c_str(), 1, 0, 1, 0700));
    EXPECT_EQ(folder.Read("copy/a.txt"), "A");
    EXPECT_EQ(folder.Read("copy/deep/c.txt"), "C");
    EXPECT_EQ(folder.Read("src/deep/c.txt"), "C");

    // Into its own tree would never end.
    EXPECT_FALSE(source.CopyTree(folder.Path("src/deep/again").c_str(), 1, 0, 1, 0700));
    EXPECT_FALSE(source.MoveTree(folder.Path("src/inside").c_str(), 1, 0, 1, 0700));
    EXPECT_FALSE(folder.Exists("src/deep/again"));
    EXPECT_FALSE(folder.Exists("src/inside"));

    // A target that cannot be made moves nothing.
    folder.Write("blocker", "file");
    // "blocker" is a plain file, so no folder can be made beneath it. The source must still be
    // whole afterwards.
    EXPECT_FALSE(source.MoveTree(folder.Path("blocker/target").c_str(), 1, 0, 1, 0700));
    EXPECT_TRUE(folder.Exists("src/a.txt"));

    // The target folder already holds an older a.txt, which the move must replace.
    folder.Write("moved/a.txt", "old A");
    EXPECT_TRUE(source.MoveTree(folder.Path("moved").c_str(), 1, 0, 1, 0700));
    EXPECT_EQ(folder.Read("moved/a.txt"), "A");
    EXPECT_EQ(folder.Read("moved/b.log"), "B");
    EXPECT_EQ(folder.Read("moved/deep/c.txt"), "C");
    // Counted through subfolders, so nothing may remain at any depth of the source.
    EXPECT_EQ(source.CountFiles(1), 0);
}

TEST(DirList, FindsTheFirstMatchingFile)
{
    TempFolder folder;
    folder.Write("top.log", "x");
    folder.Write("a/b/wanted.eml", "x");
    // The result is a heap string that the caller frees with free, or null if nothing matched.
    // With 1 the search goes into subfolders and finds the file two levels down.
    char* found = FindFileRecursive("*.eml", folder.Path().c_str(), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), folder.Path("a/b/wanted.eml"));
    std::free(found);
    EXPECT_EQ(FindFileRecursive("*.eml", folder.Path().c_str(), 0), nullptr);
    EXPECT_EQ(FindFileRecursive("*.none", folder.Path().c_str(), 1), nullptr);
    // The mask ignores case here too, and the path returned keeps the spelling on disk.
    found = FindFileRecursive("*.LOG", folder.Path().c_str(), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), folder.Path("top.log"));
    std::free(found);
}

}  // namespace
