// Confined opening of local add paths: only regular files beneath the
// input folder, reached without a link; anything else is refused and left
// as it was.
#include "archivestore/archive_input_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Each refused path differs from an allowed one in one respect, so a failing case names the check
// that let it through. The second loop then checks that none of the opened or refused files was
// removed.
TEST(ArchiveInputFolder, OpensOnlyRegularFilesBeneathItWithoutLinks)
{
    TempFolder folder;
    folder.Write("queue/a.twml", "A");
    folder.Write("queue/sub/b.twml", "B");
    folder.Write("queue/big.twml", std::string(2000, 'x'));
    folder.Write("other/c.twml", "C");
    // This folder's name begins with the input folder's name, so comparing paths as plain text
    // prefixes would wrongly accept it.
    folder.Write("queue-evil/d.twml", "D");
    std::filesystem::create_symlink(folder.Path("other/c.twml"), folder.Path("queue/link.twml"));
    std::filesystem::create_symlink(folder.Path("other"), folder.Path("queue/linkdir"));
    std::filesystem::create_directories(folder.Path("queue/dir.twml"));
    // With no writer, a plain blocking open of a fifo for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(folder.Path("queue/fifo.twml").c_str(), 0600), 0);
    // The second name raises a.twml's link count to two, and a.twml must still open: only symbolic
    // links count as links here.
    std::filesystem::create_hard_link(folder.Path("queue/a.twml"), folder.Path("queue/hard.twml"));

    CInputFolder input;
    ASSERT_EQ(input.Open(folder.Path("queue/")), kStoreOk);
    const std::string q = input.Path();
    // The path with a zero byte is built with its length, 9, since otherwise it would end at the
    // zero and equal the allowed a.twml. The path through sub/.. leads back to a.twml and is still
    // refused, so dot parts are not resolved.
    struct Case {
        std::string path;
        int expected;
        const char* content;  // of the opened file
    } cases[] = {
        {q + "/a.twml", kStoreOk, "A"},
        {q + "/sub/b.twml", kStoreOk, "B"},
        {q + "/./sub/../a.twml", kStoreRefused, nullptr},
        {q + "/../other/c.twml", kStoreRefused, nullptr},
        {q + "/sub/../../other/c.twml", kStoreRefused, nullptr},
        {q + "/link.twml", kStoreRefused, nullptr},
        {q + "/linkdir/c.twml", kStoreRefused, nullptr},
        {q + "-evil/d.twml", kStoreRefused, nullptr},
        {folder.Path("other/c.twml"), kStoreRefused, nullptr},
        {q + "/dir.twml", kStoreRefused, nullptr},
        {q + "/fifo.twml", kStoreRefused, nullptr},
        {q + "/big.twml", kStoreTooLarge, nullptr},
        {q + "/missing.twml", kStoreRefused, nullptr},
        {q + "/", kStoreRefused, nullptr},
        {q, kStoreRefused, nullptr},
        {"sub/b.twml", kStoreRefused, nullptr},
        {q + std::string("/a.twml\0x", 9), kStoreRefused, nullptr},
        {"/etc/passwd", kStoreRefused, nullptr},
    };
    for (const Case& c : cases) {
        CConfinedFile file;
        // The limit of 1000 bytes lies between the one-byte files and big.twml's 2000, which gets
        // a result of its own.
        EXPECT_EQ(input.OpenFile(c.path, 1000, file), c.expected) << c.path;
        if (c.expected != kStoreOk)
            continue;
        // Zeroed and longer than the contents, so what is read ends in a zero for the string
        // comparison.
        char buffer[16] = {};
        EXPECT_EQ(read(file.fd, buffer, sizeof buffer), static_cast<ssize_t>(strlen(c.content)));
        EXPECT_STREQ(buffer, c.content);
    }
    for (const char* name : {"queue/a.twml", "queue/big.twml", "other/c.twml", "queue/link.twml", "queue-evil/d.twml"})
        EXPECT_TRUE(folder.Exists(name)) << name;
}

TEST(ArchiveInputFolder, RemovesOnlyTheFileThatWasRead)
{
    TempFolder folder;
    folder.Write("queue/a.twml", "A");
    folder.Write("queue/b.twml", "B");
    CInputFolder input;
    ASSERT_EQ(input.Open(folder.Path("queue")), kStoreOk);
    CConfinedFile a, b;
    ASSERT_EQ(input.OpenFile(input.Path() + "/a.twml", 100, a), kStoreOk);
    ASSERT_EQ(input.OpenFile(input.Path() + "/b.twml", 100, b), kStoreOk);
    // b's name now holds another file: it stays.
    ASSERT_EQ(rename(folder.Path("queue/b.twml").c_str(), folder.Path("queue/b.old").c_str()), 0);
    // The rename kept the opened file alive as b.old, so this write creates a different file under
    // the old name.
    folder.Write("queue/b.twml", "new B");
    EXPECT_EQ(a.RemoveIfUnchanged(), 0);
    EXPECT_EQ(b.RemoveIfUnchanged(), -1);
    EXPECT_FALSE(folder.Exists("queue/a.twml"));
    EXPECT_EQ(folder.Read("queue/b.twml"), "new B");
}
