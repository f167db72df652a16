// Mail root views across mailboxes: folders shared with a user, the status
// report (its memory figure covering every mailbox), the lock for several mailboxes, and folders and mailboxes refused
// while one of their folders compacts; the debug opening of a folder.
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "platform/sleep_ms.h"
#include "platform/thread.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <set>

namespace {

// Each test starts from a root holding three mailboxes, ann, bob and cy, under example.com. The
// member order matters: root is declared after temp, so it is destroyed first, while the directory
// it was opened in is still owned by temp.
class MailRootReportsTest : public ::testing::Test {
protected:
    TempFolder temp;
    CMailRoot root;

    void SetUp() override
    {
        ASSERT_EQ(root.Open(temp.Path("mailroot")), kMailboxOk);
        for (const char* user : {"ann", "bob", "cy"})
            ASSERT_EQ(root.CreateMailbox("example.com", user), kMailboxOk);
    }
    // Gets a folder by name and creates it on first use, so a test can name the same folder again
    // without failing. The address must belong to an existing mailbox, because the pointer from
    // OpenMailbox is used unchecked.
    CMailFolderStore* Folder(const char* address, const char* name)
    {
        CUserMailbox* box = root.OpenMailbox(address);
        CMailFolderStore* folder = box->FindFolder(name);
        if (!folder) {
            // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
            // returning a pointer cannot do.
            EXPECT_EQ(box->CreateFolder(name, &folder, false, false), kMailboxOk);
        }
        return folder;
    }
    // Appends count messages whose bodies are size bytes long, then saves the map at once. A
    // failed ASSERT in here leaves only this helper; the calling test carries on.
    void Fill(CMailFolderStore* folder, int count, size_t size)
    {
        for (int i = 0; i < count; ++i) {
            CEmail email;
            AttachRaw(email, "From: a@example.net\r\nSubject: m" + std::to_string(i) + "\r\n\r\n" +
                                 std::string(size, 'x') + "\r\n");
            ASSERT_EQ(folder->Messages().AddEmail(0, &email, 0, false, false), kFolderOk);
        }
        ASSERT_TRUE(folder->SaveMapNow());
    }
};

}  // namespace

TEST_F(MailRootReportsTest, SharedFoldersComeWithTheirActiveOwners)
{
    TempFolder dbFolder;
    CUserDatabase users;
    ASSERT_EQ(users.Open(dbFolder.Path().c_str(), "email"), 0);
    for (auto [name, email] : {std::pair{"ann", "ann@example.com"}, std::pair{"bob", "bob@example.com"},
                               std::pair{"cy", "cy@example.com"}}) {
        CUserRecord record(&users);
        record.SetUserName(name);
        record.SetEmail(email);
        record.SetPassword("secret");
        ASSERT_EQ(users.AddUser(&record, true), 1);
    }
    // Cy's rights differ from folder to folder: Team has l and r, Plans only r, Photos only l, and
    // Private names bob instead. The lists below must tell these apart.
    ASSERT_EQ(Folder("ann@example.com", "Team")->GetACL()->SetRights("cy", "lr"), 0);
    ASSERT_EQ(Folder("ann@example.com", "Private")->GetACL()->SetRights("bob", "lr"), 0);
    ASSERT_EQ(Folder("bob@example.com", "Plans")->GetACL()->SetRights("cy", "r"), 0);
    ASSERT_EQ(Folder("ann@example.com", "Photos")->GetACL()->SetRights("cy", "l"), 0);
    // A mailbox whose owner is not a user of the database shares nothing.
    ASSERT_EQ(root.CreateMailbox("example.com", "ghost"), kMailboxOk);
    ASSERT_EQ(Folder("ghost@example.com", "Lost")->GetACL()->SetRights("cy", "lr"), 0);

    CUserRecord cy(&users);
    cy.SetUserName("cy");
    std::set<std::string> listed;
    // With 0 as the wanted right, Team and Photos come back but Plans, which grants only r, does
    // not. A folder therefore has to grant l to be listed here.
    for (const CSharedFolder& shared : root.GetSharedFolders(users, cy, nullptr, 0))
        listed.insert(shared.ownerName + "|" + shared.ownerEmail + "|" + shared.folder->GetName());
    EXPECT_EQ(listed, (std::set<std::string>{"ann|ann@example.com|Team", "ann|ann@example.com|Photos"}));

    listed.clear();
    // Asking for r turns the choice round: Plans is now listed without having l, and Photos drops
    // out because l is all it grants.
    for (const CSharedFolder& shared : root.GetSharedFolders(users, cy, nullptr, 'r'))
        listed.insert(shared.ownerName + "|" + shared.folder->GetName());
    EXPECT_EQ(listed, (std::set<std::string>{"ann|Team", "bob|Plans"}));
    // Among the owners known to the database only ann grants cy the right l. Giving her mailbox as
    // the third argument must therefore leave nothing to list.
    EXPECT_TRUE(root.GetSharedFolders(users, cy, root.OpenMailbox("ann@example.com"), 'l').empty());
}

