// The import sources with the real Archiver: archiver:radioexchange makes
// and replaces the built sources, and a maildir import killed (SIGKILL) at
// random moments and run again loses no message, while the repeats it
// hands over collapse in the archive store, where queries find the mail.
#include "archive/imports/archiver_import_host.h"
#include "archive/imports/hmail_import.h"
#include "archive/imports/imail_import.h"
#include "archive/imports/import_sources.h"
#include "archive/imports/maildir_import.h"
#include "archive/imports/mdaemon_import.h"
#include "archive/imports/tarnwick_import.h"
#include "tests/archive/archiver_fixture.h"
#include "tests/archive/import_host_fake.h"
#include "tests/support/storage/crash_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace {

// One Archiver is reconfigured again and again, so each step starts from the source the step
// before it built. Pointer identity tells a kept source from a replaced one, and the dynamic casts
// and Name() tell which kind was built.
TEST(ImportArchiver, RadioExchangeSwitchesBetweenBuiltSources)
{
    LoneArchiver lone;
    AddImportSources(lone.factory);
    std::filesystem::create_directories(lone.folder.Path("roots"));
    const std::string roots = lone.folder.Path("roots");
    ASSERT_TRUE(lone.Configure("RadioExchange=maildir\nMailDirFolders=" + roots + "\nMailDirNew=1\n"));
    auto* maildir = dynamic_cast<CMailDirImport*>(lone.archiver->ImportSource());
    ASSERT_NE(maildir, nullptr);
    EXPECT_EQ(maildir->Flags(), kSourceMailDirNew);
    // Leaving MailDirNew out must bring Flags() back to 0, so a kept source has its flags set
    // afresh instead of added to those of the last set-up.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=maildir\nMailDirFolders=" + roots + "\n"));
    EXPECT_EQ(lone.archiver->ImportSource(), maildir) << "the same kind keeps its source";
    EXPECT_EQ(maildir->Flags(), 0);
    struct Row {
        const char* lines;
        const char* name;
    } const kRows[] = {
        {"RadioExchange=mdaemon\nMDaemonFolders=", "MDaemonImport"},
        {"RadioExchange=imail\nIMailFolders=", "IMailImport"},
        {"RadioExchange=hmail\nHMailFolders=", "HMailImport"},
        {"RadioExchange=tarnwick\n", "TarnwickImport"},
        {"RadioExchange=maildir\nMailDirFolders=", "MailDirImport"},
    };
    for (const Row& row : kRows) {
        const std::string lines = row.lines;
        // A row ending in '=' still needs its folder, so the roots path and a newline are added;
        // the tarnwick row ends in a newline and is used as it stands.
        ASSERT_TRUE(lone.Reconfigure(lines + (lines.back() == '=' ? roots + "\n" : "")));
        ASSERT_NE(lone.archiver->ImportSource(), nullptr) << row.name;
        EXPECT_STREQ(lone.archiver->ImportSource()->Name(), row.name);
    }
    // The source is fetched anew because the first row replaced the one `maildir` pointed to. The
    // last row comes back to maildir, which shows that a kind can be built again after others.
    EXPECT_NE(dynamic_cast<CMailDirImport*>(lone.archiver->ImportSource()), nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(lone.folder.Path("data/tarnwickboxes/started.stat")));
    // No Exchange is installed here: the Exchange import refuses its set-up
    // and the Archiver gives it up, saying why.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=exchange\n"));
    // Reconfigure still returns true here: a source that fails its set-up leaves the Archiver
    // configured, with a null ImportSource().
    EXPECT_EQ(lone.archiver->ImportSource(), nullptr);
    EXPECT_TRUE(lone.archiver->Logged(
        "Error setting up Exchange archive source (Exchange not detected): Disabling archiving"));
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=none\n"));
    EXPECT_EQ(lone.archiver->ImportSource(), nullptr);
}

// A host whose moves into Input report each message to the parent.
class ReportingHost : public FakeImportHost {
public:
    ReportingHost(std::string working, const std::function<void(int64_t)>& report)
        : FakeImportHost(std::move(working)), tell(report)
    {
    }
    // The base class moves the file before the count is told, so a number that reaches the parent
    // stands for a move already made, and a kill inside tell() comes after that move. Calls are
    // counted whatever the base returned.
    int AddFileToInput(const char* path) override
    {
        const int moved = FakeImportHost::AddFileToInput(path);
        tell(++moves);
        return moved;
    }

private:
    std::function<void(int64_t)> tell;
    // Starts at 0 with each host, so the first move of every run is reported as 1.
    int64_t moves = 0;
};

// CMailDirImport takes ownership of its host, so it is given this thin forwarder while the
// ReportingHost stays with the caller. Every check answers 1, so neither a mailbox nor a message
// is turned away here.
class ReportingShare : public CImportHost {
public:
    explicit ReportingShare(ReportingHost& to) : host(to) {}
    int QueueInputForIndex(CThread* thread) override { return host.QueueInputForIndex(thread); }
    int IsArchiveStoreReady() override { return 1; }
    int CheckMailbox(const char* mailbox) override { return 1; }
    int CheckFolder(const char* folder) override { return 1; }
    int CheckMessage(CEmail& email) override { return 1; }
    int AddFileToInput(const char* path) override { return host.AddFileToInput(path); }
    std::string WorkingFolder() override { return host.WorkingFolder(); }
    void LogText(int type, int level, const std::string& text) override {}

private:
    // Not owned: the host must outlive the source that holds this share. runImport declares the
    // host first, so it is destroyed last.
    ReportingHost& host;
};

