// Mail root: mailbox directories, creation, deletion, renaming, delivery
// order, the trace rewind, maintenance passes, links below the root and
// folders that cannot be listed.
#include "message/email.h"
#include "tests/support/file_modes_kept.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailfolder/mailfolder_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

// Every test starts with an open root that holds no mailboxes. The member order matters: rootDir
// is built from temp, and members are initialised in the order they are declared.
class MailRootTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::string rootDir = temp.Path() + "mailroot/";
    CMailRoot root;

    void SetUp() override { ASSERT_EQ(root.Open(rootDir), kMailboxOk); }
};

// Builds a small mail with the given subject and a body of about 2000 bytes. Callers pass the
// result straight on as *Note(...), so the mail lives until the end of that statement and is
// destroyed after the delivery returns.
std::unique_ptr<CEmail> Note(const std::string& subject)
{
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, "From: a@example.net\r\nSubject: " + subject + "\r\n\r\nBody " + std::string(2000, 'x') + "\r\n");
    return email;
}

}  // namespace

TEST_F(MailRootTest, MailboxesLiveInLowerCaseLetterDirectories)
{
    ASSERT_EQ(root.CreateMailbox("EXAMPLE.COM", "User1"), kMailboxOk);
    // The path is the domain, the first letter of the user, the user, then the folder, all in
    // lower case: EXAMPLE.COM and User1 give example.com/u/user1/folder0.
    EXPECT_TRUE(std::filesystem::is_directory(rootDir + "example.com/u/user1/folder0"));
    EXPECT_EQ(root.CreateMailbox("example.com", "user1"), kMailboxExists);
    CUserMailbox* box = root.OpenMailbox("user1@Example.com");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetFolderNames(), std::vector<std::string>{"INBOX"});

    // Names become parts of a path, so empty names, parent steps, both kinds of slash, an embedded
    // null and line breaks are refused. The null case passes its length of 3, as the string would
    // otherwise end after the a.
    struct Case {
        std::string domain;
        std::string user;
    } refused[] = {{"", "x"}, {"example.com", ""}, {"..", "x"}, {"example.com", "../../x"},
                   {"a/b", "x"}, {"example.com", "a\\b"}, {"example.com", std::string("a\0b", 3)}, {"ex\r\nample", "x"}};
    for (const Case& c : refused)
        EXPECT_EQ(root.CreateMailbox(c.domain, c.user), kMailboxBadArgument) << c.domain << " " << c.user;
    // The new name in a rename has to pass the same kind of check as a name in a creation.
    for (const std::string& user : {std::string(""), std::string(".."), std::string("../x"), std::string("a/b")})
        EXPECT_EQ(root.RenameMailbox("example.com", "user1", user), kMailboxBadArgument) << user;
    EXPECT_EQ(root.CreateMailboxByAddress("nobody"), kMailboxBadArgument);
    // Followed from the directory of its domain, the refused user ../../x would have ended up
    // here, beside the root.
    EXPECT_FALSE(std::filesystem::exists(temp.Path() + "x"));

    // A directory made behind the root's back is found by the next open only.
    std::filesystem::create_directories(rootDir + "example.com/l/late");
    EXPECT_EQ(root.OpenMailbox("late@example.com"), nullptr);
    // The second root lists the tree afresh while the first stays open with the list it made
    // earlier.
    CMailRoot again;
    ASSERT_EQ(again.Open(rootDir), kMailboxOk);
    EXPECT_NE(again.OpenMailbox("late@example.com"), nullptr);
}

