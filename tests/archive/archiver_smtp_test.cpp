// SMTP archiving through the Email Processor into the real archive store:
// directions and skips, the copy in Input and its hand-over, blackholing,
// a hand-over of 600 waiting messages, the Queue posted again at
// configuration, and messages that wait while Input or Queue refuse files
// (small file systems of their own, full or read-only). What the store
// indexed is found by its queries.
#include "archiver_fixture.h"

#include "message/store_email.h"
#include "platform/thread.h"
#include "storage/storage_result.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

std::string Raw(const std::string& from, const std::string& to, const std::string& subject,
                const std::string& extraHeaders = "", const std::string& body = "Hello.\r\n")
{
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + TestNonce() +
           "@test>\r\n" + extraHeaders + "\r\n" + body;
}

class ArchiverSmtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
        SharedOstrel::Get().ClearArchiveFolders();
        nonce = TestNonce();
    }
    void TearDown() override { SharedOstrel::Get().ClearArchiveFolders(); }

    void Start(const std::string& lines)
    {
        ASSERT_TRUE(flow.SetUp("[Archiver]\n" + SharedOstrel::Get().ArchiverLines() + lines));
        archiver = flow.Add(StoreArchiver());
    }
    // An address of this test: local part tag plus the nonce.
    std::string Address(const std::string& tag, const char* domain) { return tag + nonce + "@" + domain; }
    int Found(const std::string& address) { return SharedOstrel::Get().Count("&rcpt=" + address); }

    // The messages in the Archiver's Queue folder: name and loaded message.
    std::vector<std::unique_ptr<CEmail>> QueuedForStore()
    {
        std::vector<std::unique_ptr<CEmail>> queued;
        archiver->HandOver().Queue().Files().Invalidate();
        for (auto email = archiver->HandOver().Queue().GetFirst(); email; email = archiver->HandOver().Queue().GetNext())
            queued.push_back(std::move(email));
        return queued;
    }

    // Steps the processor through passes (held messages keep it from idle),
    // then waits for the release flushes they started.
    void RunPasses(int passes)
    {
        flow.processor->BuildStates();
        CProcessingSchedule schedule;
        for (int pass = 0; pass < passes; ++pass) {
            schedule.StepProcessor(flow.processor.get());
            schedule.EndPass();
        }
        flow.processor->FinishRelease();
    }

    // Steps the processor until done says so; false when a minute passed.
    bool RunUntil(const std::function<bool()>& done)
    {
        return WaitUntil(
            [&] {
                RunPasses(20);
                return done();
            },
            60000);
    }

    // Adds a message from ext@remote.org to recipient named id to store.
    static void AddMessage(CEmailStore& store, const std::string& id, const std::string& recipient,
                           const std::string& subject)
    {
        CStoreEmail email;
        AttachRaw(email, Raw("ext@remote.org", recipient, subject));
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender("ext@remote.org");
        email.envelope.AddRecipient(recipient.c_str());
        ASSERT_EQ(store.Add(&email), kStorageOk);
    }

    std::string nonce;
    ProcessFlow flow;
    TestArchiver* archiver = nullptr;
};

