// Mail folder compaction, repair and export, also while another thread
// keeps adding, flagging and expunging messages.
#include "foundation/files/dir_list.h"
#include "platform/thread.h"
#include "tests/users/mailfolder_fixture.h"
#include "users/mailbox/user_mailbox.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace {

// Reads in binary so that CRLF pairs compare byte for byte. A file that cannot be opened gives an
// empty text.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CompactionTest : public ::testing::Test {
protected:
    // The order of these members matters: dir is built from temp and folder is opened on dir.
    // Destruction runs the other way, so the folder object is gone before its directory is
    // removed.
    TempFolder temp;
    std::string dir = temp.Path() + "folder0/";
    std::unique_ptr<CMailFolderStore> folder = OpenFolder("Work");

    // Each call makes a separate object on the same directory. It knows only what has been written
    // to disk, which is why tests save the map before they compare with a fresh object.
    std::unique_ptr<CMailFolderStore> OpenFolder(const std::string& name)
    {
        auto opened = std::make_unique<CMailFolderStore>();
        opened->SetFolder(dir.c_str(), name.c_str(), false, true, 1);
        return opened;
    }
    uint32_t Add(const std::string& subject, size_t bodySize = 100)
    {
        SFolderMessage message = TextMessage(subject, Filler(bodySize));
        EXPECT_EQ(folder->Messages().AddEmailSimple(&message, 0, false, false), kFolderOk);
        // The uid is asked for after the add, so this is correct only while no other thread adds
        // to the folder.
        return folder->Index().GetLastAddedUID();
    }
    std::string Text(CMailFolderStore& from, uint32_t uid)
    {
        std::unique_ptr<CMessageCacheEntry> first;
        if (from.Messages().GetEntryByUID(uid, first) != kFolderOk)
            return "";
        CStr text;
        from.Messages().LoadMessageText(*first, nullptr, text);
        return std::string(text.data, static_cast<size_t>(text.length));
    }
    // uid -> flag byte without the recent flag, of a fresh object on the folder.
    std::map<uint32_t, int> Snapshot()
    {
        auto fresh = OpenFolder("Work");
        std::map<uint32_t, int> out;
        // Sequence numbers run from 1 up to and including the count.
        for (int32_t seq = 1; seq <= fresh->Index().GetCount(); ++seq)
            out[fresh->Index().GetMessageRef(seq)] = fresh->Flags().GetFlags(seq) & ~kMessageRecent;
        return out;
    }
    bool WorkDirectoriesLeft()
    {
        // The base has no slash at its end: the work directories are siblings such as
        // "folder0compact", not children of the folder.
        std::string base = temp.Path() + "folder0";
        return std::filesystem::exists(base + "compact") || std::filesystem::exists(base + "backup") ||
               std::filesystem::exists(base + "repair");
    }
};

}  // namespace

TEST_F(CompactionTest, DueFromTenRemovedRecordsOverOneMebibyte)
{
    // Both conditions must hold. Nine records of 1 MiB are too few; ten of 120000 bytes make
    // 1200000, over the limit of 1048576; ten of 100000 make 1000000 and stay below it.
    struct Case {
        int records;
        size_t size;
        bool due;
    } cases[] = {{9, 1048576, false}, {10, 120000, true}, {10, 100000, false}, {0, 0, false}};
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir);
        folder = OpenFolder("Work");
        for (int i = 0; i < c.records; ++i)
            ASSERT_EQ(folder->Messages().RemoveMessage(Add("m", c.size)), kFolderOk);
        // One message has to remain, because compacting a folder without messages returns 0 even
        // when it does its work, and the due case expects a positive result.
        Add("kept");
        EXPECT_EQ(folder->Index().RemovedCount(), static_cast<size_t>(c.records));
        EXPECT_EQ(folder->Compaction().NeedsCompaction(), c.due) << c.records << " x " << c.size;
        // With false as second argument the folder is compacted only when it is due. Tests with
        // little removed data pass true to have it done anyway.
        EXPECT_EQ(folder->Compaction().Compact(nullptr, false) > 0, c.due) << c.records << " x " << c.size;
    }
}