TEST(ImportArchiver, KilledImportsLoseNothingAndRepeatsCollapse)
{
    ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
    TempFolder folder;
    const std::string nonce = TestNonce();
    // The nonce makes the recipient unique to this run, so the count by recipient at the end sees
    // no other mail.
    const std::string recipient = "imp" + nonce + "@example.com";
    constexpr int kMessages = 60;
    const std::string root = folder.Path("roots");
    // Every third message goes to the .Sent folder, 20 of the 60, so the kills fall on a mailbox
    // with more than one folder.
    for (int i = 0; i < kMessages; ++i)
        folder.Write("roots/user/Maildir/" + std::string(i % 3 == 0 ? ".Sent/" : "") + "cur/" + std::to_string(i) +
                         ".host:2,S",
                     "Return-Path: <sender@example.org>\nDelivered-To: " + recipient + "\nMessage-ID: <k" +
                         std::to_string(i) + "x" + nonce + "@example.org>\nSubject: killed import " +
                         std::to_string(i) + "\n\nbody " + std::to_string(i) + "\n");
    const std::string working = folder.Path("work/");
    // Host and source are built anew on each call, as in a fresh process; only the files under the
    // working folder and the roots carry over from one run to the next.
    auto runImport = [&](const std::function<void(int64_t)>& report) {
        ReportingHost host(working, report);
        CMailDirImport source(std::make_unique<ReportingShare>(host));
        ArchiveSourceSetUp setUp;
        setUp.folders = {root};
        source.SetUp(setUp);
        source.SetSchedule(1, 1000, 0);
        source.SetUpMailboxList();
        int visited = 0;
        // One pass more than there are mailboxes: with a single mailbox on the list, two passes
        // run.
        for (size_t step = 0; step <= source.Mailboxes().size(); ++step)
            source.RunPass(visited);
    };
    for (int round = 0; round < 6; ++round) {
        // Killed a moment after the chosen move, or by itself three moves
        // past it, whichever comes first: however fast it runs, no round
        // gets to the end of what the rounds before it left.
        const int64_t chosen = 1 + round * 7;
        // The report goes out before the kill, so the parent hears of the last move too. In the
        // last round chosen is 1 + 5 * 7 = 36 and the child dies at move 39, short of the 60
        // messages even if it began again from the first.
        auto killedSoon = [&](const std::function<void(int64_t)>& report) {
            runImport([&](int64_t moved) {
                report(moved);
                if (moved >= chosen + 3)
                    raise(SIGKILL);
            });
        };
        const int64_t last = RunAndKill(killedSoon, chosen, round * 300);
        EXPECT_GE(last, 0) << "round " << round;
        // The state is written whole or not at all. The next start finds it
        // older than the interval, as a start two seconds later would.
        for (const auto& entry : std::filesystem::directory_iterator(working + "data/maildir")) {
            // Any other extension here, such as that of a half-written temporary file, fails the
            // test.
            EXPECT_EQ(entry.path().extension(), ".stat") << entry.path();
            std::filesystem::last_write_time(entry.path(),
                                             entry.last_write_time() - std::chrono::seconds(2));
        }
    }
    // The last run is not killed and works in the test process itself, finishing what the killed
    // rounds left.
    runImport([](int64_t) {});

    // The set holds each message once, while the vector keeps every file, so the difference in
    // size is the number of repeats.
    std::set<std::string> ids;
    std::vector<std::string> files;
    // The 'x' written after the number ends the capture: "<k12x..." gives "k12" even when the
    // nonce begins with a digit.
    static const std::regex id("Message-ID: <(k[0-9]+)x");
    for (const auto& entry : std::filesystem::directory_iterator(working + "archive/input")) {
        files.push_back(entry.path().string());
        const std::string text = TempFolder::ReadPath(entry.path().string());
        std::smatch match;
        if (std::regex_search(text, match, id))
            ids.insert(match[1]);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kMessages)) << "no message lost";
    // Without repeats the store half of the test would prove nothing about collapsing them.
    EXPECT_GT(files.size(), ids.size()) << "a killed pass hands its mailbox over again";

    // The whole Input, repeats and all, goes to the archive store.
    SharedOstrel::Get().ClearArchiveFolders();
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    std::unique_ptr<TestArchiver> archiver = StoreArchiver();
    archiver->OpenLog();
    CConfig config;
    // LoadText reports success as 0, Configure as 1.
    ASSERT_EQ(config.LoadText(("[Archiver]\n" + SharedOstrel::Get().ArchiverLines()).c_str()), 0);
    ASSERT_EQ(archiver->Configure(&config, descriptor.root, 0), 1);
    for (const std::string& file : files)
        ASSERT_EQ(archiver->HandOver().AddFileToInput(file.c_str(), false), 1);
    // Queues and indexes in turn until nothing is left to queue; the call after the loop runs any
    // jobs still waiting then.
    while (archiver->HandOver().QueueInputForIndex(nullptr))
        archiver->RunJobs();
    archiver->RunJobs();
    // The count wanted is 60, not files.size(), as repeats must be found as one message.
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + recipient, kMessages))
        << "found " << SharedOstrel::Get().Count("&rcpt=" + recipient) << " of " << files.size() << " files";
    // The store is shared with other tests, so the mail is cleared away again.
    SharedOstrel::Get().ClearArchiveFolders();
}

}  // namespace