TEST_F(ArchiverSmtp, DirectionsRestrictionsAndSkips)
{
    Start("EnableSMTP=1\nEnableSMTPInbound=1\nEnableSMTPOutbound=0\nEnableSMTPInternal=1\nSubjectExclude=skipme\n");
    const std::string ndr =
        "From: Mail Delivery Subsystem <mailer-daemon@remote.org>\r\nTo: " + Address("f", "local.org") +
        "\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nThe message could not be delivered.\r\n"
        "--b1\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; remote.org\r\n\r\n"
        "Final-Recipient: rfc822; x@remote.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--b1--\r\n";
    struct Case {
        const char* id;
        std::string raw;
        std::string sender;
        std::string recipient;
        const char* systype;
        bool archived;
        std::string logged;  // "" for no line
    };
    const Case cases[] = {
        {"in1", Raw("ext@remote.org", Address("a", "local.org"), "Inbound note"), "ext@remote.org",
         Address("a", "local.org"), "", true, "SMTP: Archiving inbound email 'Inbound note' (in1)"},
        {"out1", Raw("me@local.org", Address("b", "remote.org"), "Outbound note"), "me@local.org",
         Address("b", "remote.org"), "", false, ""},
        {"rel1", Raw("ext@remote.org", Address("c", "remote.org"), "Relayed note"), "ext@remote.org",
         Address("c", "remote.org"), "", false, ""},
        {"int1", Raw("me@local.org", Address("d", "other.local"), "Internal note"), "me@local.org",
         Address("d", "other.local"), "", true, "SMTP: Archiving email 'Internal note' (int1)"},
        {"sys1", Raw("a@local.org", Address("e", "local.org"), "Alert"), "a@local.org", Address("e", "local.org"),
         "alert", false, ""},
        {"ndr1", ndr, "", Address("f", "local.org"), "", false,
         "Non delivery report not archived 'Undelivered Mail Returned to Sender' (ndr1)"},
        {"oof1", Raw("ext@remote.org", Address("g", "local.org"), "Out of Office: back Monday"), "ext@remote.org",
         Address("g", "local.org"), "", false, "Out of office email reply not archived 'Out of Office: back Monday' (oof1)"},
        {"ver1", Raw("ext@remote.org", Address("h", "local.org"), "Your email requires verification"),
         "ext@remote.org", Address("h", "local.org"), "", false,
         "Sender verification email not archived 'Your email requires verification' (ver1)"},
        {"skip1", Raw("ext@remote.org", Address("i", "local.org"), "skipme now"), "ext@remote.org",
         Address("i", "local.org"), "", false,
         "SMTP: Email 'skipme now' <skip1> didn't meet archiving restriction criteria, skipping"},
    };
    for (const Case& c : cases)
        flow.PutIn(c.id, c.raw, c.sender, {c.recipient}, c.systype);
    flow.Run();

    // Every message goes on through the pipeline.
    std::map<std::string, QueuedEmail> delivered = flow.Queue();
    for (const Case& c : cases)
        EXPECT_EQ(delivered.count(c.id), 1u) << c.id;
    for (const Case& c : cases) {
        if (!c.logged.empty())
            EXPECT_TRUE(archiver->Logged(c.logged)) << c.logged;
    }
    for (const std::string& line : archiver->Lines().lines)
        EXPECT_EQ(line.find("(out1)"), std::string::npos) << "nothing is logged of an outbound message: " << line;

    // The copies wait in Queue, marked with their archive bits, until the
    // store takes them.
    std::set<std::string> names;
    for (const auto& email : QueuedForStore()) {
        names.insert(email->GetName());
        EXPECT_STREQ(email->metaValues.Get("ArchiveBits"), "0") << email->GetName();
    }
    EXPECT_EQ(names, (std::set<std::string>{"in1", "int1"}));
    EXPECT_EQ(archiver->HandOver().Input().Files().GetCount(), 0);

    // The system's own alert passed the restrictions: the marker is written
    // all the same.
    std::ifstream marker(SharedOstrel::Get().Folder() + "archive/smtpproxy.stat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), std::istreambuf_iterator<char>()), "V1.0");
    EXPECT_NE(archiver->Smtp().firstSmtpArchive, 0);

    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Address("a", "local.org"), 1));
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Address("d", "other.local"), 1));
    for (const char* tag : {"b", "c", "e", "f", "g", "h", "i"})
        EXPECT_EQ(Found(Address(tag, tag[0] == 'b' || tag[0] == 'c' ? "remote.org" : "local.org")), 0) << tag;
    EXPECT_TRUE(QueuedForStore().empty()) << "the store took the files";
}

TEST_F(ArchiverSmtp, BlackholeTakesOnlyStoredCopiesOutOfTheFlow)
{
    Start("EnableSMTP=1\nEnableSMTPInbound=1\nEnableSMTPOutbound=0\nBlackholeSMTP=1\n");
    flow.PutIn("bh1", Raw("ext@remote.org", Address("a", "local.org"), "Kept only in the archive"), "ext@remote.org",
               {Address("a", "local.org")});
    flow.PutIn("bh2", Raw("me@local.org", Address("b", "remote.org"), "Not archived"), "me@local.org",
               {Address("b", "remote.org")});
    flow.Run();
    std::map<std::string, QueuedEmail> delivered = flow.Queue();
    EXPECT_EQ(delivered.count("bh1"), 0u);
    EXPECT_EQ(delivered.count("bh2"), 1u);
    EXPECT_TRUE(archiver->Logged("SMTP: Deleting archived email 'Kept only in the archive' (bh1)"));
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Address("a", "local.org"), 1));

    // A copy that cannot be stored (Input full) keeps the message in the
    // mail flow, waiting in In: it is neither lost nor taken out.
    archiver->SetRefusalRetryPeriod(std::chrono::milliseconds(100));
    archiver->HandOver().Input().Files().maxCount = 0;
    flow.PutIn("bh3", Raw("ext@remote.org", Address("c", "local.org"), "Input is full"), "ext@remote.org",
               {Address("c", "local.org")});
    RunPasses(200);
    EXPECT_EQ(flow.Queue().count("bh3"), 0u);
    EXPECT_EQ(flow.FileCount(CMailStores::kIn), 1u);
    EXPECT_TRUE(archiver->Logged("SMTP: Could not copy email 'Input is full' (bh3) into the archive input (it holds "
                                 "as many files as it may): it waits until the input takes it"));
    // Once its copy is stored, it leaves.
    archiver->HandOver().Input().Files().maxCount = -1;
    EXPECT_TRUE(RunUntil([&] { return flow.FileCount(CMailStores::kIn) == 0; }));
    EXPECT_EQ(flow.Queue().count("bh3"), 0u);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Address("c", "local.org"), 1));
}

