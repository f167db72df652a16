// User mailbox: the folder list file, places reused, renames, subscriptions,
// leases, the access trace, delivery and the Message-ID set.
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_names.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/mailbox_track_file.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mailfolder_result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the CR LF pairs, so the comparisons below are exact byte for byte. A file that
// can't be opened also gives an empty string, so an empty result alone doesn't show that the file
// exists.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Member order matters here: dir is built from temp, and box from dir through NewBox, and
// initialisers run in the order of declaration. On teardown box goes first, while its directory is
// still there.
class MailboxTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::string dir = temp.Path() + "example.com/u/user1/";
    std::unique_ptr<CUserMailbox> box = NewBox();

    // Each call gives a separate object over the same directory. A second one sees just what the
    // first has written to disk, which is how the tests check that a change was saved.
    std::unique_ptr<CUserMailbox> NewBox()
    {
        auto mailbox = std::make_unique<CUserMailbox>();
        mailbox->Init("example.com", "user1", dir, 1, 0);
        return mailbox;
    }
    std::string FolderList() { return ReadText(dir + "foldername.dat"); }
};

// An empty messageId leaves the Message-ID header out altogether instead of writing an empty one.
// The extra line break before the body ends the headers.
std::unique_ptr<CEmail> Mail(const std::string& messageId, const std::string& subject = "Hello")
{
    auto email = std::make_unique<CEmail>();
    std::string raw = "From: a@example.net\r\nTo: user1@example.com\r\nSubject: " + subject + "\r\n";
    if (!messageId.empty())
        raw += "Message-ID: " + messageId + "\r\n";
    AttachRaw(*email, raw + "\r\nBody\r\n");
    return email;
}

}  // namespace

TEST(MailboxNamesTest, NamesThatCouldLeaveTheRootAreRefused)
{
    // The control character case is written as two literals because a hex escape takes every hex
    // digit that follows it: without the split, the b would become part of the escape.
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"user1", true},       {"first.last", true}, {"", false},        {".", false},   {"..", false},
        {"../etc", false},     {"a/b", false},       {"a\\b", false},    {"a:b", false}, {"a\x01" "b", false},
        {"a\tb", false},       {"a\x7f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeMailboxName(c.name), c.safe) << c.name;
    // A name with a NUL inside can't go through the table, where a char pointer would end at the
    // NUL. The explicit length of 3 keeps the part behind it.
    EXPECT_FALSE(IsSafeMailboxName(std::string("a\0b", 3)));
    // Domain and user are lowercased, and the user's first letter forms a directory level of its
    // own, so User1 ends up under u/user1/. If either name is refused, the whole path is empty.
    EXPECT_EQ(BuildMailboxPath("root/", "Example.COM", "User1"), "root/example.com/u/user1/");
    EXPECT_EQ(BuildMailboxPath("root/", "example.com", ".."), "");
    EXPECT_EQ(BuildMailboxPath("root/", "../x", "user"), "");
}