TEST_F(MailRootReportsTest, StatusNamesEveryMailboxItsStateLeasesAndLoadedFolders)
{
    // Bob and cy are not opened again after this, yet the report must still name both with their
    // INBOX.
    root.UnloadIdle(nullptr);
    CUserMailbox* ann = root.OpenMailbox("ann@example.com");
    CMailboxLease web;
    CMailboxLease imap;
    // The order of the two leases shows in the report, which must give the clients as web,imap.
    web.Acquire("web", ann);
    imap.Acquire("imap", ann);
    // The name holds characters that XML reserves. It must come back from the parser exactly as
    // written here, which it can only do if the report escapes it.
    CMailFolderStore* junk = Folder("ann@example.com", "Junk & <Spam>");
    Fill(junk, 10, 120000);
    // Counting down works whether or not the remaining messages move up after a removal. Ten
    // removed bodies of 120000 bytes, 1.2 million in all, are what makes ann's mailbox report that
    // compaction is required.
    for (int32_t seq = 10; seq >= 1; --seq)
        ASSERT_EQ(junk->Messages().RemoveMessage(seq), kFolderOk);

    CStr out;
    int64_t memory = root.WriteStatusXML(out);
    std::string text(out.data, static_cast<size_t>(out.length));
    int32_t count = 0;
    int64_t mailboxes = 0;
    root.GetTotals(&count, &mailboxes);
    // The returned figure covers more than the mailbox total of GetTotals, so it has to be larger
    // than that total and not merely equal to it.
    EXPECT_GT(memory, mailboxes + 168);

    // The report is a row of box elements without a common parent, and an XML document needs
    // exactly one root element, so the text is wrapped before parsing.
    std::string wrapped = "<status>" + text + "</status>";
    CXMLDocument document(1);
    ASSERT_EQ(document.Parse(static_cast<int32_t>(wrapped.size()), wrapped.data(), nullptr), kXMLParsed) << text;
    std::vector<std::string> users;
    for (CXMLElement* box = document.root->FindChild("box"); box; box = box->Next("box")) {
        users.push_back(box->GetAttribute("user"));
        EXPECT_STREQ(box->GetAttribute("dom"), "example.com");
        EXPECT_GT(box->GetAttributeInt("bytes"), 0);
        std::vector<std::string> folders;
        for (CXMLElement* folder = box->FindChild("folder"); folder; folder = folder->Next("folder"))
            folders.push_back(folder->GetAttribute("name"));
        // Bob and cy have no leases and no removed mail: the clients attribute must be absent
        // altogether, not empty, and nothing waits for compaction.
        if (users.back() != "ann") {
            EXPECT_STREQ(box->GetAttribute("compact"), "done");
            EXPECT_EQ(box->GetAttribute("clients"), nullptr);
            EXPECT_EQ(folders, std::vector<std::string>{"INBOX"});
            continue;
        }
        EXPECT_STREQ(box->GetAttribute("compact"), "required");
        EXPECT_STREQ(box->GetAttribute("clients"), "web,imap");
        EXPECT_EQ(folders, (std::vector<std::string>{"INBOX", "Junk & <Spam>"}));
    }
    EXPECT_EQ(users, (std::vector<std::string>{"ann", "bob", "cy"}));
    EXPECT_NE(text.find("</box>\r\n"), std::string::npos);
    web.Release(true);
    imap.Release(true);
}