TEST_F(ArchiverSmtp, CopiesWaitInQueueForOnePostWhileMailWaits)
{
    Start("EnableSMTP=1\n");
    // Each message's batch is flushed as it is stored, so that its copy
    // comes into Queue with it.
    flow.processor->releaseBatch = 1;
    const std::string recipient = Address("held", "local.org");
    for (int i = 1; i <= 4; ++i)
        flow.PutIn("held" + std::to_string(i), Raw("ext@remote.org", recipient, "Held " + std::to_string(i)),
                   "ext@remote.org", {recipient});
    flow.processor->BuildStates();
    // Steps the processor a state at a time, each step's release flush
    // waited for, until the archiver's Queue holds count copies.
    auto stepUntilQueued = [&](size_t count) {
        for (int step = 0; step < 2000 && QueuedForStore().size() < count; ++step) {
            flow.processor->Step();
            flow.processor->FinishRelease();
        }
        return QueuedForStore().size() == count;
    };

    // The copy goes from Input to Queue at once, but while mail waits in
    // the processor no add goes out for it; the main loop's idle work
    // sends it.
    ASSERT_TRUE(stepUntilQueued(1));
    EXPECT_EQ(archiver->HandOver().Input().Files().GetCount(), 0);
    EXPECT_EQ(archiver->PendingJobs(), 0);
    archiver->IdleWork(0);
    EXPECT_EQ(archiver->PendingFiles(), 1);

    // A copy held longer than the hold time goes with the next message's.
    ASSERT_TRUE(stepUntilQueued(2));
    EXPECT_EQ(archiver->PendingFiles(), 1);
    std::this_thread::sleep_for(CArchiverHandOver::kPostHold);
    ASSERT_TRUE(stepUntilQueued(3));
    EXPECT_EQ(archiver->PendingFiles(), 3);

    // The last message, with nothing left waiting, is posted at once; the
    // add not yet sent takes it.
    flow.Run();
    EXPECT_EQ(archiver->PendingJobs(), 1);
    EXPECT_EQ(archiver->PendingFiles(), 4);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 4)) << Found(recipient);
    EXPECT_TRUE(QueuedForStore().empty());
}

TEST_F(ArchiverSmtp, CopiesComeIntoPlaceWithTheBatchThatReleasesTheirMessages)
{
    Start("EnableSMTP=1\n");
    const std::string recipient = Address("batch", "local.org");
    for (int i = 0; i < 70; ++i)
        flow.PutIn("batch" + std::to_string(i), Raw("ext@remote.org", recipient, "Batched " + std::to_string(i)),
                   "ext@remote.org", {recipient});
    flow.processor->BuildStates();
    CProcessingSchedule schedule;
    auto visible = [](const std::string& folder) {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files += entry.path().filename().string()[0] != '.' ? 1 : 0;
        return files;
    };
    const std::string in = flow.Store(CMailStores::kIn).Files().Folder();
    for (int pass = 0; pass < 20000 && visible(in) > 60; ++pass) {
        schedule.StepProcessor(flow.processor.get());
        schedule.EndPass();
    }
    // Part way through the first batch: no copy is in place yet, and every
    // message taken so far still has its work file.
    EXPECT_TRUE(QueuedForStore().empty());
    EXPECT_EQ(archiver->HandOver().Input().Files().Scan(), kStorageOk);
    EXPECT_EQ(visible(archiver->HandOver().Input().Files().Folder()), 0u);
    EXPECT_GE(visible(flow.Store(CMailStores::kProcess).Files().Folder()), 10u);

    flow.Run();
    EXPECT_EQ(flow.Queue().size(), 70u);
    EXPECT_EQ(visible(flow.Store(CMailStores::kProcess).Files().Folder()), 0u);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 70)) << Found(recipient);
    EXPECT_EQ(visible(archiver->HandOver().Input().Files().Folder()), 0u);
}

