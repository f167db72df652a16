/*
 * Runs the file helpers against a real disk: copies, moves, deletes, file facts and times,
 * temporary names, folders, path text and unique names. Nearly every test makes its own
 * TempFolder, writes small files there, calls a helper and reads the disk back, so the return
 * value and the files left behind are judged together. Return conventions differ: RenameFile gives
 * nonzero for success, while SetFileModifiedTime gives 0. CounterOf and NameWith take temporary
 * names apart and rebuild them, which lets the tests predict a name before it is handed out. Tests
 * that depend on the working folder enter it through WorkingFolderScope.
 */
#include "foundation/files/file_ops.h"
#include "platform/thread.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "foundation/text/sz_buf.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/unique_name.h"

#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Asks stat directly, so the copy and move tests don't lean on GetFileModifiedTime, which has its
// own test. A path that can't be read gives -1, which matches none of the times set here.
int64_t ModifiedTime(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}


// ---- copy, move, rename, delete ----

TEST(FileOps, CopyWithoutOverwriteKeepsTheTargetAndOverwriteReplacesIt)
{
    TempFolder folder;
    std::string source = folder.Write("source", "fresh content");
    std::string target = folder.Write("target", "old");
    // An old fixed time on the source lets a kept timestamp be told from the moment of copying.
    ASSERT_EQ(SetFileModifiedTime(source.c_str(), 1000000000), 0);

    // The fifth argument is overwrite. With 0 an existing target still counts as success, so a
    // true result doesn't prove that anything was copied.
    EXPECT_TRUE(CopyFileWithOptions(source.c_str(), target.c_str(), 0, 0, 0, 0));
    EXPECT_EQ(folder.Read("target"), "old");

    EXPECT_TRUE(CopyFileWithOptions(source.c_str(), target.c_str(), 0, 0, 1, 0));
    EXPECT_EQ(folder.Read("target"), "fresh content");
    // The copy takes over the source's modified time as well as its bytes.
    EXPECT_EQ(ModifiedTime(target), 1000000000);
    EXPECT_EQ(folder.Read("source"), "fresh content");

    // A copy that fails is reported, with or without overwrite.
    std::string missing = folder.Path("missing");
    EXPECT_FALSE(CopyFileWithOptions(missing.c_str(), folder.Path("other").c_str(), 0, 0, 0, 0));
    EXPECT_FALSE(CopyFileWithOptions(missing.c_str(), target.c_str(), 0, 0, 1, 0));
    // The third argument is 0, so missing parent folders aren't created and the copy fails.
    EXPECT_FALSE(CopyFileWithOptions(source.c_str(), folder.Path("no/folder/x").c_str(), 0, 0, 1, 0));
    // Copying a file onto itself with overwrite has to be refused before the target is opened for
    // writing. Truncating it would destroy the source too, which the next check would show.
    EXPECT_FALSE(CopyFileWithOptions(source.c_str(), source.c_str(), 0, 0, 1, 0));
    EXPECT_EQ(folder.Read("source"), "fresh content");
}