TEST_F(CompactionTest, CompletedCompactionKeepsUidsFlagsValidityAndAccessLines)
{
    std::vector<uint32_t> kept;
    // Uids start at 1, so message i gets uid i + 1. Every third message is removed, which leaves
    // 20 and makes 10 removed records with 1500000 bytes, enough for compaction to be due. kept[1]
    // is uid 3 and kept[2] is uid 5.
    for (int i = 0; i < 30; ++i) {
        uint32_t uid = Add("message " + std::to_string(i), 150000);
        if (i % 3 == 0)
            ASSERT_EQ(folder->Messages().RemoveMessage(uid), kFolderOk);
        else
            kept.push_back(uid);
    }
    ASSERT_EQ(folder->Flags().AddFlagsByUID(kept[1], kMessageFlagged | kMessageSeen), kFolderOk);
    ASSERT_EQ(folder->GetACL()->SetRights("bob", "lrs"), 0);
    ASSERT_TRUE(folder->SaveMapNow());
    uint32_t validity = folder->Index().GetUIDValidity();
    uint32_t nextUid = folder->Index().GetNextUID();
    std::string third = Text(*folder, kept[2]);
    std::map<uint32_t, int> before = Snapshot();
    int64_t bytesBefore = GetDirectoryTotals(dir.c_str(), 1, nullptr, nullptr, nullptr);

    int64_t copied = folder->Compaction().Compact(nullptr, false);
    // The result is the amount copied. The 20 bodies alone are 3000000 bytes, and the message
    // headers come on top.
    EXPECT_GT(copied, 20 * 150000);
    EXPECT_FALSE(WorkDirectoriesLeft());
    EXPECT_EQ(Snapshot(), before);
    // Snapshots leave out the recent flag, so it needs a check of its own.
    EXPECT_EQ(folder->Index().CountRecent(), 0);
    EXPECT_EQ(folder->Index().RemovedCount(), 0u);
    EXPECT_EQ(folder->Index().GetUIDValidity(), validity);
    EXPECT_EQ(folder->Index().GetNextUID(), nextUid);
    EXPECT_EQ(Text(*folder, kept[2]), third);
    // The rights must hold in the object that did the compaction as well as in one that reads them
    // from the new files.
    EXPECT_EQ(folder->GetACL()->HasRight("bob", 's'), 1);
    EXPECT_EQ(OpenFolder("Work")->GetACL()->HasRight("bob", 'r'), 1);
    EXPECT_LT(GetDirectoryTotals(dir.c_str(), 1, nullptr, nullptr, nullptr), bytesBefore);
    EXPECT_FALSE(folder->Compaction().NeedsCompaction());
    // With the same validity a uid must never be given out twice, so numbering goes on where it
    // stood before the compaction.
    EXPECT_EQ(Add("after"), nextUid);
}

TEST_F(CompactionTest, StopRequestLeavesTheFolderAsItWas)
{
    for (int i = 0; i < 40; ++i)
        Add("message " + std::to_string(i), 2000);
    ASSERT_TRUE(folder->SaveMapNow());
    std::map<uint32_t, int> before = Snapshot();
    std::string index = FileText(dir + "refmap.dat");

    // This thread never gets a body; it only carries the stop request that Compact looks at. The
    // request has to come from a second thread because Compact keeps the calling one busy, and the
    // check relies on the copy still being under way after 60 ms.
    CThread worker("compaction test");
    CThread stopper("Stopper");
    stopper.StartBody([&worker](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        worker.RequestStop();
    });
    EXPECT_EQ(folder->Compaction().Compact(&worker, true), 0);
    // The stopper uses worker by reference and has to end before worker goes out of scope.
    stopper.Join();
    EXPECT_FALSE(WorkDirectoriesLeft());
    EXPECT_EQ(FileText(dir + "refmap.dat"), index);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(folder->Compaction().Compact(&worker, true), 0);  // still asked to stop: nothing copied
}

