// The durable hand-off of a received message, without sockets: the message
// reaches the In store whole (data and envelope) after one wait, in which
// it is moved in under its hand-off name before its data and the In folder
// are synced together, and takes its own name when the session answers; a
// sync that fails leaves nothing of it in either store, nor does a session
// given up before the sync ended; without an In store it is deleted; and
// the log lines.
#include "smtp_server_fixture.h"

#include "message/message_file_header.h"
#include "smtp/smtp_hand_off.h"
#include "storage/email_store.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kRaw = "From: a@remote.test\r\nSubject: handed off\r\n\r\nbody line\r\n";

class SMTPHandOff : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<TestSMTPServer>(nullptr, nullptr, nullptr);
        server->OpenLog();
        ASSERT_EQ(recv.Open("Recv Store", temp.Path("recv").c_str(), false, -1), 0);
        ASSERT_EQ(in.Open("In Store", temp.Path("in").c_str(), false, -1), 0);
        server->recvStore = &recv;
        server->inStore = &in;
    }

    // A message as DATA leaves it: its data written into its file in the
    // Recv store, which is its data source.
    std::unique_ptr<CStoreEmail> Received(const char* name)
    {
        auto message = std::make_unique<CStoreEmail>();
        message->SetUID(name);
        message->SetSender("a@remote.test");
        message->envelope.AddRecipient("ann@local.test");
        message->envelope.AddRecipient("bob@local.test");
        std::unique_ptr<CFileStream> file = recv.Files().CreateFile(std::string(kEmailTypeTag).c_str(), name);
        EXPECT_TRUE(file);
        file->Write(static_cast<int32_t>(kRaw.size()), kRaw.data());
        std::unique_ptr<CStream> stream = std::move(file);
        EXPECT_EQ(message->AttachStream(stream), kEmailOk);
        message->SetMeta("authuser", "ann");
        return message;
    }

    // Runs the hand-off through its waits as the session would.
    CSMTPHandOff::Result HandOff(std::unique_ptr<CStoreEmail> message, int* waits = nullptr)
    {
        CSMTPHandOff handOff(*server);
        std::unique_ptr<CSendSource> wait;
        CSMTPHandOff::Result result = handOff.Begin(std::move(message), false, wait);
        int count = 0;
        while (result == CSMTPHandOff::kHandOffWaiting) {
            EXPECT_TRUE(wait);
            if (!wait)
                break;
            EXPECT_TRUE(WaitUntil([&] { return wait->IsReady() != 0; }));
            ++count;
            wait.reset();
            result = handOff.Advance(wait);
        }
        if (waits)
            *waits = count;
        return result;
    }

    std::set<std::string> Files(const char* store) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp.Path(store)))
            names.insert(entry.path().filename().string());
        return names;
    }

    TempFolder temp;
    CEmailStore recv;
    CEmailStore in;
    std::unique_ptr<TestSMTPServer> server;
};

TEST_F(SMTPHandOff, StoredWholeAfterOneWait)
{
    // What was synced, and where the file was at each sync.
    std::mutex lock;
    std::vector<std::string> synced;
    server->syncPool.SetSyncer([&](const std::string& path, bool folder) {
        std::lock_guard<std::mutex> hold(lock);
        synced.push_back((folder ? "folder " : "file ") + path + (fs::exists(path) ? "" : " (gone)"));
        return true;
    });
    int waits = 0;
    EXPECT_EQ(HandOff(Received("msg1"), &waits), CSMTPHandOff::kHandOffStored);
    EXPECT_EQ(waits, 1);
    // One commit: the file is already in In, under its hand-off name, when
    // its data and the In folder are synced together; the Recv folder,
    // emptied at every start, needs no sync.
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, (std::vector<std::string>{"file " + in.Files().Folder() + ".In Store_msg1.twml.handoff",
                                                "folder " + in.Files().Folder()}));
    EXPECT_TRUE(Files("recv").empty());
    EXPECT_EQ(Files("in"), (std::set<std::string>{"In Store_msg1.twml"}));
    std::unique_ptr<CEmail> stored = in.FindByName("msg1");
    ASSERT_TRUE(stored);
    // The file is the data as received, then the envelope.
    std::ifstream file(temp.Path("in") + "/In Store_msg1.twml", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    MessageFileHeader header;
    ASSERT_EQ(ReadMessageFileHeader(bytes, static_cast<int64_t>(bytes.size()), header), kMessageFileOk);
    EXPECT_EQ(header.contentLength, static_cast<int32_t>(kRaw.size()));
    EXPECT_EQ(bytes.substr(kMessageFileHeaderSize, kRaw.size()), kRaw);
    EXPECT_EQ(bytes.compare(kMessageFileHeaderSize + kRaw.size(), 7, "<twkml>"), 0);
    EXPECT_STREQ(stored->metaValues.Get("authuser"), "ann");
    ASSERT_EQ(stored->envelope.GetRecipientCount(), 2);
    EXPECT_STREQ(stored->envelope.GetSender()->data, "a@remote.test");
    EXPECT_TRUE(server->Lines().Has("Received email from <a@remote.test> for <ann@local.test, bob@local.test> - <msg1>"));
    EXPECT_TRUE(server->Lines().Has("Stored email <msg1>"));
}