TEST_F(ArchiverSmtp, SixHundredWaitingMessagesMoveAs512Then88)
{
    Start("EnableSMTP=1\n");
    const std::string recipient = Address("many", "local.org");
    for (int i = 0; i < 600; ++i)
        AddMessage(archiver->HandOver().Input(), "wait" + std::to_string(i), recipient, "Waiting " + std::to_string(i));
    EXPECT_EQ(archiver->HandOver().QueueInputForIndex(nullptr), 1);
    EXPECT_EQ(archiver->HandOver().Input().Files().GetCount(), 88);
    EXPECT_EQ(QueuedForStore().size(), 512u);
    EXPECT_TRUE(archiver->Logged("Added 512 to index queue"));
    EXPECT_EQ(archiver->HandOver().QueueInputForIndex(nullptr), 1);
    EXPECT_EQ(archiver->HandOver().Input().Files().GetCount(), 0);
    EXPECT_TRUE(archiver->Logged("Added 88 to index queue"));
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 600)) << Found(recipient);
}

TEST_F(ArchiverSmtp, ImportThreadPausesWithoutHoldingUpTheMainLoop)
{
    Start("EnableSMTP=1\n");
    const std::string recipient = Address("thread", "local.org");
    auto put = [&](const std::string& id) { AddMessage(archiver->HandOver().Input(), id, recipient, "From an import " + id); };
    put("imp1");
    put("imp2");
    archiver->HandOver().messagePause = 600000;

    // The import thread moves one message, then pauses with no lock held.
    CThread import("ImportTest");
    std::atomic<int> posted{-1};
    ASSERT_EQ(import.StartBody([&](std::stop_token) { posted = archiver->HandOver().QueueInputForIndex(&import); }), 1);
    ASSERT_TRUE(WaitUntil([&] { return QueuedForStore().size() == 1; }, 20000));

    // Meanwhile the main loop hands over what is left at once.
    put("imp3");
    EXPECT_EQ(archiver->HandOver().QueueInputForIndex(nullptr), 1);
    EXPECT_EQ(QueuedForStore().size(), 3u);
    EXPECT_EQ(archiver->PendingFiles(), 2);
    EXPECT_EQ(posted.load(), -1) << "the import thread is still in its pause";

    // Asked to stop, the import thread ends its pause; its post is left to
    // the main loop, which sends it at its next pass (joining the add that
    // waits for its turn).
    import.Stop();
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(archiver->PendingFiles(), 2);
    archiver->IdleWork(0);
    EXPECT_EQ(archiver->PendingFiles(), 3);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 3)) << Found(recipient);
}