// FindFolder just looks, while GetFolder creates a special folder that is asked for by name. Any
// other unknown name still gives null.
TEST_F(MailboxTest, FirstLookupOfTheInboxCreatesItAndWritesTheList)
{
    EXPECT_TRUE(box->GetFolderNames().empty());
    EXPECT_EQ(box->FindFolder("inbox"), nullptr);
    CMailFolderStore* inbox = box->GetFolder("inbox");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->GetName(), "INBOX");
    EXPECT_EQ(inbox->GetPath(), dir + "folder0/");
    // The first line is a version line. Each further line stands for one place, and its prefix
    // tells the folder's role or subscription.
    EXPECT_EQ(FolderList(), "Ver1.00\r\ndefaultfolder0:INBOX\r\n");
    EXPECT_EQ(box->GetFolder("unknown"), nullptr);

    ASSERT_NE(box->GetFolder("DRAFTS"), nullptr);
    ASSERT_EQ(box->CreateFolder("Work", nullptr, false, true), kMailboxOk);
    ASSERT_NE(box->GetSentFolder(), nullptr);
    EXPECT_EQ(FolderList(),
              "Ver1.00\r\ndefaultfolder0:INBOX\r\ndraftsfolder1:Drafts\r\nsubscribed2:Work\r\n"
              "sentfolder3:Sent Items\r\n");
    // The backup is the list as it stood before the latest write, so it lacks just the Sent Items
    // line added last.
    EXPECT_EQ(ReadText(dir + "foldername.dat.backup"),
              "Ver1.00\r\ndefaultfolder0:INBOX\r\ndraftsfolder1:Drafts\r\nsubscribed2:Work\r\n");

    // A second object reads the list back, the place taken from the line's position.
    auto again = NewBox();
    EXPECT_EQ(again->GetFolderNames(), (std::vector<std::string>{"INBOX", "Drafts", "Work", "Sent Items"}));
    EXPECT_EQ(again->ListSubscribed(), (std::vector<std::string>{"Work"}));
    EXPECT_EQ(again->FindFolder("work")->GetPath(), dir + "folder2/");
}

TEST_F(MailboxTest, ListLinesAreReadByPositionAndTheirPrefixes)
{
    // The box already exists at this point, yet it finds the list written here: the file is read
    // on first use, not in Init. The temporary stream closes at the end of its statement, so the
    // bytes are on disk before the first lookup.
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "foldername.dat", std::ios::binary)
        << "anything\r\nsentsubscribed7:Outbox\r\nbroken line\r\ndraftssubscribed9:Entw\r\nfolder3:Old\r\n";
    // Numbers in the lines are ignored: Outbox says 7 but is the first line after the version
    // line, so it has place 0. The line without a colon still takes up place 1, with an empty
    // name, which keeps Entw at place 2 and Old at place 3.
    EXPECT_EQ(box->ListAllFolderNames("*"), (std::vector<std::string>{"Outbox", "", "Entw", "Old"}));
    EXPECT_TRUE(box->ListAllFolderNames("").empty());
    // The role and the subscribed mark can stand together in one prefix, so both special folders
    // are listed as subscribed.
    EXPECT_EQ(box->ListSubscribed(), (std::vector<std::string>{"Outbox", "Entw"}));
    EXPECT_EQ(box->GetSentFolder()->GetPath(), dir + "folder0/");
    EXPECT_EQ(box->GetDraftsFolder()->GetPath(), dir + "folder2/");
    // The unset place is the first one reused.
    CMailFolderStore* created = nullptr;
    ASSERT_EQ(box->CreateFolder("Fresh", &created, false, false), kMailboxOk);
    EXPECT_EQ(created->GetPath(), dir + "folder1/");
}

TEST_F(MailboxTest, CreateCutsAtLineBreaksAndRefusesEmptyAndTakenNames)
{
    CMailFolderStore* folder = nullptr;
    // Cutting at the first line break keeps a name from adding a line of its own to the list file,
    // here a second default folder.
    EXPECT_EQ(box->CreateFolder("Plans\r\ndefaultfolder9:X", &folder, false, false), kMailboxOk);
    EXPECT_EQ(folder->GetName(), "Plans");
    // The cut comes before the check for emptiness: nothing is left in front of the break, so the
    // name is refused.
    EXPECT_EQ(box->CreateFolder("\r\nX", &folder, false, false), kMailboxBadArgument);
    EXPECT_EQ(box->CreateFolder("PLANS", &folder, false, false), kMailboxExists);
    // The two refused calls have left no trace in the list, not even an empty place.
    EXPECT_EQ(FolderList(), "Ver1.00\r\nfolder0:Plans\r\n");
}