TEST_F(SMTPHandOff, TheMessageTakesItsOwnNameWhenTheSessionAnswers)
{
    // Once synced, the file waits in In under its hand-off name, which the
    // processor passes over, until the session answers: the processor runs
    // on the session's thread and would otherwise take the message up
    // before the client hears of it. A session given up by then keeps its
    // message, as one in place before would have been.
    for (const bool answered : {true, false}) {
        const char* name = answered ? "answered" : "givenup";
        {
            CSMTPHandOff handOff(*server);
            std::unique_ptr<CSendSource> wait;
            ASSERT_EQ(handOff.Begin(Received(name), false, wait), CSMTPHandOff::kHandOffWaiting);
            ASSERT_TRUE(WaitUntil([&] { return wait->IsReady() != 0; }));
            EXPECT_EQ(Files("in"), (std::set<std::string>{".In Store_" + std::string(name) + ".twml.handoff"}))
                << name;
            if (answered) {
                wait.reset();
                EXPECT_EQ(handOff.Advance(wait), CSMTPHandOff::kHandOffStored);
            }
        }
        server->syncPool.Wait();
        EXPECT_EQ(Files("in"), (std::set<std::string>{"In Store_" + std::string(name) + ".twml"})) << name;
        EXPECT_TRUE(in.FindByName(name)) << name;
        in.Clear(-1);
    }
}

TEST_F(SMTPHandOff, AFailedSyncKeepsNothing)
{
    struct Case {
        const char* name;
        bool failFiles;
        bool failFolders;
    };
    const Case cases[] = {
        {"data sync fails", true, false},
        {"folder sync fails", false, true},
    };
    for (const Case& c : cases) {
        CFileSyncPool& pool = server->syncPool;
        pool.SetSyncer([&c](const std::string&, bool folder) { return folder ? !c.failFolders : !c.failFiles; });
        EXPECT_EQ(HandOff(Received(c.name)), CSMTPHandOff::kHandOffNotSynced) << c.name;
        EXPECT_TRUE(Files("recv").empty()) << c.name;
        EXPECT_TRUE(Files("in").empty()) << c.name;
        EXPECT_TRUE(server->Lines().Has("File error storing email (Insufficient system storage or permissions?)"));
    }
}

TEST_F(SMTPHandOff, WithoutAnInStoreTheMessageIsDeleted)
{
    server->inStore = nullptr;
    EXPECT_EQ(HandOff(Received("gone")), CSMTPHandOff::kHandOffNotStored);
    EXPECT_TRUE(Files("recv").empty());
    EXPECT_TRUE(server->Lines().Has("Deleted email <gone>"));
}

TEST_F(SMTPHandOff, AnAbandonedHandOffTakesBackWhatWasNotMoved)
{
    // The data sync never ends while the session is dropped.
    std::atomic<bool> release{false};
    server->syncPool.SetSyncer([&](const std::string&, bool) {
        WaitUntil([&] { return release.load(); }, 120000);
        return true;
    });
    {
        CSMTPHandOff handOff(*server);
        std::unique_ptr<CSendSource> wait;
        ASSERT_EQ(handOff.Begin(Received("dropped"), false, wait), CSMTPHandOff::kHandOffWaiting);
        EXPECT_FALSE(wait->IsReady());
    }
    release = true;
    server->syncPool.Wait();
    EXPECT_TRUE(Files("recv").empty());
    EXPECT_TRUE(Files("in").empty());
}

}  // namespace