TEST_F(ArchiverSmtp, FilesIntoInputAndTheErrorFolder)
{
    Start("EnableSMTP=1\n");
    const std::string source = flow.folder.Path("Input_given.twml");
    std::ofstream(source, std::ios::binary) << "first";
    const std::string input = SharedOstrel::Get().Folder() + "archive/input/Input_given.twml";
    auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A copy replaces an existing file (even a read-only one); the source stays.
    std::ofstream(input, std::ios::binary) << "older";
    std::filesystem::permissions(input, std::filesystem::perms::owner_read);
    EXPECT_EQ(archiver->HandOver().AddFileToInput(source.c_str(), true), 1);
    EXPECT_EQ(text(input), "first");
    EXPECT_TRUE(std::filesystem::exists(source));
    // A move takes the file away.
    std::ofstream(source, std::ios::binary) << "second";
    EXPECT_EQ(archiver->HandOver().AddFileToInput(source.c_str(), false), 1);
    EXPECT_EQ(text(input), "second");
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(archiver->HandOver().AddFileToInput(flow.folder.Path("missing.twml").c_str(), true), 0);
    EXPECT_EQ(archiver->HandOver().AddFileToInput("", true), 0);

    // A file the store refused goes to the error folder, made private.
    archiver->HandOver().MoveToErrorFolder(input.c_str());
    const std::string error = SharedOstrel::Get().Folder() + "archive/error/";
    EXPECT_EQ(text(error + "Input_given.twml"), "second");
    EXPECT_EQ(std::filesystem::status(error).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    archiver->HandOver().MoveToErrorFolder("");
}

TEST_F(ArchiverSmtp, QueueIsPostedAgainAtConfiguration)
{
    const std::string recipient = Address("left", "local.org");
    {
        // Files an earlier run moved to Queue and the store never took.
        CEmailStore left(nullptr, false);
        left.Open("Queue", (SharedOstrel::Get().Folder() + "archive/queue").c_str(), false, -1);
        for (int i = 0; i < 3; ++i)
            AddMessage(left, "left" + std::to_string(i), recipient, "Left over " + std::to_string(i));
    }
    Start("EnableSMTP=1\n");
    EXPECT_TRUE(archiver->Logged("Requeuing emails for index..."));
    EXPECT_TRUE(archiver->Logged("Requeuing complete"));
    EXPECT_EQ(archiver->PendingJobs(), 1);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 3)) << Found(recipient);

    // An empty Queue posts nothing and logs nothing.
    archiver->Lines().lines.clear();
    ASSERT_EQ(archiver->Configure(&flow.config, flow.descriptor.root, 0), 1);
    EXPECT_FALSE(archiver->Logged("Requeuing emails for index..."));
    EXPECT_EQ(archiver->PendingJobs(), 0);
}

TEST_F(ArchiverSmtp, MailLeftOutOnPurposeIsLoggedAtTheNormalLevel)
{
    Start("EnableSMTP=1\nEnableSMTPInbound=1\n");
    // Lines of Debug and Verbose no longer reach the log.
    archiver->Lines().SetLevel(kLogGeneral);
    struct Case {
        const char* id;
        const char* subject;
        const char* headers;
        const char* systype;
        const char* logged;  // nullptr: archived
    };
    const Case cases[] = {
        {"auto1", "Re: plans", "Auto-Submitted: auto-replied (vacation)\r\n", "",
         "Out of office email reply not archived 'Re: plans' (auto1)"},
        {"auto2", "Re: Ann is out of the office", "Precedence: bulk\r\n", "",
         "Out of office email reply not archived 'Re: Ann is out of the office' (auto2)"},
        {"auto3", "RE: Ann is out of the office", "X-Autoreply: yes\r\n", "",
         "Out of office email reply not archived 'RE: Ann is out of the office' (auto3)"},
        {"auto4", "Out of Office: back Monday", "", "",
         "Out of office email reply not archived 'Out of Office: back Monday' (auto4)"},
        // a person's answer on a mailing list that quotes the phrase
        {"human1", "Re: Ann is out of the office", "Precedence: list\r\nList-Id: <team.local.org>\r\n", "",
         nullptr},
        {"human2", "AW: Away from the office next week", "Auto-Submitted: no\r\n", "", nullptr},
        {"ndr1", "Undeliverable: plans", "", "", "Non delivery report not archived 'Undeliverable: plans' (ndr1)"},
        {"ver1", "Your email requires verification", "", "",
         "Sender verification email not archived 'Your email requires verification' (ver1)"},
        {"sys1", "Disk almost full", "", "alert", "System email (alert) not archived 'Disk almost full' (sys1)"},
        {"plain1", "Quarterly figures", "", "", nullptr},
    };
    int tag = 0;
    for (const Case& c : cases) {
        const std::string recipient = Address("s" + std::to_string(tag++), "local.org");
        flow.PutIn(c.id, Raw("ext@remote.org", recipient, c.subject, c.headers), "ext@remote.org", {recipient},
                   c.systype);
    }
    flow.Run();

    std::set<std::string> queued;
    for (const auto& email : QueuedForStore())
        queued.insert(email->GetName());
    for (const Case& c : cases) {
        EXPECT_EQ(queued.count(c.id), c.logged ? 0u : 1u) << c.id;
        if (c.logged)
            EXPECT_EQ(archiver->Lines().Count(c.logged), 1u) << c.logged;
    }
    for (const std::string& line : archiver->Lines().lines)
        EXPECT_EQ(line.find("(human"), std::string::npos) << line;
}

}  // namespace