TEST_F(CompactionTest, EmptyFolderLosesItsFilesButNotItsNextUid)
{
    Add("one");
    Add("two");
    ASSERT_EQ(folder->Messages().RemoveMessage(1), kFolderOk);
    ASSERT_EQ(folder->Messages().RemoveMessage(2), kFolderOk);
    ASSERT_EQ(folder->GetACL()->SetRights("bob", "l"), 0);
    ASSERT_TRUE(folder->SaveMapNow());
    uint32_t validity = folder->Index().GetUIDValidity();
    // Nothing is left to copy, so the result is 0, yet the data files are removed. The rights, the
    // validity and the next uid have to survive: uids 1 and 2 were used, so the next is 3.
    EXPECT_EQ(folder->Compaction().Compact(nullptr, true), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "emaildata.bih"));
    EXPECT_FALSE(std::filesystem::exists(dir + "emailentrydata0000.bid"));
    EXPECT_EQ(FileText(dir + "acl.dat"), "bob l");
    auto fresh = OpenFolder("Work");
    EXPECT_EQ(fresh->Index().GetCount(), 0);
    EXPECT_EQ(fresh->Index().RemovedCount(), 0u);
    EXPECT_EQ(fresh->Index().GetUIDValidity(), validity);
    EXPECT_EQ(fresh->Index().GetNextUID(), 3u);
}

TEST_F(CompactionTest, ConcurrentAddsFlagsAndExpungesAreNotLost)
{
    for (int i = 0; i < 150; ++i)
        Add("seed " + std::to_string(i), 3000);
    // Removes the odd uids and leaves 75 messages. The removed data is only about 225000 bytes, so
    // the compaction below has to be forced.
    for (uint32_t uid = 1; uid <= 150; uid += 2)
        ASSERT_EQ(folder->Messages().RemoveMessage(uid), kFolderOk);
    ASSERT_EQ(folder->GetACL()->SetRights("carol", "lr"), 0);
    ASSERT_TRUE(folder->SaveMapNow());
    // The model is what the folder should contain at the end. From here until the join only the
    // writer touches it and the subjects, so they need no lock; done and rounds are shared while
    // both threads run and are atomic.
    std::map<uint32_t, int> model = Snapshot();
    std::map<uint32_t, std::string> subjects;

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    CThread writer("Writer");
    writer.StartBody([&](std::stop_token) {
        // The fixed seed gives the same series of random numbers in each run; only the timing
        // against the compaction differs.
        std::mt19937 random(7);
        // The writer goes on until the compaction is over, but does at least 20 rounds however
        // quick that is, and at most 3000.
        for (int round = 0; round < 3000 && (!done || round < 20); ++round) {
            rounds = round;
            int action = static_cast<int>(random() % 3);
            if (action == 0 || model.empty()) {
                std::string subject = "added " + std::to_string(round);
                SFolderMessage message = TextMessage(subject, Filler(500));
                ASSERT_EQ(folder->Messages().AddEmailSimple(&message, kMessageSeen, false, false), kFolderOk);
                uint32_t uid = folder->Index().GetLastAddedUID();
                // The recent flag is not entered, since snapshots leave it out too.
                model[uid] = kMessageSeen;
                subjects[uid] = subject;
                continue;
            }
            auto pick = model.begin();
            std::advance(pick, static_cast<long>(random() % model.size()));
            if (action == 1) {
                ASSERT_EQ(folder->Flags().AddFlagsByUID(pick->first, kMessageFlagged), kFolderOk);
                pick->second |= kMessageFlagged;
            } else {
                // Marking and expunging follow each other directly, so just one message is marked
                // at a time and the expunge removes exactly the one taken out of the model.
                ASSERT_EQ(folder->Flags().MarkDeleted(pick->first), kFolderOk);
                ASSERT_EQ(folder->Messages().Expunge(nullptr, nullptr), kFolderOk);
                subjects.erase(pick->first);
                model.erase(pick);
            }
            if (round % 10 == 0)
                folder->SaveMapNow();
        }
    });
    int64_t copied = folder->Compaction().Compact(nullptr, true);
    done = true;
    writer.Join();
    // Changes made after the writer's last save are still only in memory; without this the fresh
    // objects below would miss them.
    ASSERT_TRUE(folder->SaveMapNow());
    EXPECT_GT(copied, 0);
    EXPECT_GT(rounds.load(), 0);
    EXPECT_FALSE(WorkDirectoriesLeft());
    EXPECT_EQ(Snapshot(), model);
    auto fresh = OpenFolder("Work");
    for (const auto& [uid, subject] : subjects)
        EXPECT_NE(Text(*fresh, uid).find("Subject: " + subject + "\r\n"), std::string::npos) << uid;
    EXPECT_EQ(fresh->GetACL()->HasRight("carol", 'r'), 1);
}