TEST_F(MailRootTest, DeleteRefusesBusyMailboxesUnlessForcedAndRenameCarriesTheMail)
{
    ASSERT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxOk);
    ASSERT_EQ(root.Deliver("example.com", "ann", *Note("kept")), kMailboxOk);
    // Recent activity alone makes the mailbox busy. The deletion without force is refused because
    // of it, while the rename below goes through all the same.
    root.OpenMailbox("ann@example.com")->RecordActivity();
    EXPECT_EQ(root.DeleteMailboxByAddress("ann@example.com"), kMailboxBusy);
    EXPECT_EQ(root.DeleteMailbox("example.com", "nobody", false), kMailboxNotFound);

    EXPECT_EQ(root.RenameMailbox("example.com", "ann", "bea"), kMailboxOk);
    EXPECT_EQ(root.OpenMailbox("ann@example.com"), nullptr);
    // The letter directory follows the name, so the mailbox moves from a/ann to b/bea and the old
    // directory must be gone.
    EXPECT_FALSE(std::filesystem::exists(rootDir + "example.com/a/ann"));
    CUserMailbox* bea = root.OpenMailbox("bea@example.com");
    ASSERT_NE(bea, nullptr);
    EXPECT_EQ(bea->GetMessageCount(), 1);

    EXPECT_EQ(root.DeleteMailbox("example.com", "bea", true), kMailboxOk);
    EXPECT_FALSE(std::filesystem::exists(rootDir + "example.com/b/bea"));
    // Recreating needs an open mailbox to start from; it does not bring back one that was deleted.
    EXPECT_EQ(root.RecreateMailboxByAddress("bea@example.com"), kMailboxNotOpen);
    ASSERT_EQ(root.CreateMailbox("example.com", "cid"), kMailboxOk);
    // With its directory removed from outside, even the forced deletion fails, and the root goes
    // on knowing the mailbox after that failure.
    std::filesystem::remove_all(rootDir + "example.com/c/cid");
    EXPECT_EQ(root.DeleteMailbox("example.com", "cid", true), kMailboxNotOpen);
    EXPECT_NE(root.OpenMailbox("cid@example.com"), nullptr);
}

TEST_F(MailRootTest, DeliveryCreatesOnRequestAndRanksMailboxesByDeliveries)
{
    // Until creation on delivery is switched on, mail for an unknown user is refused and no
    // mailbox is made.
    EXPECT_EQ(root.Deliver("example.com", "a", *Note("x")), kMailboxNotFound);
    root.SetCreateOnDelivery(true);
    for (const char* user : {"a", "b", "c"})
        ASSERT_EQ(root.Deliver("example.com", user, *Note("x")), kMailboxOk);
    // These bring the totals to three deliveries for c, two for b and one for a. The expected list
    // is thus the reverse of both the creation order and the alphabet, so neither can pass for the
    // ranking.
    ASSERT_EQ(root.Deliver("example.com", "c", *Note("y")), kMailboxOk);
    ASSERT_EQ(root.Deliver("example.com", "c", *Note("z")), kMailboxOk);
    ASSERT_EQ(root.Deliver("example.com", "b", *Note("y")), kMailboxOk);
    EXPECT_EQ(root.ListMailboxes(),
              (std::vector<std::string>{"c@example.com", "b@example.com", "a@example.com"}));
    EXPECT_EQ(root.OpenMailbox("c@example.com")->GetMessageCount(), 3);
    int32_t count = 0;
    int64_t memory = 0;
    root.GetTotals(&count, &memory);
    EXPECT_EQ(count, 3);
    EXPECT_GT(memory, 3 * 224);
    std::vector<std::string> unloaded;
    // The vector receives one entry for each mailbox that was unloaded, here all three.
    root.UnloadIdle(&unloaded);
    EXPECT_EQ(unloaded.size(), 3u);
    // Looking a mailbox up does not load it again: the pointer is valid, but its contents are
    // still out of memory.
    EXPECT_FALSE(root.OpenMailbox("a@example.com")->IsLoaded());
}

TEST_F(MailRootTest, TraceRewindsWhenAMailboxIsLookedUpPastFourMiB)
{
    std::string trace = temp.Path() + "logs/mailbox.track";
    ASSERT_TRUE(root.SetTracking(true, trace));
    ASSERT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxOk);
    CUserMailbox* box = root.OpenMailbox("ann@example.com");
    // The limit is 0x400000, which is 4 * 1048576 = 4194304 bytes. The size is read once per
    // hundred calls to keep the loop quick, and the round limit ends the test if the trace stops
    // growing.
    for (int i = 0; i < 200000 && std::filesystem::file_size(trace) <= 0x400000; ++i) {
        for (int j = 0; j < 100; ++j)
            box->GetDefaultFolder();
    }
    auto size = std::filesystem::file_size(trace);
    ASSERT_GT(size, 0x400000u);
    box->GetDefaultFolder();  // no lookup through the root: still appending
    EXPECT_GT(std::filesystem::file_size(trace), size);
    size = std::filesystem::file_size(trace);
    // The lookup through the root finds the trace past its limit and moves the writing position
    // back to the start. The file is not cut, so the new line replaces old bytes and the size
    // stays the same.
    root.OpenMailbox("ann@example.com")->GetDefaultFolder();
    EXPECT_EQ(std::filesystem::file_size(trace), size);  // written over from offset 0
}