TEST(FileOps, CopyCreatesTheFolderAndClearsReadOnly)
{
    TempFolder folder;
    std::string source = folder.Write("source", "data");
    // Both separators are mixed on purpose: the copy must land in a/b/c, not in a folder whose
    // name contains a backslash.
    std::string nested = folder.Path("a\\b/c/copy");
    // The third argument asks for missing parents and the last gives their mode. 0700 holds no
    // group or other bits, so a common umask such as 022 leaves it unchanged: 0700 & ~022 = 0700.
    EXPECT_TRUE(CopyFileWithOptions(source.c_str(), nested.c_str(), 1, 0, 0, 0700));
    EXPECT_EQ(folder.Read("a/b/c/copy"), "data");
    struct stat info;
    // Looks at a folder in the middle of the path, to show that the mode applies there and not
    // just to the last one created.
    ASSERT_EQ(::stat(folder.Path("a/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string target = folder.Write("readonly", "old");
    ASSERT_TRUE(SetReadOnly(target.c_str(), 1));
    // Root may write to files without write permission, so the refusal can be seen only when
    // running as an ordinary user.
    if (geteuid() != 0) {
        EXPECT_FALSE(CopyFileWithOptions(source.c_str(), target.c_str(), 0, 0, 1, 0));
        EXPECT_EQ(folder.Read("readonly"), "old");
    }
    // The fourth argument lifts the read-only state of the target. Together with overwrite it
    // turns the refusal above into a full replacement.
    EXPECT_TRUE(CopyFileWithOptions(source.c_str(), target.c_str(), 0, 1, 1, 0));
    EXPECT_EQ(folder.Read("readonly"), "data");
}

// POSIX rename silently replaces an existing file, so these helpers have to do more than call it
// plainly. Both files must survive a refused rename with their own content.
TEST(FileOps, RenameNeverReplaces)
{
    TempFolder folder;
    std::string a = folder.Write("a", "A");
    std::string b = folder.Write("b", "B");
    // 0 means refused here, the reverse of the system call's convention.
    EXPECT_EQ(RenameFile(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(folder.Read("a"), "A");
    EXPECT_EQ(folder.Read("b"), "B");
    EXPECT_FALSE(RenameFileRetry(a.c_str(), b.c_str()));
    EXPECT_EQ(folder.Read("b"), "B");

    std::string c = folder.Path("c");
    // With a free target the result is nonzero. The next lines move the file back through the
    // retry form, so "a" again holds "A".
    EXPECT_NE(RenameFile(a.c_str(), c.c_str()), 0);
    EXPECT_FALSE(folder.Exists("a"));
    EXPECT_TRUE(RenameFileRetry(c.c_str(), a.c_str()));
    EXPECT_EQ(folder.Read("a"), "A");

    // Folders rename too, and backslashes are separators.
    folder.Write("dir/inside", "i");
    // A backslash is an ordinary name character on Linux. Unless the trailing one is read as a
    // separator, the folder would end up with a name that contains it, and moved/inside wouldn't
    // be found.
    EXPECT_NE(RenameFile(folder.Path("dir").c_str(), (folder.Path("") + "moved\\").c_str()), 0);
    EXPECT_EQ(folder.Read("moved/inside"), "i");
}

// The source takes over the target's name and disappears from its old place. A move that can't
// start must leave the target as it was.
TEST(FileOps, MoveReplaceSwapsTheTargetInOneStep)
{
    TempFolder folder;
    std::string source = folder.Write("source", "new");
    std::string target = folder.Write("target", "old");
    EXPECT_TRUE(MoveFileReplace(source.c_str(), target.c_str()));
    EXPECT_EQ(folder.Read("target"), "new");
    EXPECT_FALSE(folder.Exists("source"));

    // Moving a file onto itself keeps it.
    EXPECT_TRUE(MoveFileReplace(target.c_str(), target.c_str()));
    EXPECT_EQ(folder.Read("target"), "new");

    // A missing source has to be noticed before the target is touched, or the failure would cost
    // the old content.
    EXPECT_FALSE(MoveFileReplace(folder.Path("missing").c_str(), target.c_str()));
    EXPECT_EQ(folder.Read("target"), "new");
}

TEST(FileOps, MoveWithOptions)
{
    TempFolder folder;
    std::string source = folder.Write("source", "new");
    std::string target = folder.Write("target", "old");

    // Without replace an existing target stays, and that is no failure.
    EXPECT_TRUE(MoveFileWithOptions(source.c_str(), target.c_str(), 0, 0, 0));
    EXPECT_EQ(folder.Read("target"), "old");
    // The source stays as well, so true doesn't tell the caller that the file moved.
    EXPECT_EQ(folder.Read("source"), "new");

    // The last argument allows replacing; with it the same pair of paths now really moves.
    EXPECT_TRUE(MoveFileWithOptions(source.c_str(), target.c_str(), 0, 0, 1));
    EXPECT_EQ(folder.Read("target"), "new");
    EXPECT_FALSE(folder.Exists("source"));

    EXPECT_FALSE(MoveFileWithOptions(folder.Path("missing").c_str(), folder.Path("x").c_str(), 0, 0, 0));
    // Without the third argument a missing parent folder fails the move. The file must stay in
    // place, because the next call moves that same file with folder creation switched on.
    EXPECT_FALSE(MoveFileWithOptions(target.c_str(), folder.Path("no/folder/x").c_str(), 0, 0, 0));
    EXPECT_TRUE(MoveFileWithOptions(target.c_str(), folder.Path("made/folder/x").c_str(), 1, 0, 0));
    EXPECT_EQ(folder.Read("made/folder/x"), "new");
}

// The system's rename can't cross file systems, so the move has to copy the data and then remove
// the source. This test makes sure that path keeps the same promises as a plain rename: content,
// modified time, no replacing unless asked, and no source left behind.
TEST(FileOps, MovesAcrossFileSystems)
{
    struct stat shm, tmp;
    TempFolder folder;
    // Equal device numbers mean that a plain rename would work and the copying path would never
    // run, so the test is skipped rather than passed for nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // mkdtemp writes the chosen letters over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/dev/shm/quarn-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string other = std::string(pattern) + "/";

    std::string source = folder.Write("source", "travels");
    // Copying creates a new file with a new time. Only a helper that carries the old time over can
    // pass the check below.
    ASSERT_EQ(SetFileModifiedTime(source.c_str(), 1200000000), 0);
    std::string target = other + "target";
    EXPECT_NE(RenameFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(TempFolder::ReadPath(target), "travels");
    EXPECT_EQ(ModifiedTime(target), 1200000000);
    EXPECT_FALSE(folder.Exists("source"));

    // Refused without replace, whole with it.
    source = folder.Write("source", "second");
    // The refusal holds across file systems too: 0 comes back and the first file's content stays
    // in the target.
    EXPECT_EQ(RenameFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(TempFolder::ReadPath(target), "travels");
    // The same source is used again, which works only because the refused rename above left it
    // there.
    EXPECT_TRUE(MoveFileReplace(source.c_str(), target.c_str()));
    EXPECT_EQ(TempFolder::ReadPath(target), "second");
    EXPECT_FALSE(folder.Exists("source"));
    // Only the target is left in the other folder: no temporary copy stays.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1);

    // This folder lies outside the TempFolder, so the test has to remove it itself.
    std::filesystem::remove_all(other);
}

TEST(FileOps, DeleteRemovesFilesOnly)
{
    TempFolder folder;
    std::string file = folder.Write("file", "x");
    folder.Write("dir/inside", "y");
    // A folder is refused, and its content must still be there afterwards.
    EXPECT_FALSE(DeleteFileSafe(folder.Path("dir").c_str(), 0));
    EXPECT_TRUE(folder.Exists("dir/inside"));
    EXPECT_TRUE(DeleteFileSafe(file.c_str(), 1));
    // False for a file that is already gone: the result says whether this call removed something,
    // not whether the path is now free. RemoveFileIfExists answers the same way.
    EXPECT_FALSE(DeleteFileSafe(file.c_str(), 0));
    EXPECT_FALSE(RemoveFileIfExists(file.c_str()));
    folder.Write("file", "x");
    EXPECT_TRUE(RemoveFileIfExists(file.c_str()));
    EXPECT_FALSE(folder.Exists("file"));
}

// ---- what the disk says ----

TEST(FileInfo, ExistenceKindAndLength)
{
    TempFolder folder;
    std::string file = folder.Write("file", "12345");
    folder.Write("dir/x", "");
    struct Case {
        std::string path;
        bool exists, readable, directory;
        int64_t length;
    };
    // A missing or empty path has length 0, just like an empty file, so length alone can't show
    // that a file exists. Folders are recognised with no separator at the end and with either
    // kind.
    const Case cases[] = {
        {file, true, true, false, 5},
        {folder.Path("dir"), true, true, true, -1},
        {folder.Path("dir/"), true, true, true, -1},
        {folder.Path("dir\\"), true, true, true, -1},
        {folder.Path("missing"), false, false, false, 0},
        {"", false, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(FileReadable(c.path.c_str()), c.readable) << c.path;
        EXPECT_EQ(IsDirectory(c.path.c_str()), c.directory) << c.path;
        // Rows with -1 skip the length check, because the size of a folder depends on the file
        // system.
        if (c.length >= 0) {
            EXPECT_EQ(GetFileLength(c.path.c_str()), c.length) << c.path;
        }
    }
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_FALSE(FileReadable(nullptr));
}

TEST(FileInfo, TimesCanBeSetAndTouched)
{
    TempFolder folder;
    std::string file = folder.Write("file", "content");
    std::string empty = folder.Write("empty", "");
    EXPECT_EQ(SetFileModifiedTime(file.c_str(), 1100000000), 0);
    EXPECT_EQ(GetFileModifiedTime(file.c_str()), 1100000000);
    EXPECT_EQ(GetPathModifiedTime(file.c_str()), 1100000000);
    EXPECT_EQ(SetFileModifiedTime(folder.Path("missing").c_str(), 1), -1);
    // Failure reads as time 0 here, while setting a time reports failure as -1.
    EXPECT_EQ(GetFileModifiedTime(folder.Path("missing").c_str()), 0);
    EXPECT_EQ(GetFileModifiedTime(""), 0);

    // The file was dated back above, so any touch at the current time gives a later value. Its
    // content must not change.
    EXPECT_TRUE(TouchFile(file.c_str()));
    EXPECT_GT(GetFileModifiedTime(file.c_str()), 1100000000);
    EXPECT_EQ(folder.Read("file"), "content");
    ASSERT_EQ(SetFileModifiedTime(empty.c_str(), 1100000000), 0);
    // An empty file isn't touched: the call returns false and the time stays. The old date set
    // just before makes an unwanted change visible.
    EXPECT_FALSE(TouchFile(empty.c_str()));
    EXPECT_EQ(GetFileModifiedTime(empty.c_str()), 1100000000);

    // Creation times exist only where the file system keeps them.
    int64_t created = GetPathCreatedTime(file.c_str());
    // 0 stands for a creation time that isn't known. A known one belongs to this run and so lies
    // after the back-dated modified time, which doesn't affect it.
    EXPECT_TRUE(created == 0 || created > 1100000000);
    EXPECT_TRUE(HasUTCFileTimes(file.c_str()));
}

TEST(FileInfo, DiskSpace)
{
    TempFolder folder;
    int64_t total = 0, used = 0, available = 0;
    ASSERT_TRUE(GetDiskSpaceKB(folder.Path().c_str(), &total, &used, &available));
    // The figures differ from machine to machine, so only their bounds are checked. Used plus
    // available need not equal total, since file systems may hold back reserved blocks.
    EXPECT_GT(total, 0);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, total);
    EXPECT_LE(available, total);
    // Each output may be null. With all three null the call still says whether the folder could be
    // measured.
    EXPECT_TRUE(GetDiskSpaceKB(folder.Path().c_str(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(GetDiskSpaceKB(folder.Path("missing").c_str(), &total, &used, &available));
}

// ---- temporary files ----

// The counter of a name "...qj<hex>.tmp" (its low 32 bits).
uint32_t CounterOf(const std::string& name)
{
    // Searches from the end, so a "qj" in the folder part isn't taken for the start of the number;
    // 2 steps over those two letters.
    size_t start = name.rfind("qj") + 2;
    // Parsing stops at the '.' of ".tmp", and the cast drops the upper half. For
    // "qj4d200000005.tmp" the number is 0x4d200000005 and the result is 5.
    return static_cast<uint32_t>(std::strtoull(name.c_str() + start, nullptr, 16));
}

// Builds the name that the calling thread gets for a counter value, with the thread id in the
// upper 32 bits and the counter in the lower. Thread 1234 (0x4d2) and counter 5 give
// "qj4d200000005.tmp". It must run on the thread that asks for the names, and the folder must end
// in '/', because the two texts are simply joined.
std::string NameWith(const std::string& folder, uint32_t counter)
{
    uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(gettid())) << 32) | counter;
    char name[64];
    std::snprintf(name, sizeof(name), "qj%llx.tmp", static_cast<unsigned long long>(value));
    return folder + name;
}

TEST(TempFile, NamesFollowTheFolderAndCounter)
{
    TempFolder folder;
    char first[4096], second[4096];
    ASSERT_NE(MakeTempFileName(first, sizeof(first), folder.Path().c_str()), nullptr);
    // Cuts off the final '/' that Path() carries, to show that the helper adds a missing
    // separator.
    std::string withoutSlash = folder.Path().substr(0, folder.Path().size() - 1);
    ASSERT_NE(MakeTempFileName(second, sizeof(second), withoutSlash.c_str()), nullptr);
    EXPECT_EQ(std::string(first).substr(0, folder.Path().size()), folder.Path());
    EXPECT_EQ(std::string(second).substr(0, folder.Path().size()), folder.Path());
    EXPECT_STRNE(first, second);
    // Holds only while nothing else in the process asks for names between the two calls and the
    // next name is free.
    EXPECT_EQ(CounterOf(second), CounterOf(first) + 1);
    // Ties NameWith to the real name format. The test on planted names relies on this match to
    // predict what comes next.
    EXPECT_EQ(std::string(first), NameWith(folder.Path(), CounterOf(first)));

    // The name is reserved by a private empty file.
    struct stat info;
    // Making a name also creates the file, which keeps others from taking it. Mode 0600 leaves it
    // to its owner.
    ASSERT_EQ(::stat(first, &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CStr named;
    // A backslash at the end counts as the separator, so the name still lands inside the folder.
    std::string backslashed = withoutSlash + "\\";
    ASSERT_TRUE(MakeTempFileNameStr(named, backslashed.c_str()));
    EXPECT_EQ(std::string(named.data).substr(0, folder.Path().size()), folder.Path());

    // Without a folder the system's temporary folder serves.
    ASSERT_NE(MakeTempFileName(first, sizeof(first), nullptr), nullptr);
    EXPECT_EQ(std::filesystem::path(first).parent_path(), std::filesystem::temp_directory_path());
    // This file was created in the system's folder, outside the TempFolder, so it is removed by
    // hand.
    unlink(first);

    // On failure the buffer is emptied as well, so a caller who ignores the null result doesn't go
    // on with the name from the call before.
    EXPECT_EQ(MakeTempFileName(first, sizeof(first), folder.Path("missing/").c_str()), nullptr);
    EXPECT_STREQ(first, "");
    // Eight bytes can't hold even the bare file name, let alone the folder in front of it. The
    // call has to fail rather than cut the name short.
    EXPECT_EQ(MakeTempFileName(first, 8, folder.Path().c_str()), nullptr);
    EXPECT_FALSE(MakeTempFileNameStr(named, folder.Path("missing").c_str()));
}

TEST(TempFile, PredictedNamesAreSkippedNotClobbered)
{
    TempFolder folder;
    std::string victim = folder.Write("victim", "precious");
    char name[4096];
    ASSERT_NE(MakeTempFileName(name, sizeof(name), folder.Path().c_str()), nullptr);
    // The counter of this first name tells which names the same thread would get next.
    uint32_t counter = CounterOf(name);

    // Someone prepares the next names: plain files and a link to a victim.
    std::set<std::string> planted;
    // Occupies the twenty names that follow. Three calls would otherwise land on counter + 1 to
    // counter + 3, so the helper has to step past the whole block. Write takes a name relative to
    // the folder, which is why the prefix is cut off.
    for (uint32_t next = counter + 1; next <= counter + 20; ++next) {
        std::string path = NameWith(folder.Path(), next);
        planted.insert(path);
        // The very next name becomes a link. Creating the file without insisting that it be new
        // would follow the link and write into the victim.
        if (next == counter + 1)
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        else
            folder.Write(path.substr(folder.Path().size()), "planted");
    }

    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(MakeTempFileName(name, sizeof(name), folder.Path().c_str()), nullptr);
        EXPECT_EQ(planted.count(name), 0u) << name;
        // The reserved file is reopened by its name and written, as a normal caller would do. Had
        // the name been one of the links or planted files, the checks after the loop would show
        // the damage.
        EXPECT_EQ(WriteFileData(name, 6, "mine!!", "wb"), 6);
        EXPECT_EQ(TempFolder::ReadPath(name), "mine!!");
    }
    EXPECT_EQ(folder.Read("victim"), "precious");
    for (const std::string& path : planted) {
        // Leaves the link out, since reading through it gives the victim's text, not "planted".
        if (path != NameWith(folder.Path(), counter + 1)) {
            EXPECT_EQ(TempFolder::ReadPath(path), "planted");
        }
    }
}

// Eight threads create files in the same folder at once. Each file gets a mark that no other file
// has, so both a path handed out twice and a write into someone else's file are noticed.
TEST(TempFile, ManyThreadsGetDistinctFiles)
{
    TempFolder folder;
    constexpr int kThreads = 8;
    constexpr int kFilesEach = 200;
    // Sized before the threads start, and each thread appends only to names[t], so the lists need
    // no lock.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::unique_ptr<CThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<CThread>("Creator"));
        // t is captured by value because the loop variable changes while earlier threads are
        // running. The folder and the lists are captured by reference and must outlive the
        // threads, which the joins below ensure.
        threads.back()->StartBody([&folder, &names, t](std::stop_token) {
            for (int i = 0; i < kFilesEach; ++i) {
                CStr path;
                int descriptor = CreateTempFile(folder.Path().c_str(), &path);
                // A failed creation is just skipped here; the missing entry shows up later when
                // the list size is compared with 200.
                if (descriptor < 0)
                    continue;
                // Thread 3 writes "3:17" into its file number 17.
                std::string mark = std::to_string(t) + ":" + std::to_string(i);
                if (write(descriptor, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size()))
                    names[t].push_back(std::string(path.data) + "|" + mark);
                // CreateTempFile hands over an open descriptor, which the caller has to close.
                close(descriptor);
            }
        });
    }
    // The lists may be read only after all threads have ended.
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Join();

    std::set<std::string> unique;
    for (const auto& list : names) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kFilesEach));
        for (const std::string& entry : list) {
            // The entry is "path|mark". The first '|' ends the path, so the folder's own path must
            // not contain one.
            size_t bar = entry.find('|');
            std::string path = entry.substr(0, bar);
            // A failed insert means that the same path was handed out twice.
            EXPECT_TRUE(unique.insert(path).second) << path;
            // Each file still holds what its own creator wrote.
            EXPECT_EQ(TempFolder::ReadPath(path), entry.substr(bar + 1));
        }
    }
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kFilesEach));
}

// ---- folders and path texts ----

TEST(Folders, CreateDirectoryTree)
{
    TempFolder folder;
    std::string base = folder.Path();
    EXPECT_TRUE(CreateDirectoryTree((base + "a\\b\\c").c_str(), 0));
    EXPECT_TRUE(IsDirectory((base + "a/b/c").c_str()));
    // A tree that already exists counts as success, unlike MakeDir at the end of this test.
    EXPECT_TRUE(CreateDirectoryTree((base + "a\\b\\c").c_str(), 0));
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, and no folder may be created in between.
    mode_t processMask = umask(0);
    umask(processMask);
    // Doubled separators count as one, and the one at the end adds no further folder.
    EXPECT_TRUE(CreateDirectoryTree((base + "//x///y/").c_str(), 0750));
    struct stat info;
    ASSERT_EQ(::stat((base + "x/y").c_str(), &info), 0);
    // The system takes the umask away from the requested mode: with 077, 0750 becomes 0700.
    EXPECT_EQ(info.st_mode & 0777, 0750u & ~processMask);

    folder.Write("file", "x");
    // A plain file stands where a parent folder is needed, so nothing can be created below it.
    EXPECT_FALSE(CreateDirectoryTree((base + "file/below").c_str(), 0));
    EXPECT_FALSE(CreateDirectoryTree(nullptr, 0));
    EXPECT_FALSE(CreateDirectoryTree("", 0));
    // Separators alone name no folder to create, so this fails like the empty text.
    EXPECT_FALSE(CreateDirectoryTree("///", 0));

    // Relative paths start from the working folder, so the checks below find the new folders under
    // base.
    WorkingFolderScope inside(base);
    EXPECT_TRUE(CreateDirectoryTree("./rel\\one/two", 0));
    EXPECT_TRUE(IsDirectory((base + "rel/one/two").c_str()));
    EXPECT_TRUE(MakeDir("single"));
    // MakeDir reports only a folder it has made itself; an existing one gives false.
    EXPECT_FALSE(MakeDir("single"));
}

TEST(Folders, PathTexts)
{
    struct SameCase {
        const char *a, *b;
        bool same;
    };
    // Separator kind, a leading "./" and one at the end don't matter, but letter case does. Two
    // empty paths are not the same path, and the first argument may be null.
    const SameCase same[] = {
        {".\\data/x", "data\\x\\", true},
        {"./data", "data/", true},
        {"/srv/q", "\\srv\\q\\", true},
        {"Data/x", "data/x", false},  // names are case-sensitive here
        {"data/x", "data/y", false},
        {"", "", false},
        {nullptr, "a", false},
    };
    // Streaming a null char pointer is undefined, so the message prints a word in its place.
    for (const SameCase& c : same)
        EXPECT_EQ(IsSamePath(c.a, c.b), c.same) << (c.a ? c.a : "null") << " | " << c.b;

    struct PrefixCase {
        const char *path, *prefix;
        bool starts;
    };
    const PrefixCase prefixes[] = {
        {"data/store/x.eml", "data/store", true},
        {".\\data\\store\\x", "./data/store", true},
        {"data/storeroom/x", "data/store", false},  // the trailing '/' keeps names apart
        {"data/store", "data/store/", true},
        {"other/store", "data", false},
    };
    // The length passed is one more than the prefix text, to take in the separator. "data/store"
    // has 10 characters and 11 is passed; the 11th of "data/storeroom/x" is 'r', not '/', so it
    // doesn't match.
    for (const PrefixCase& c : prefixes)
        EXPECT_EQ(PathStartsWith(c.path, c.prefix, static_cast<int32_t>(std::strlen(c.prefix)) + 1), c.starts)
            << c.path << " | " << c.prefix;

    struct NameCase {
        const char *path, *name;
    };
    const NameCase names[] = {{"a\\b\\", "b"}, {"a/b.txt", "b.txt"}, {"name", "name"}, {"/x//", "x"}, {"", ""}};
    for (const NameCase& c : names) {
        // Starting with old text shows that an empty result really clears the output.
        CStr out("stale");
        ExtractFileName(c.path, out);
        // An empty string may hold a null pointer, which is compared as "".
        EXPECT_STREQ(out.data ? out.data : "", c.name) << c.path;
    }

    CStr trailing("a\\b");
    // Whatever the name suggests, '/' is appended and backslashes inside the text become '/' too.
    // The second call shows that a separator already there isn't doubled.
    AddTrailingBackslash(trailing);
    EXPECT_STREQ(trailing.data, "a/b/");
    AddTrailingBackslash(trailing);
    EXPECT_STREQ(trailing.data, "a/b/");
    CStr empty;
    // Empty text turns into the root, so a caller with an optional folder has to test for
    // emptiness first.
    AddTrailingBackslash(empty);
    EXPECT_STREQ(empty.data, "/");

    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_TRUE(IsAbsolutePath("\\x"));
    EXPECT_FALSE(IsAbsolutePath("x/y"));
    EXPECT_FALSE(IsAbsolutePath("c:/x"));  // no drives here: a folder named "c:"
    EXPECT_FALSE(IsAbsolutePath(nullptr));
}

TEST(Folders, FullPathsAndSystemFolders)
{
    TempFolder folder;
    WorkingFolderScope inside(folder.Path());
    char current[4096];
    std::string here = GetCurrentDir(current, sizeof(current));
    // The current folder comes without a '/' at the end, while Path() has one.
    EXPECT_EQ(here + "/", folder.Path());

    struct FullCase {
        const char* path;
        std::string full;
    };
    // None of these paths exist in the fresh folder, so dots and separators are resolved from the
    // text alone. "a/../b/./c" loses "a/.." and "." and leaves b/c.
    const FullCase cases[] = {
        {"a/../b/./c", here + "/b/c"},
        {"x\\y", here + "/x/y"},
        {".\\z", here + "/z"},
        {"/abs\\olute", "/abs/olute"},
    };
    for (const FullCase& c : cases) {
        char* full = MakeFullPath(c.path);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), c.full) << c.path;
        // The result is allocated for the caller, who must release it with free.
        std::free(full);
    }
    EXPECT_EQ(MakeFullPath(nullptr), nullptr);

    struct SystemCase {
        const char* path;
        bool system;
    };
    // Paths are made full before they are judged: "/tmp/../etc/passwd" counts as /etc/passwd, and
    // eight steps up reach the root from any folder no deeper than that. Whole segments are
    // compared, so "/etcetera" isn't "/etc". "/home" counts but "/home/user/data" doesn't.
    const SystemCase systems[] = {
        {"/", true}, {"\\", true}, {"/etc", true}, {"/etc/", true}, {"/usr/lib/x", true},
        {"/home", true}, {"/tmp/", true}, {"/tmp/../etc/passwd", true}, {"/var/lib/quarn", false},
        {"/home/user/data", false}, {"/etcetera/x", false}, {"data/store", false}, {"../../../../../../../../etc", true},
        {"", false},
    };
    for (const SystemCase& c : systems)
        EXPECT_EQ(IsSystemFolder(c.path), c.system) << c.path;
}

}  // namespace