TEST_F(MailRootReportsTest, FolderUnderCompactionIsNeitherDeletedNorItsMailbox)
{
    CMailFolderStore* old = Folder("bob@example.com", "Old");
    Fill(old, 40, 2000);
    CUserMailbox* bob = root.OpenMailbox("bob@example.com");
    CThread worker("compaction");
    // This thread runs the compaction. The one named worker is only handed to Compact as an
    // argument and is not started here.
    CThread compaction("Compaction");
    compaction.StartBody([&](std::stop_token) { bob->Compaction().Compact(&worker, true); });
    // The refusals below prove something only while the compaction is at work on Old, so the test
    // waits until it has got there.
    ASSERT_TRUE(WaitUntil([&]() { return bob->Compaction().IsCompacting(old); }));

    EXPECT_EQ(bob->DeleteFolder("Old"), kMailboxBusy);
    // The last argument forces the deletion past recent activity, but not past a running
    // compaction.
    EXPECT_EQ(root.DeleteMailbox("example.com", "bob", true), kMailboxBusy);
    EXPECT_EQ(root.RenameMailbox("example.com", "bob", "rob"), kMailboxBusy);
    CStr out;
    root.WriteStatusXML(out);
    // The report can be written while the compaction runs, and it names the folder being worked
    // on.
    EXPECT_NE(std::string(out.data).find("compact=\"...\" compactfolder=\"Old\""), std::string::npos) << out.data;
    {
        // The lock for several mailboxes keeps the root to this thread.
        std::unique_lock<std::recursive_mutex> hold = root.NewLock();
        EXPECT_TRUE(hold.owns_lock());
        // Stays at -1 until the other thread has got the lock. The mutex is recursive, so this
        // thread could lock it again at will; only a second thread can show that it shuts others
        // out.
        std::atomic<int> otherLocked{-1};
        CThread other("Other");
        other.StartBody([&](std::stop_token) { otherLocked = root.NewLock().owns_lock() ? 1 : 0; });
        SleepMs(50);
        EXPECT_EQ(otherLocked, -1);
        // The lock has to be given up before the join. The other thread is waiting for it, and
        // joining first would leave both waiting for each other.
        hold.unlock();
        other.Join();
        EXPECT_EQ(otherLocked, 1);
    }

    // Once the compaction has ended the same requests go through, the mailbox even without force,
    // and the 40 messages are all still there.
    compaction.Join();
    EXPECT_FALSE(bob->Compaction().IsCompacting(nullptr));
    EXPECT_EQ(old->Index().GetCount(), 40);
    EXPECT_EQ(bob->DeleteFolder("Old"), kMailboxOk);
    EXPECT_EQ(root.DeleteMailbox("example.com", "bob", false), kMailboxOk);
}

TEST_F(MailRootReportsTest, DebugOpeningCarriesOutARequestedRenumbering)
{
    CMailFolderStore* folder = Folder("cy@example.com", "Work");
    Fill(folder, 3, 100);
    // Taking the first of three messages leaves a gap at the front of the numbering, which gives
    // the renumbering something to close.
    ASSERT_EQ(folder->Messages().RemoveMessage(1), kFolderOk);
    std::string path = folder->GetPath();
    folder->Close();
    // The request is made on the path after the store is closed, so it has to outlast the store
    // object and be found by the next opening.
    ASSERT_TRUE(CMailFolderIndex::RequestUIDRemap(path));

    EXPECT_EQ(CMailFolderStore::OpenDebugFolder(""), kFolderBadArgument);
    // A missing folder is an error and must not be created as a side effect of trying to open it.
    EXPECT_EQ(CMailFolderStore::OpenDebugFolder(temp.Path("missing/")), kFolderBadArgument);
    EXPECT_FALSE(std::filesystem::exists(temp.Path("missing")));
    EXPECT_EQ(CMailFolderStore::OpenDebugFolder(path), kFolderOk);
    EXPECT_FALSE(std::filesystem::exists(path + "uidvalid.dat"));
    // A new store reads the folder from disk, so the references 1 and 2 are the stored result of
    // the renumbering and not something the old store remembered.
    CMailFolderStore fresh;
    fresh.SetFolder(path.c_str(), "Work", false, false, 1);
    ASSERT_EQ(fresh.Index().GetCount(), 2);
    EXPECT_EQ(fresh.Index().GetMessageRef(1), 1u);
    EXPECT_EQ(fresh.Index().GetMessageRef(2), 2u);
}