TEST_F(MailRootTest, MaintenanceCompactsMailboxesAndStopsWithTheRoot)
{
    EXPECT_EQ(root.CompactAll(nullptr, true), 0);  // maintenance off
    // Maintenance is switched on before the root is opened again, and it is running after that
    // second Open.
    root.SetMaintenance(true);
    ASSERT_EQ(root.Open(rootDir), kMailboxOk);
    EXPECT_TRUE(root.IsMaintenanceRunning());
    ASSERT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxOk);
    CMailFolderStore* inbox = root.OpenMailbox("ann@example.com")->GetDefaultFolder();
    // Twelve messages are added and each but the last is removed straight away. That leaves 11 *
    // 120000 = 1320000 bytes of removed text beside one live message, enough for the mailbox to
    // need compaction.
    for (int i = 0; i < 12; ++i) {
        SFolderMessage message;
        message.raw = "Subject: " + std::to_string(i) + "\r\n\r\n" + std::string(120000, static_cast<char>('a' + i));
        ASSERT_EQ(inbox->Messages().AddEmailSimple(&message, 0, false, false), kFolderOk);
        if (i < 11) {
            ASSERT_EQ(inbox->Messages().RemoveMessage(inbox->Index().GetLastAddedUID()), kFolderOk);
        }
    }
    EXPECT_TRUE(root.NeedsMaintenance());
    // The word for every mailbox is matched exactly: all in lower case runs the whole pass and
    // answers -1, while ALL is taken for a mailbox that does not exist.
    EXPECT_EQ(root.CompactMailbox("ALL", false), kMailboxNotFound);
    EXPECT_EQ(root.CompactMailbox("all", false), -1);
    EXPECT_FALSE(root.NeedsMaintenance());  // and unloads the idle mailbox
    // The pass has unloaded the mailbox, so the earlier inbox pointer must not be used again and
    // the folder is fetched anew.
    inbox = root.OpenMailbox("ann@example.com")->GetDefaultFolder();
    EXPECT_EQ(inbox->Index().GetCount(), 1);
    EXPECT_EQ(inbox->Index().RemovedCount(), 0u);

    // Close has to end the maintenance promptly instead of waiting for its next round. The steady
    // clock is used because changes to the system time do not affect it.
    auto started = std::chrono::steady_clock::now();
    root.Close();
    EXPECT_FALSE(root.IsMaintenanceRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A folder of the root or of a mailbox that cannot be listed answers an
// error: the root stays closed rather than half listed, and a mail folder
// whose files cannot be listed is kept whole.
TEST_F(MailRootTest, FoldersThatCannotBeListedAnswerAnError)
{
    ASSERT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxOk);
    CUserMailbox* box = root.OpenMailbox("ann@example.com");
    ASSERT_NE(box, nullptr);
    CMailFolderStore* old = nullptr;
    ASSERT_EQ(box->CreateFolder("Old", &old, false, true), kMailboxOk);
    ASSERT_NE(old, nullptr);
    const std::string oldPath = old->GetPath();
    // A file the folder did not write itself; if it is still there afterwards, the refused
    // deletion did not remove part of the contents.
    std::ofstream(oldPath + "/kept.dat") << "x";

    // The refusals below rely on permission bits being enforced, and a superuser normally passes
    // them by, so the test first checks that modes hold.
    ScopedFileModesKept modes;
    ASSERT_TRUE(modes.Holds());
    std::filesystem::permissions(oldPath, std::filesystem::perms::none);
    EXPECT_EQ(box->DeleteFolder("Old"), kMailboxNotOpen);
    // The rights are given back before the checks, because looking for a file inside a directory
    // without any rights raises an error instead of answering.
    std::filesystem::permissions(oldPath, std::filesystem::perms::owner_all);
    EXPECT_NE(box->FindFolder("Old"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(oldPath + "/kept.dat"));
    root.Close();

    // A single unreadable letter directory is enough to fail the whole Open, and no mailbox can
    // then be reached. The same object opens normally once the rights are back.
    const std::string letter = rootDir + "example.com/a";
    std::filesystem::permissions(letter, std::filesystem::perms::none);
    CMailRoot again;
    EXPECT_EQ(again.Open(rootDir), kMailboxNotOpen);
    EXPECT_EQ(again.OpenMailbox("ann@example.com"), nullptr);
    std::filesystem::permissions(letter, std::filesystem::perms::owner_all);
    EXPECT_EQ(again.Open(rootDir), kMailboxOk);
    EXPECT_NE(again.OpenMailbox("ann@example.com"), nullptr);
}

// A link planted below the root, in place of a domain, a mailbox or one of
// its folders, is never followed: the mailbox is not opened or delivered
// to, nothing is created through it, and deleting leaves the link and what
// it points to alone.
TEST_F(MailRootTest, LinksInPlaceOfMailboxesAndFoldersAreRefused)
{
    // This directory stands outside the root and is the target of every link. Its one file is
    // compared at the end to show that nothing was written or deleted through a link.
    temp.Write("outside/keep.txt", "precious");
    const std::string outside = temp.Path() + "outside";
    ASSERT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxOk);
    ASSERT_EQ(root.CreateMailbox("example.com", "bob"), kMailboxOk);
    ASSERT_EQ(root.CreateMailbox("example.com", "cy"), kMailboxOk);
    // The root is closed while its tree is altered, so the next Open meets the links when it lists
    // the directories.
    root.Close();

    // ann's directory, and bob's inbox folder, become links out of the root.
    std::filesystem::rename(rootDir + "example.com/a/ann", temp.Path() + "ann-moved");
    std::filesystem::create_directory_symlink(outside, rootDir + "example.com/a/ann");
    std::filesystem::remove_all(rootDir + "example.com/b/bob/folder0");
    std::filesystem::create_directory_symlink(outside, rootDir + "example.com/b/bob/folder0");
    std::filesystem::create_directory_symlink(outside, rootDir + "evil.org");

    // Links do not fail the opening as an unreadable directory does. The entries concerned are
    // left out, and cy's mailbox stays usable.
    ASSERT_EQ(root.Open(rootDir), kMailboxOk);
    EXPECT_EQ(root.OpenMailbox("ann@example.com"), nullptr) << "a link is not taken for a mailbox";
    EXPECT_EQ(root.OpenMailbox("bob@example.com"), nullptr) << "a mailbox holding a link is refused";
    EXPECT_NE(root.OpenMailbox("cy@example.com"), nullptr);
    // Bob was left out at the opening, so a delivery finds no such mailbox and cannot reach the
    // directory behind his inbox link.
    EXPECT_EQ(root.Deliver("example.com", "bob", *Note("out")), kMailboxNotFound);
    EXPECT_EQ(root.CreateMailbox("evil.org", "x"), kMailboxBadArgument);
    EXPECT_EQ(root.CreateMailbox("example.com", "ann"), kMailboxBadArgument);

    // A link planted after the open is refused as well.
    std::filesystem::remove_all(rootDir + "example.com/c/cy");
    std::filesystem::create_directory_symlink(outside, rootDir + "example.com/c/cy");
    EXPECT_EQ(root.OpenMailbox("cy@example.com"), nullptr);
    // Force does not help against a link in place of the mailbox: the deletion is refused and the
    // link itself stays.
    EXPECT_EQ(root.DeleteMailbox("example.com", "cy", true), kMailboxBadArgument);
    EXPECT_TRUE(std::filesystem::is_symlink(rootDir + "example.com/c/cy"));

    // bob's tree goes, its link as a link.
    EXPECT_EQ(root.DeleteMailbox("example.com", "bob", true), kMailboxOk);
    // symlink_status looks at the entry itself. A plain exists would follow a link and could
    // report a dangling one as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rootDir + "example.com/b/bob")));

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(temp.Read("outside/keep.txt"), "precious");
}