namespace {

TEST(UniqueName, StepsPastTakenNames)
{
    TempFolder folder;
    struct Case {
        std::vector<std::string> existing;
        const char* name;
        int underscore;
        const char* unique;
    };
    // An old number is dropped and counting starts at 0: "report(2).txt" becomes "report(0).txt",
    // or "report(3).txt" when 0 and 1 are taken too. With underscore set, "data_7.csv" loses only
    // the 7, so "data_" plus "_0" gives "data__0.csv". A free name comes back unchanged.
    const Case cases[] = {
        {{}, "free.txt", 0, "free.txt"},
        {{"report(2).txt"}, "report(2).txt", 0, "report(0).txt"},
        {{"report(2).txt", "report(0).txt", "report(1).txt"}, "report(2).txt", 0, "report(3).txt"},
        {{"notes"}, "notes", 0, "notes(0)"},
        {{"data_7.csv"}, "data_7.csv", 1, "data__0.csv"},
        {{"page.html#top"}, "page.html#top", 0, "page(0).html"},
        // Too long to be an extension: the name keeps it whole.
        {{"archive.verylongext"}, "archive.verylongext", 1, "archive.verylongext_0"},
        // Never the whole name: "2024" keeps a digit.
        {{"2024"}, "2024", 0, "2(0)"},
        {{"dir.d/plain"}, "dir.d/plain", 0, "dir.d/plain(0)"},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Every row has its own folder, so files of one row can't block names in another. The
        // first row writes nothing, so its folder doesn't even exist.
        std::string base = "round" + std::to_string(round++) + "/";
        for (const std::string& name : c.existing)
            folder.Write(base + name, "x");
        CStr path(folder.Path(base + c.name).c_str());
        EXPECT_TRUE(MakeUniqueFileName(path, c.underscore));
        EXPECT_EQ(std::string(path.data), folder.Path(base + c.unique)) << c.name;

        // The other string type gets the same name again. That works because the helper only picks
        // a name and doesn't create the file.
        CSZBuf twin(folder.Path(base + c.name).c_str());
        EXPECT_TRUE(MakeUniqueFileName(twin, c.underscore));
        EXPECT_STREQ(twin.data, path.data);
    }
}

TEST(UniqueName, FoldersKeepTheirSeparator)
{
    TempFolder folder;
    // Writing a file inside is what brings the folder into being.
    folder.Write("box7/x", "");
    folder.Write("box(0)/x", "");
    CStr path(folder.Path("box7/").c_str());
    // The separator is set aside, "box7" is cut to "box", and "box(0)" is taken, so "box(1)"
    // follows and the '/' comes back at the end.
    EXPECT_TRUE(MakeUniqueDirName(path, 0));
    EXPECT_EQ(std::string(path.data), folder.Path("box(1)/"));
    // Without a separator none is added, and the underscore form "box_0" is free.
    CSZBuf twin(folder.Path("box7").c_str());
    EXPECT_TRUE(MakeUniqueDirName(twin, 1));
    EXPECT_EQ(std::string(twin.data), folder.Path("box_0"));
}

TEST(Folders, TwinStringForms)
{
    TempFolder folder;
    // Repeats the main path checks with CSZBuf, whose overloads must give the same results as
    // those for CStr.
    CSZBuf trailing("a\\b");
    AddTrailingBackslash(trailing);
    EXPECT_STREQ(trailing.data, "a/b/");
    CSZBuf name;
    ExtractFileName("x\\y\\z\\", name);
    EXPECT_STREQ(name.data, "z");
    CSZBuf temp;
    ASSERT_TRUE(MakeTempFileNameStr(temp, folder.Path().c_str()));
    // The name made through this string type is backed by a file on disk as well.
    EXPECT_TRUE(FileExists(temp.data));
}

}  // namespace