TEST_F(CompactionTest, RepairRebuildsTheIndexFromTheEntries)
{
    Add("first");
    Add("long", 300000);  // a chain of three entries
    Add("third");
    ASSERT_TRUE(folder->SaveMapNow());
    std::string longText = Text(*folder, 2);
    // The folder is closed before its index file is deleted, and a new object is opened
    // afterwards, so that no index kept in memory can hide the loss.
    folder->Close();
    std::filesystem::remove(dir + "refmap.dat");
    folder = OpenFolder("Work");
    EXPECT_EQ(folder->Index().GetCount(), 0);
    folder->Compaction().Repair();
    EXPECT_FALSE(WorkDirectoriesLeft());
    auto fresh = OpenFolder("Work");
    ASSERT_EQ(fresh->Index().GetCount(), 3);
    // The uids come back from the entries themselves, but the flags do not: a repaired message is
    // merely recent.
    EXPECT_EQ(fresh->Index().GetMessageRef(1), 1u);
    EXPECT_EQ(fresh->Index().GetMessageRef(3), 3u);
    EXPECT_EQ(fresh->Flags().GetFlags(2), kMessageRecent);
    EXPECT_EQ(Text(*fresh, 2), longText);
    EXPECT_NE(Text(*fresh, 3).find("Subject: third\r\n"), std::string::npos);
    EXPECT_EQ(folder->Index().GetCount(), 3);
}

TEST_F(CompactionTest, ExportWritesEmlFilesAndAStoreOnce)
{
    Add("a");
    Add("b");
    Add("c");
    std::string out = temp.Path() + "out/";
    EXPECT_EQ(folder->Messages().Export(out, false, true), 3);
    // Files are numbered by position. Nothing was removed, so position and uid are the same here.
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(FileText(out + std::to_string(n) + ".eml"), Text(*folder, static_cast<uint32_t>(n)));
    // With true as second argument the folder name is put before the number.
    EXPECT_EQ(folder->Messages().Export(out, true, true), 3);
    EXPECT_TRUE(std::filesystem::exists(out + "Work_3.eml"));

    std::string stores = temp.Path() + "stores/";
    EXPECT_EQ(folder->Messages().Export(stores, false, false), 3);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(stores + "Work"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_GE(files, 3u);
    EXPECT_EQ(folder->Messages().Export(stores, false, false), 0);  // the directory exists: nothing written
}

TEST(MailboxExportTest, FolderNamesNeverLeadOutOfTheExportFolder)
{
    TempFolder temp;
    CUserMailbox box;
    box.Init("example.com", "user1", temp.Path() + "box/", 1, 0);
    // The first two names would climb out of the folder if they were used as paths unchanged.
    for (const char* name : {"../../escape", "Work/..", "Plain"}) {
        CMailFolderStore* folder = nullptr;
        ASSERT_EQ(box.CreateFolder(name, &folder, false, false), 0);
        SFolderMessage message = TextMessage(name, "body");
        ASSERT_EQ(folder->Messages().AddEmailSimple(&message, 0, true, false), kFolderOk);
    }
    std::string out = temp.Path() + "export/";
    for (bool clean : {true, false}) {
        // Files of the earlier pass would otherwise be counted again.
        std::filesystem::remove_all(out);
        EXPECT_EQ(box.Compaction().ExportAll(out, true, true, clean), 3);
        size_t inside = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
            inside += entry.is_regular_file() ? 1 : 0;
        // This count also catches a file that went further up than the temporary folder, where the
        // second count does not look.
        EXPECT_EQ(inside, 3u) << clean;
        size_t outside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
            outside += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(outside, 0u);
    }
    EXPECT_TRUE(std::filesystem::exists(out + "Plain/1.eml"));
    // With false as second argument all messages go into one directory, and the folder name
    // becomes part of the file name instead of a directory.
    EXPECT_EQ(box.Compaction().ExportAll(temp.Path() + "flat/", false, true, true), 3);
    EXPECT_TRUE(std::filesystem::exists(temp.Path() + "flat/Plain_1.eml"));
}