TEST_F(ArchiverSmtp, AMessageGoesOnOnlyWithItsCopyInInputAndEveryCopyIsArchivedOnceTheFoldersTakeFilesAgain)
{
    Start("EnableSMTP=1\nEnableSMTPInbound=1\nEnableSMTPOutbound=0\n");
    archiver->SetRefusalRetryPeriod(std::chrono::milliseconds(100));
    struct Case {
        const char* tag;
        const char* folder;  // the archive folder on a small file system of its own
        bool readOnly;       // else full
        const char* reason;
        bool held;  // whether the message waits for its copy (else the copy waits in Input)
    };
    const Case cases[] = {
        {"inro", "archive/input", true, "its file system is read-only", true},
        {"infull", "archive/input", false, "its file system is full", true},
        {"qfull", "archive/queue", false, "its file system is full", false},
    };
    CStoreEmail inbound;
    inbound.SetSender("ext@remote.org");
    inbound.envelope.AddRecipient(Address("x", "local.org").c_str());
    CStoreEmail outbound;
    outbound.SetSender("me@local.org");
    outbound.envelope.AddRecipient(Address("y", "remote.org").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string folder = SharedOstrel::Get().Folder() + c.folder;
        CSmallFileSystem small(folder, 4);
        if (!small.Mounted())
            GTEST_SKIP() << "mounting a tmpfs needs root";
        ASSERT_TRUE(c.readOnly ? small.MakeReadOnly() : small.Fill(".filler"));
        const std::string recipient = Address(c.tag, "local.org");
        const std::string subject = std::string("Refused ") + c.tag;
        flow.PutIn(c.tag, Raw("ext@remote.org", recipient, subject), "ext@remote.org", {recipient});
        RunPasses(200);

        std::string status;
        for (const std::string& warning : archiver->StatusWarnings())
            status += warning + "\n";
        EXPECT_NE(status.find(c.reason), std::string::npos) << status;
        if (c.held) {
            EXPECT_EQ(flow.Queue().count(c.tag), 0u) << "nothing goes on before its copy is stored";
            EXPECT_EQ(flow.FileCount(CMailStores::kIn), 1u);
            EXPECT_TRUE(archiver->Logged("SMTP: Could not copy email '" + subject + "' (" + c.tag +
                                         ") into the archive input (" + c.reason +
                                         "): it waits until the input takes it"));
            // Mail the archiver would take is put off before its data; other
            // mail is not.
            EXPECT_FALSE(archiver->RefusesIntake(inbound).empty());
            EXPECT_TRUE(archiver->RefusesIntake(outbound).empty());
        } else {
            EXPECT_EQ(flow.Queue().count(c.tag), 1u);
            EXPECT_EQ(archiver->HandOver().Input().Files().Scan(), kStorageOk);
            EXPECT_EQ(archiver->HandOver().Input().Files().GetCount(), 1);
            EXPECT_TRUE(archiver->Logged(std::string("Could not move the copy of email ") + c.tag +
                                         " from the archive input into the archive queue (" + c.reason +
                                         "): it waits in the input and is moved again"));
            EXPECT_TRUE(archiver->RefusesIntake(inbound).empty());
        }

        // The folder takes files again: the message goes on and its copy is
        // archived, without a restart.
        ASSERT_TRUE(c.readOnly ? small.MakeWritable() : std::filesystem::remove(folder + "/.filler"));
        EXPECT_TRUE(RunUntil([&] {
            archiver->IdleWork(0);
            return flow.Queue().count(c.tag) == 1 && archiver->HandOver().Input().Files().Scan() == kStorageOk &&
                   archiver->HandOver().Input().Files().GetCount() == 0;
        }));
        EXPECT_EQ(flow.FileCount(CMailStores::kIn), 0u);
        EXPECT_TRUE(archiver->StatusWarnings().empty());
        EXPECT_TRUE(archiver->RefusesIntake(inbound).empty());
        flow.Store(CMailStores::kQueue).RemoveByName(c.tag);
        if (std::string(c.folder) == "archive/queue") {
            // The store opened the Queue folder before the small file system
            // covered it, and reads beneath what it opened: it is shown the
            // copy's place alone (the end-to-end tests see it archived).
            std::set<std::string> queued;
            for (const auto& email : QueuedForStore())
                queued.insert(email->GetName());
            EXPECT_EQ(queued.count(c.tag), 1u);
            EXPECT_GE(archiver->PendingFiles(), 1);
            continue;
        }
        ASSERT_TRUE(archiver->RunJobs());
        EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, 1)) << Found(recipient);
    }
}