TEST_F(MailboxTest, DeletedFolderPlaceIsReusedWithNothingOfTheOldFolder)
{
    CMailFolderStore* old = nullptr;
    ASSERT_EQ(box->CreateFolder("Keep", nullptr, false, false), kMailboxOk);
    ASSERT_EQ(box->CreateFolder("Old", &old, false, false), kMailboxOk);
    ASSERT_EQ(old->Messages().AddEmailSimple(nullptr, 0, true, false), kFolderBadArgument);
    // The old folder gets a message, an access right and a saved map, so that anything left over
    // would show up in the folder that takes its place.
    SFolderMessage message;
    message.raw = "Subject: x\r\n\r\nbody\r\n";
    ASSERT_EQ(old->Messages().AddEmailSimple(&message, 0, true, false), kFolderOk);
    ASSERT_EQ(old->GetACL()->SetRights("guest", "lr"), 0);
    old->SaveMapNow();
    // Taken before the delete, because the old folder is gone when the two values are compared.
    uint32_t oldValidity = old->Index().GetUIDValidity();

    EXPECT_EQ(box->DeleteFolder("Nope"), kMailboxNotFound);
    ASSERT_EQ(box->DeleteFolder("old"), kMailboxOk);
    EXPECT_FALSE(std::filesystem::exists(dir + "folder1/refmap.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir + "folder1/acl.dat"));
    // The deleted folder leaves a line with an empty name. Removing the line would shift later
    // folders to other positions, and with that to other directories.
    EXPECT_EQ(FolderList(), "Ver1.00\r\nfolder0:Keep\r\nfolder1:\r\n");

    CMailFolderStore* fresh = nullptr;
    ASSERT_EQ(box->CreateFolder("New", &fresh, false, false), kMailboxOk);
    EXPECT_EQ(fresh->GetPath(), dir + "folder1/");
    EXPECT_EQ(FolderList(), "Ver1.00\r\nfolder0:Keep\r\nfolder1:New\r\n");
    EXPECT_EQ(fresh->Index().GetCount(), 0);
    EXPECT_EQ(fresh->GetACL()->HasRight("guest", 'l'), 0);
    // The directory is the same, but the UID validity must grow: IMAP clients use it to tell that
    // UIDs they remember from before no longer apply.
    EXPECT_GT(fresh->Index().GetUIDValidity(), oldValidity);
    EXPECT_TRUE(box->ListFoldersWithRight("guest", 0).empty());
}

TEST_F(MailboxTest, RenameTakesTheFolderAndItsChildrenOnly)
{
    // AB shares only its first letter with A, and B/A has the name further down, so neither may
    // change. A/x/A has it twice, and just the leading one is replaced, giving C/x/A.
    for (const char* name : {"A", "A/x", "A/x/A", "AB", "B/A"})
        ASSERT_EQ(box->CreateFolder(name, nullptr, false, false), kMailboxOk);
    EXPECT_EQ(box->RenameFolder("A", "C"), kMailboxOk);
    EXPECT_EQ(box->GetFolderNames(), (std::vector<std::string>{"C", "C/x", "C/x/A", "AB", "B/A"}));
    EXPECT_EQ(box->RenameFolder("", "D"), kMailboxNotFound);
    EXPECT_EQ(box->RenameFolder("Missing", "D"), kMailboxNotFound);
    // Names are compared without case, so even a change of case alone counts as a name already
    // taken.
    EXPECT_EQ(box->RenameFolder("C", "c"), kMailboxExists);
    EXPECT_EQ(box->RenameFolder("C", "ab"), kMailboxExists);
    // Unlike CreateFolder, which cuts the name at the line break, a rename refuses it as a whole.
    EXPECT_EQ(box->RenameFolder("C", "X\r\nfolder9:Y"), kMailboxBadArgument);
    // The parent itself is not among its children, and it is found without regard to case.
    EXPECT_EQ(box->ListChildFolders("c"), (std::vector<std::string>{"C/x", "C/x/A"}));
    EXPECT_EQ(box->ListChildFolders("*").size(), 5u);
    // No save was asked for, so a second object seeing the new names shows that the rename wrote
    // the list itself.
    EXPECT_EQ(NewBox()->GetFolderNames(), box->GetFolderNames());
}

TEST_F(MailboxTest, SubscriptionsOfOwnAndSharedFolders)
{
    ASSERT_EQ(box->CreateFolder("Work", nullptr, false, false), kMailboxOk);
    EXPECT_EQ(box->Subscribe("work", true), kMailboxOk);
    EXPECT_EQ(box->Subscribe("Missing", true), kMailboxNotFound);
    // The bare root of the shared folders is accepted, but doesn't appear in the list of
    // subscriptions.
    EXPECT_EQ(box->Subscribe("Other Users", true), kMailboxOk);
    // A shared name is taken without looking for the folder in this mailbox, where a missing own
    // folder is refused. Subscribing twice succeeds and still gives one entry.
    EXPECT_EQ(box->Subscribe("Other Users/bob/Shared", true), kMailboxOk);
    EXPECT_EQ(box->Subscribe("Other Users/bob/Shared", true), kMailboxOk);
    EXPECT_EQ(box->ListSubscribed(), (std::vector<std::string>{"Work", "Other Users/bob/Shared"}));
    ASSERT_TRUE(box->SaveFolderList());
    EXPECT_EQ(ReadText(dir + "publicshare.dat"), "Other Users/bob/Shared");
    EXPECT_EQ(NewBox()->ListSubscribed(), box->ListSubscribed());

    EXPECT_EQ(box->Subscribe("Other Users/bob/Shared", false), kMailboxOk);
    ASSERT_TRUE(box->SaveFolderList());
    // The last subscription is gone, but the file must remain as an empty one. Its existence is
    // checked separately because ReadText gives the same result for a missing file.
    EXPECT_TRUE(std::filesystem::exists(dir + "publicshare.dat"));
    EXPECT_EQ(ReadText(dir + "publicshare.dat"), "");
}

TEST_F(MailboxTest, TwoLeasesKeepTheMailboxLoadedUntilTheLastGoes)
{
    ASSERT_NE(box->GetDefaultFolder(), nullptr);
    CMailboxLease webmail;
    CMailboxLease dav;
    webmail.Acquire("webmail", box.get());
    // A null mailbox here means the one already held: the lease's count goes up to 2, while its
    // name is listed once.
    webmail.Acquire("webmail", nullptr);
    dav.Acquire("dav", box.get());
    EXPECT_EQ(box->Leases().ListLeaseNames(), (std::vector<std::string>{"webmail", "dav"}));
    EXPECT_FALSE(box->IsIdle());

    EXPECT_EQ(webmail.Release(false), 0);  // count 2 -> 1
    // This ends the webmail lease, but the mailbox stays loaded because dav still holds it.
    // Release gives 1 when the lease is really let go, and 0 while a count remains or nothing is
    // held.
    EXPECT_EQ(webmail.Release(false), 1);
    EXPECT_TRUE(box->IsLoaded());
    // With the last lease gone the mailbox unloads, and a further release has nothing left to do.
    EXPECT_EQ(dav.Release(false), 1);
    EXPECT_FALSE(box->IsLoaded());
    EXPECT_TRUE(box->IsIdle());
    EXPECT_EQ(dav.Release(false), 0);

    // A lease moved to another mailbox lets go of the first.
    auto other = std::make_unique<CUserMailbox>();
    other->Init("example.com", "user2", temp.Path() + "example.com/u/user2/", 1, 0);
    webmail.Acquire("webmail", box.get());
    webmail.Acquire("imap", other.get());
    EXPECT_TRUE(box->Leases().ListLeaseNames().empty());
    EXPECT_EQ(other->Leases().ListLeaseNames(), (std::vector<std::string>{"imap"}));
    // Dropping the leases from the mailbox's side also clears the pointer in the lease object. The
    // mailbox is declared after the leases and so destroyed before them, which would otherwise
    // leave webmail with a dangling pointer.
    other->Leases().ReleaseAllLeases();
    EXPECT_EQ(webmail.GetMailbox(), nullptr);
    EXPECT_EQ(webmail.Release(true), 0);
}

TEST_F(MailboxTest, TraceRecordsHandedOutFoldersAndStartsAgainPastFourMiB)
{
    CMailboxTrackFile track;
    std::string tracePath = temp.Path() + "mailbox.track";
    ASSERT_TRUE(track.Open(tracePath));
    box->SetTrackFile(&track);
    CMailFolderStore* inbox = box->GetFolder("INBOX");
    box->FindFolder("INBOX");  // not recorded
    std::string text = ReadText(tracePath);
    EXPECT_NE(text.find(":" + inbox->GetPath() + "\n"), std::string::npos) << text;
    // One line break means one record: the GetFolder call was written down and the FindFolder call
    // was not.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

    std::string longPath(1000, 'p');
    // The loop ends with the position strictly past the limit, since being exactly at it doesn't
    // count as full. Long paths keep the number of records down to a few thousand.
    while (track.Position() <= CMailboxTrackFile::kRewindPast)
        track.Record(1, longPath);
    int64_t size = track.Position();
    track.RewindWhenFull();
    EXPECT_EQ(track.Position(), 0);
    // Handing out the inbox writes a record at the rewound position. The file keeps its size, and
    // the first colon in it belongs to the inbox record.
    box->GetDefaultFolder();
    text = ReadText(tracePath);
    EXPECT_EQ(static_cast<int64_t>(text.size()), size);  // overwritten from the start, not truncated
    EXPECT_EQ(text.find(":" + inbox->GetPath() + "\n"), text.find(':'));
}

TEST_F(MailboxTest, DeliveryStampsTheMailboxAddressIntoTheInbox)
{
    auto email = Mail("<a1@example.net>");
    ASSERT_EQ(box->DeliverToInbox(*email), kMailboxOk);
    // FindFolder creates nothing, so finding the inbox shows that the delivery made it.
    CMailFolderStore* inbox = box->FindFolder("INBOX");
    ASSERT_NE(inbox, nullptr);
    ASSERT_EQ(inbox->Index().GetCount(), 1);
    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(inbox->Messages().GetEntry(1, entry), kFolderOk);
    CStr text;
    entry->GetText(text);
    // The address is put together from the user and domain passed to Init; the test message itself
    // carries no Delivered-To header.
    EXPECT_NE(std::string(text.data, text.length).find("Delivered-To: user1@example.com"), std::string::npos);
    EXPECT_EQ(box->GetDeliveryCount(), 1);
    EXPECT_EQ(box->GetMessageCount(), 1);

    box->SetSpecialFolderNames("", "", "");
    // A mailbox without names for its special folders has no inbox to create, so delivery fails
    // with a result of its own.
    auto bare = std::make_unique<CUserMailbox>();
    bare->Init("example.com", "none", temp.Path() + "none/", 1, 0);
    bare->SetSpecialFolderNames("", "", "");
    EXPECT_EQ(bare->DeliverToInbox(*email), kMailboxNoDefaultFolder);
}

TEST_F(MailboxTest, MessageIdSetStartsFromTheInboxAndRemembersLaterOnes)
{
    ASSERT_EQ(box->DeliverToInbox(*Mail("<Stored@Example.net>")), kMailboxOk);
    ASSERT_EQ(box->DeliverToInbox(*Mail("")), kMailboxOk);
    // The new object has seen no delivery itself. It can know the stored ID just from the inbox on
    // disk, and it matches it without regard to case.
    auto again = NewBox();
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("<stored@example.net>")), 1);
    // Asking also remembers: the ID is new here and a duplicate on the next line, although no such
    // message was delivered.
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("<new@example.net>")), 0);
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("<NEW@example.net>")), 1);
    // A message without an ID is no duplicate, even though the inbox holds one like it. Asking
    // twice shows that the missing ID isn't remembered either.
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("")), 0);
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("")), 0);
    // Unloading drops the remembered IDs. The next question fills the set from the inbox again,
    // where this ID was never stored.
    again->Unload();
    EXPECT_EQ(again->MessageIds().IsDuplicateMessageID(*Mail("<new@example.net>")), 0);  // the set is built afresh
}
