// The e-mail processor over real In, Process and Queue folders: messages
// run through the processes once each and reach the queue once, deferrals,
// messages left without recipients, messages held back by a process,
// submitting with a copy, the process order, the counters, recovery after
// the loop was killed, and the In folder's watch: arrivals taken without a
// rescan, none lost while the processor is busy, the listing period when
// the watch is lost.
#include "mailcore/pipeline/email_processor.h"

#include "core/config/config.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/in_hand_note.h"
#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "mailcore/app/stand_in_process.h"
#include "message/store_email.h"
#include "net/socket_set.h"
#include "storage/storage_result.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/mailcore/mail_store_folders.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/storage/background_renames.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Message flow, not power loss, is under test: a memory file system where
// there is one keeps the many synced renames fast.
std::filesystem::path FlowFolderBase()
{
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                           : std::filesystem::temp_directory_path();
}

std::unique_ptr<CStoreEmail> ProcessorTestEmail(const std::string& id, const char* recipient = "r@remote.org",
                                                const char* from = "ann@local.org")
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, "Message-ID: <" + id + "@x.org>\r\nFrom: <" + from + ">\r\nSubject: s " + id +
                          "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nbody\r\n");
    email->SetUID(id.c_str());
    email->SetContentWrite(1);
    email->SetSender(from);
    if (recipient)
        email->envelope.AddRecipient(recipient);
    return email;
}

// Counts its runs; may defer messages or drop their recipients.
class RecordingProcess : public CStandInProcess {
public:
    RecordingProcess(const char* name, const char* section, int32_t priority, std::vector<std::string>* trace)
        : CStandInProcess(name, section, priority), trace(trace)
    {
    }
    int ReadyForEmail(CEmail* email) override
    {
        ++readyCalls;
        if (defer.count(email->GetName()) == 0)
            return 1;
        if (changeDeferred)
            email->SetMeta("deferred", "yes");
        return 0;
    }
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        ++runs[email.GetName()];
        if (trace)
            trace->push_back(GetSectionName());
        if (dropRecipients)
            while (email.envelope.GetRecipientCount() > 0)
                email.envelope.RemoveRecipient(0);
    }
    std::vector<std::string>* trace;
    std::map<std::string, int> runs;
    std::set<std::string> defer;
    bool changeDeferred = false;
    bool dropRecipients = false;
    int readyCalls = 0;
};

class ProcessorLog : public CEmailProcessor {
public:
    using CEmailProcessor::CEmailProcessor;
    CLog* CreateLog() override { return new LinesLog("processor", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

class EmailProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        headers = std::make_unique<CEmailHeaderStore>(folder.Path("emailstore.db").c_str());
        stores = std::make_unique<CMailStores>(*headers);
        // The processor's log follows its section: Debug keeps every line.
        std::string text = "[EmailProcessor]\nLogLevel=Debug\n[SMTPServer]\nDomains=local.org, other.local\n"
                           "[Administrator]\nEmailAddressList=a@local.org, b@local.org\n" +
                           MailStoreFolderSettings(folder);
        ASSERT_EQ(config.LoadText(text.c_str()), 0);
        storeLog = std::make_unique<LinesLog>("stores", kLogDebug);
        stores->SetUpAll(config, descriptor.root, storeLog.get());
        processor = std::make_unique<ProcessorLog>(nullptr, processorClock);
        processor->OpenLog();
        processor->SetStores(&Store(CMailStores::kIn), &Store(CMailStores::kProcess), &Store(CMailStores::kQueue));
        processor->SetSubmitDestination(&Store(CMailStores::kQueue));
        ASSERT_EQ(processor->Configure(&config, descriptor.root, 0), 1);
    }

    CEmailStore& Store(CMailStores::Role role) { return stores->Get(role); }

    RecordingProcess* Add(const char* name, const char* section, int32_t priority)
    {
        auto process = std::make_unique<RecordingProcess>(name, section, priority, &trace);
        RecordingProcess* kept = process.get();
        std::unique_ptr<CEmailProcess> given = std::move(process);
        processor->AddProcess(given);
        EXPECT_EQ(given, nullptr);
        return kept;
    }

    void PutIn(const std::string& id, const char* recipient = "r@remote.org")
    {
        auto email = ProcessorTestEmail(id, recipient);
        ASSERT_EQ(Store(CMailStores::kIn).Add(email.get()), kStorageOk);
    }

    // The names of the messages in a store's folder.
    std::multiset<std::string> Names(CMailStores::Role role)
    {
        std::multiset<std::string> names;
        CEmailStore& store = Store(role);
        store.Files().Invalidate();
        for (auto email = store.GetFirst(); email; email = store.GetNext())
            names.insert(email->GetName());
        return names;
    }

    // Runs passes until the processor is idle in LOAD EMAIL with an empty
    // In store, or the bound is reached; then waits for the release flushes
    // under way (they end on the sync pool's threads while passes go on).
    void RunUntilIdle(int64_t maxPasses)
    {
        processor->BuildStates();
        CProcessingSchedule schedule;
        for (int64_t p = 0; p < maxPasses; ++p) {
            schedule.StepProcessor(processor.get());
            schedule.EndPass();
            if (p % 100 == 99 && processor->CFixedStateMachine::current == CEmailProcessor::kLoadEmail && !processor->GetCurrentEmail()) {
                Store(CMailStores::kIn).Files().Invalidate();
                if (!Store(CMailStores::kIn).GetFirst())
                    break;
                // Without a kernel watch on In (the inotify limits are the
                // user's, shared by every program) the processor lists it
                // once a second: tell it what waits, as the watch would.
                processor->SourceWatch().Remind();
            }
        }
        processor->FinishRelease();
    }

    // Runs the processing loop in a forked child, killed with SIGKILL after
    // minSteps passes and delayMicros more, unless it ends by itself first
    // (RunAndKill's answer).
    int64_t RunProcessorAndKill(int64_t minSteps, int32_t delayMicros)
    {
        return RunAndKill(
            [&](const std::function<void(int64_t)>& report) {
                processor->BuildStates();
                CProcessingSchedule schedule;
                for (int64_t p = 1;; ++p) {
                    schedule.StepProcessor(processor.get());
                    schedule.EndPass();
                    report(p);
                }
            },
            minSteps, delayMicros);
    }

    ClockSource processorClock = SystemSeconds;
    TempFolder folder{FlowFolderBase()};
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<CEmailHeaderStore> headers;
    std::unique_ptr<CMailStores> stores;
    std::unique_ptr<LinesLog> storeLog;
    std::unique_ptr<ProcessorLog> processor;
    std::vector<std::string> trace;
};

// The processor's clock for the watch tests, moved by hand: no rescan
// period passes unless a test says so.
time_t watchedInNow = 2000000;

time_t WatchedInClock()
{
    return watchedInNow;
}

// Runs a callback inside the first message's process run, as work that
// arrives while the processor is busy.
class BusyProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        if (during) {
            auto work = std::move(during);
            during = nullptr;
            work();
        }
        RecordingProcess::ProcessInPlace(workStore, email);
    }
    std::function<void()> during;
};

class EmailProcessorWatchTest : public EmailProcessorTest {
protected:
    EmailProcessorWatchTest()
    {
        watchedInNow = 2000000;
        processorClock = WatchedInClock;
    }

    // Runs passes, then waits for the release flushes they started.
    void RunPasses(int passes)
    {
        processor->BuildStates();
        for (int p = 0; p < passes; ++p) {
            schedule.StepProcessor(processor.get());
            schedule.EndPass();
        }
        processor->FinishRelease();
    }
    // Runs passes until the message reached the queue; false when it did not
    // within the bound.
    bool Queued(const std::string& id, int maxPasses = 200)
    {
        for (int p = 0; p < maxPasses; p += 5) {
            RunPasses(5);
            if (std::filesystem::exists(Store(CMailStores::kQueue).Files().GetPath(id.c_str(), false)))
                return true;
        }
        return false;
    }
    std::string InPath(const std::string& id) { return Store(CMailStores::kIn).Files().GetPath(id.c_str(), false); }
    // A message file made outside In (in the Process folder, which the
    // processor only reads what it moved there itself).
    std::string Outside(const std::string& id)
    {
        auto email = ProcessorTestEmail(id);
        EXPECT_EQ(Store(CMailStores::kProcess).Add(email.get()), kStorageOk);
        return Store(CMailStores::kProcess).Files().GetPath(id.c_str(), false);
    }
    // A file that appears in In unannounced: a hard link raises no arrival.
    void LinkIn(const std::string& id)
    {
        const std::string from = Outside(id);
        ASSERT_EQ(link(from.c_str(), InPath(id).c_str()), 0);
        ASSERT_EQ(unlink(from.c_str()), 0);
    }

    CProcessingSchedule schedule;
};

}  // namespace

TEST_F(EmailProcessorWatchTest, ArrivalsAreTakenAtOnceAndAnUnannouncedFileWaitsForTheRescan)
{
    RecordingProcess* router = Add("Router", "router", 5);
    RunPasses(20);
    EXPECT_TRUE(processor->Lines().Has("Watching " + Store(CMailStores::kIn).Files().Folder() + " for new messages"));

    // Nothing announced it and the clock stands: the folder is not listed again.
    LinkIn("linked");
    RunPasses(200);
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"linked"}));
    EXPECT_TRUE(router->runs.empty());

    struct Arrival {
        const char* id;
        std::function<void(const std::string&)> put;
    } arrivals[] = {
        {"stored", [&](const std::string& id) { PutIn(id); }},
        {"renamed", [&](const std::string& id) { std::filesystem::rename(Outside(id), InPath(id)); }},
        {"copied",
         [&](const std::string& id) {
             const std::string from = Outside(id);
             std::ofstream(InPath(id), std::ios::binary) << TempFolder::ReadPath(from);
             std::filesystem::remove(from);
         }},
    };
    for (const Arrival& arrival : arrivals) {
        arrival.put(arrival.id);
        EXPECT_TRUE(Queued(arrival.id)) << arrival.id;
    }
    // Arrivals are taken by the names the watch told, without a listing.
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"linked"}));
    EXPECT_EQ(router->runs.size(), 3u);

    // Unannounced, a file is taken by the slow rescan.
    LinkIn("late");
    RunPasses(100);
    EXPECT_EQ(router->runs.count("late"), 0u);
    watchedInNow += CFolderWatch::kRescanSeconds;
    EXPECT_TRUE(Queued("late"));
    EXPECT_TRUE(Queued("linked"));
    EXPECT_EQ(router->runs.size(), 5u);
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
}

// More events than the kernel queues while the loop is held up overflow the
// watch's queue: the names told are not whole, so the folder is listed,
// and messages whose arrival was lost with the overflow are taken as well.
TEST_F(EmailProcessorWatchTest, AnOverflowOfTheWatchsQueueHasTheFolderListed)
{
    RecordingProcess* router = Add("Router", "router", 5);
    RunPasses(20);
    const size_t limit = processor->SourceWatch().ArrivalLimit();
    if (limit > 200000)
        GTEST_SKIP() << "the kernel queues " << limit << " events an instance";
    std::multiset<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const std::string id = "lost" + std::to_string(i);
        LinkIn(id);
        expected.insert(id);
    }
    // Two temporaries written in turn (the kernel merges an event only with
    // the one queued last), then a message stored: its name is lost too.
    const std::string in = Store(CMailStores::kIn).Files().Folder();
    const std::string burst[] = {in + ".burst1", in + ".burst2"};
    for (size_t i = 0; i < limit + 8; ++i)
        close(open(burst[i % 2].c_str(), O_WRONLY | O_CREAT, 0600));
    PutIn("stored");
    expected.insert("stored");
    for (int p = 0; p < 1000 && Names(CMailStores::kQueue).size() < expected.size(); p += 20)
        RunPasses(20);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_EQ(router->runs.size(), expected.size());
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    for (const std::string& path : burst)
        std::filesystem::remove(path);
}

// A file renamed in before a listing begins, whose event is read only once
// the walk goes on (the loop drains the watch between steps), is both shown
// by the walk and named by the watch: it is processed once, and the name
// whose file the walk took is passed over.
TEST_F(EmailProcessorWatchTest, AFileShownByAWalkAndNamedDuringItIsProcessedOnce)
{
    RecordingProcess* router = Add("Router", "router", 5);
    CFolderWatch& watch = processor->SourceWatch();
    RunPasses(20);
    ASSERT_GE(watch.WaitHandle(), 0);
    std::multiset<std::string> expected{"both"};
    for (int i = 0; i < 8; ++i) {
        const std::string id = "silent" + std::to_string(i);
        LinkIn(id);
        expected.insert(id);
    }
    std::filesystem::rename(Outside("both"), InPath("both"));
    watchedInNow += CFolderWatch::kRescanSeconds;
    processor->BuildStates();
    for (int p = 0; p < 400 && Names(CMailStores::kQueue).size() < expected.size(); ++p) {
        schedule.StepProcessor(processor.get());
        schedule.EndPass();
        watch.OnHandleReady();
        if (p % 20 == 19)
            processor->FinishRelease();
    }
    processor->FinishRelease();
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_EQ(router->runs["both"], 1);
    EXPECT_EQ(router->runs.size(), expected.size());
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
}

TEST_F(EmailProcessorWatchTest, MessagesArrivingWhileAProcessRunsAreAllProcessedOnce)
{
    auto made = std::make_unique<BusyProcess>("Router", "router", 5, &trace);
    BusyProcess* busy = made.get();
    std::unique_ptr<CEmailProcess> given = std::move(made);
    processor->AddProcess(given);
    std::multiset<std::string> expected{"first"};
    // More arrivals than one read of the watch's queue holds, stored and
    // renamed in, while the first message is in the process.
    busy->during = [&] {
        for (int i = 0; i < 300; ++i) {
            const std::string id = "busy" + std::to_string(i);
            if (i % 3 == 0)
                std::filesystem::rename(Outside(id), InPath(id));
            else
                PutIn(id);
            expected.insert(id);
        }
    };
    PutIn("first");
    for (int p = 0; p < 20000 && Names(CMailStores::kQueue).size() < expected.size(); p += 500)
        RunPasses(500);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_EQ(busy->runs.size(), expected.size());
    for (const auto& [name, count] : busy->runs)
        ASSERT_EQ(count, 1) << name;
}

// At a start after an unclean end the message that was in hand goes first;
// the messages queued beside it follow at once, not at the next rescan.
TEST_F(EmailProcessorWatchTest, MessagesWaitingBesideTheOneTakenFirstFollowWithoutARescan)
{
    RecordingProcess* router = Add("Router", "router", 5);
    std::multiset<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "waiting" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    PutIn("inhand");
    expected.insert("inhand");
    processor->TakeFirst("inhand");
    // The clock stands: no rescan period passes.
    for (int p = 0; p < 2000 && Names(CMailStores::kQueue).size() < expected.size(); p += 100)
        RunPasses(100);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_EQ(router->runs.size(), expected.size());
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
}

// Files renamed in by another thread while the processor walks the folder
// and takes messages from it are each taken once, with the clock standing
// (no rescan): an arrival told while a walk goes on, which that walk need
// not show, has the folder listed again at the walk's end.
TEST_F(EmailProcessorWatchTest, FilesRenamedInWhileTheFolderIsWalkedAreAllTakenWithoutARescan)
{
    RecordingProcess* router = Add("Router", "router", 5);
    RunPasses(20);
    BackgroundRenames::Moves moves;
    std::multiset<std::string> expected;
    for (int i = 0; i < 150; ++i) {
        const std::string id = "moved" + std::to_string(i);
        moves.emplace_back(Outside(id), InPath(id));
        expected.insert(id);
    }
    BackgroundRenames mover(std::move(moves));
    while (!mover.Done())
        RunPasses(20);
    mover.Join();
    for (int p = 0; p < 8000 && Names(CMailStores::kQueue).size() < expected.size(); p += 100)
        RunPasses(100);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_EQ(router->runs.size(), expected.size());
    for (const auto& [name, count] : router->runs)
        ASSERT_EQ(count, 1) << name;
}

TEST_F(EmailProcessorWatchTest, ALostWatchIsLoggedAndTheFolderListedEverySecondUntilWatchedAgain)
{
    Add("Router", "router", 5);
    RunPasses(20);
    const std::string in = Store(CMailStores::kIn).Files().Folder();
    const std::string watching = "Watching " + in + " for new messages";
    ASSERT_TRUE(processor->Lines().Has(watching));

    // The folder is moved away and a new one made under its name.
    const std::string folderName = in.substr(0, in.size() - 1);
    std::filesystem::rename(folderName, folderName + ".old");
    std::filesystem::create_directory(folderName);
    RunPasses(20);
    EXPECT_TRUE(processor->Lines().Has("Cannot watch " + in +
                                       " for new messages (the folder was removed or moved): listing it every 1 s instead"));
    LinkIn("unwatched");
    RunPasses(100);
    EXPECT_EQ(Names(CMailStores::kIn).count("unwatched"), 1u);
    watchedInNow += CFolderWatch::kFallbackSeconds;
    EXPECT_TRUE(Queued("unwatched"));

    // The slow period later the new folder is watched: arrivals count again.
    watchedInNow += CFolderWatch::kRescanSeconds;
    RunPasses(20);
    EXPECT_EQ(std::count(processor->Lines().lines.begin(), processor->Lines().lines.end(), watching), 2);
    PutIn("watched");
    EXPECT_TRUE(Queued("watched"));
    std::filesystem::remove_all(folderName + ".old");
}

// One walk of the folder serves load after load: a message that waits, and
// is written back at the end of the folder each time it is looked at, holds
// up neither the others nor the walk's end, and is taken once it is ready.
TEST_F(EmailProcessorWatchTest, AWaitingMessageHoldsUpNoOtherAndIsTakenOnceReady)
{
    RecordingProcess* router = Add("Router", "router", 5);
    router->defer = {"waits"};
    router->changeDeferred = true;
    PutIn("waits");
    std::multiset<std::string> expected;
    for (int i = 0; i < 120; ++i) {
        const std::string id = "w" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    for (int p = 0; p < 5000 && Names(CMailStores::kQueue).size() < expected.size(); p += 250)
        RunPasses(250);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"waits"}));
    EXPECT_EQ(router->runs.count("waits"), 0u);
    auto written = Store(CMailStores::kIn).FindByName("waits");
    ASSERT_TRUE(written);
    EXPECT_STREQ(written->metaValues.Get("deferred"), "yes");

    router->defer.clear();
    EXPECT_TRUE(Queued("waits"));
    EXPECT_EQ(router->runs["waits"], 1);
}

TEST_F(EmailProcessorTest, AThousandMessagesRunEachProcessOnceAndReachTheQueueOnce)
{
    RecordingProcess* router = Add("Router", "router", 5);
    RecordingProcess* censor = Add("Censor", "censor", 2);
    std::multiset<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "m" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    RunUntilIdle(200000);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    EXPECT_EQ(router->runs.size(), 1000u);
    EXPECT_EQ(censor->runs.size(), 1000u);
    for (const auto& [name, count] : router->runs)
        ASSERT_EQ(count, 1) << name;
    auto stored = Store(CMailStores::kQueue).FindByName("m7");
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->metaValues.Get("processed"), "censor,router");
    for (size_t i = 0; i + 1 < trace.size(); i += 2)
        ASSERT_EQ(trace[i], "censor");
}

TEST_F(EmailProcessorTest, APassStopsAtTheFirstStepAfterWhichTheNetworkHasWork)
{
    // A pass steps the processor up to 12 times; once a socket of the
    // loop's set is ready (a client's command came in) the pass ends after
    // the step under way, so that the command is answered first and the
    // processor goes on in the next pass.
    RecordingProcess* router = Add("Router", "router", 5);
    for (int i = 0; i < 40; ++i)
        PutIn("m" + std::to_string(i));
    processor->BuildStates();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CSocketSet network;
    network.Watch(pair[0], 1, 0);
    EXPECT_EQ(network.Select(0), 0);
    CProcessingSchedule schedule;
    // Quiet network: one pass takes more than one message through.
    EXPECT_TRUE(schedule.StepProcessor(processor.get(), &network));
    schedule.EndPass();
    const size_t quiet = router->runs.size();
    EXPECT_GE(quiet, 2u);
    // A command waits: every pass is one step, and the processor still
    // moves on from pass to pass.
    ASSERT_EQ(write(pair[1], "QUIT\r\n", 6), 6);
    for (int pass = 0; pass < 24; ++pass) {
        const size_t before = router->runs.size();
        EXPECT_TRUE(schedule.StepProcessor(processor.get(), &network)) << pass;
        schedule.EndPass();
        EXPECT_LE(router->runs.size(), before + 1) << pass;
    }
    EXPECT_GT(router->runs.size(), quiet);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(EmailProcessorTest, SectionsNamedInProcessedAreSkippedWhenProcessedOrSubmitted)
{
    RecordingProcess* antivirus = Add("Antivirus", "antivirus", 1);
    RecordingProcess* router = Add("Router", "router", 2);
    antivirus->runOnSubmitted = 1;
    router->runOnSubmitted = 1;
    struct Case {
        const char* processed;
        int antivirusRuns;
        int routerRuns;
    } cases[] = {
        {"ROUTER,Antivirus", 0, 0}, {"antivirus,router", 0, 0}, {"antivirus", 0, 1},
        {"routers,xantivirus", 1, 1}, {"", 1, 1}, {"(router) 'antivirus'", 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "p" + std::to_string(n++);
        auto email = ProcessorTestEmail(id);
        email->SetMeta("processed", c.processed);
        ASSERT_EQ(Store(CMailStores::kIn).Add(email.get()), kStorageOk);
        RunUntilIdle(2000);
        EXPECT_EQ(antivirus->runs[id], c.antivirusRuns) << c.processed;
        EXPECT_EQ(router->runs[id], c.routerRuns) << c.processed;

        const std::string submitted = "s" + id;
        auto other = ProcessorTestEmail(submitted);
        other->SetMeta("processed", c.processed);
        ASSERT_EQ(Store(CMailStores::kProcess).Add(other.get()), kStorageOk);
        EXPECT_EQ(processor->SubmitAfterProcesses(&Store(CMailStores::kProcess), std::move(other), false), 1);
        EXPECT_EQ(antivirus->runs[submitted], c.antivirusRuns) << c.processed;
        EXPECT_EQ(router->runs[submitted], c.routerRuns) << c.processed;
    }
}

TEST_F(EmailProcessorTest, LoadNextLooksAtEachDeferredMessageOnce)
{
    RecordingProcess* waiting = Add("Router", "router", 5);
    for (const char* id : {"d1", "d2", "d3"})
        PutIn(id);
    waiting->defer = {"d1", "d2", "d3"};
    EXPECT_EQ(processor->LoadNext(), nullptr);
    EXPECT_EQ(waiting->readyCalls, 3);

    // Only the first of the walk waits: the next one is taken.
    auto first = Store(CMailStores::kIn).GetFirst();
    ASSERT_TRUE(first);
    waiting->defer = {first->GetName()};
    first.reset();
    auto taken = processor->LoadNext();
    ASSERT_TRUE(taken);
    EXPECT_EQ(waiting->defer.count(taken->GetName()), 0u);

    // A deferring process that changed the message has the change written.
    taken.reset();
    waiting->defer = {"d1", "d2", "d3"};
    waiting->changeDeferred = true;
    EXPECT_EQ(processor->LoadNext(), nullptr);
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"d1", "d2", "d3"}));
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    auto written = Store(CMailStores::kIn).FindByName("d2");
    ASSERT_TRUE(written);
    EXPECT_STREQ(written->metaValues.Get("deferred"), "yes");
}

TEST_F(EmailProcessorTest, AMessageLeftWithoutRecipientsIsDeletedAndCompleted)
{
    RecordingProcess* dropper = Add("Router", "router", 5);
    dropper->dropRecipients = true;
    PutIn("gone");
    RunUntilIdle(2000);
    EXPECT_TRUE(Names(CMailStores::kQueue).empty());
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    EXPECT_TRUE(processor->Lines().Has("Completed processing of email gone"));
}

TEST_F(EmailProcessorTest, SubmitWithCopyStoresASecondMessageAndKeepsTheFirstId)
{
    auto email = ProcessorTestEmail("orig");
    ASSERT_EQ(Store(CMailStores::kProcess).Add(email.get()), kStorageOk);
    const std::string ownPath = email->GetPath();
    EXPECT_EQ(processor->Submit(&Store(CMailStores::kProcess), *email, true), 1);
    EXPECT_STREQ(email->GetName(), "orig");
    // The message goes on from its own file, not from the copy's.
    EXPECT_EQ(email->GetPath(), ownPath);
    EXPECT_EQ(Names(CMailStores::kProcess), (std::multiset<std::string>{"orig"}));
    auto queued = Names(CMailStores::kQueue);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.begin()->rfind("orig_copy_", 0), 0u) << *queued.begin();

    // Without recipients: success, deleted without copy, left alone with it.
    auto empty = ProcessorTestEmail("empty", nullptr);
    ASSERT_EQ(Store(CMailStores::kProcess).Add(empty.get()), kStorageOk);
    EXPECT_EQ(processor->Submit(&Store(CMailStores::kProcess), *empty, true), 1);
    EXPECT_EQ(Names(CMailStores::kProcess).count("empty"), 1u);
    EXPECT_EQ(processor->Submit(&Store(CMailStores::kProcess), *empty, false), 1);
    EXPECT_EQ(Names(CMailStores::kProcess).count("empty"), 0u);
    EXPECT_EQ(Names(CMailStores::kQueue).size(), 1u);
}

TEST_F(EmailProcessorTest, ProcessesRunByPriorityAndEqualPrioritiesKeepTheirOrder)
{
    Add("Third", "third", 7);
    Add("First", "first", 1);
    Add("Second A", "seconda", 4);
    Add("Second B", "secondb", 4);
    processor->BuildStates();
    std::vector<std::string> order;
    for (const std::string& line : processor->Lines().lines)
        if (line.rfind("Process ", 0) == 0)
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"Process 0(1):First", "Process 1(4):Second A",
                                               "Process 2(4):Second B", "Process 3(7):Third"}));
    EXPECT_EQ(processor->GetProcess(0)->next, 4);
    EXPECT_EQ(processor->GetProcess(3)->next, CEmailProcessor::kStoreEmail);
    EXPECT_EQ(processor->GetProcess(3)->errorNext, CEmailProcessor::kLoadEmail);
}

TEST_F(EmailProcessorTest, PrimaryDomainAndLocalAddresses)
{
    struct Case {
        const char* domains;
        const char* primary;
        const char* expected;  // null: no primary domain
    } cases[] = {
        {"a.org, b.org", "b.org", "b.org"},
        {"a.org, b.org", "c.org", "a.org"},
        {"a.org b.org", "", "a.org"},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        CConfig own;
        std::string text = std::string("[SMTPServer]\nDomains=") + c.domains + "\nDomainPrimary=" + c.primary + "\n";
        ASSERT_EQ(own.LoadText(text.c_str()), 0);
        CEmailProcessor fresh;
        EXPECT_STREQ(fresh.GetPrimaryDomain(), "not specified");
        fresh.Configure(&own, descriptor.root, 0);
        if (c.expected)
            EXPECT_STREQ(fresh.GetPrimaryDomain(), c.expected) << c.domains << " / " << c.primary;
        else
            EXPECT_EQ(fresh.GetPrimaryDomain(), nullptr);
    }
    EXPECT_EQ(processor->IsLocalAddress("Ann <ann@LOCAL.org>"), 1);
    EXPECT_EQ(processor->IsLocalAddress("bob@remote.org"), 0);
    ASSERT_EQ(processor->GetAdminAddresses()->count, 2);
    EXPECT_STREQ(processor->GetAdminAddresses()->items[1], "b@local.org");
}

TEST_F(EmailProcessorTest, MessagesAreCountedByDirection)
{
    CStatistics statistics;
    processor->SetStatistics(&statistics);
    processor->RegisterCounters();
    Add("Router", "router", 5);
    auto inbound = ProcessorTestEmail("in1", "me@local.org", "x@remote.org");
    auto outbound = ProcessorTestEmail("out1", "x@remote.org", "me@local.org");
    auto internal = ProcessorTestEmail("int1", "you@other.local", "me@local.org");
    for (auto* email : {inbound.get(), outbound.get(), internal.get()})
        ASSERT_EQ(Store(CMailStores::kIn).Add(email), kStorageOk);
    RunUntilIdle(5000);
    auto value = [&](const char* name) { return statistics.Find(name) ? statistics.Find(name)->Get() : -1; };
    EXPECT_EQ(value("EmailProcessed"), 3);
    EXPECT_EQ(value("EmailIn"), 1);
    EXPECT_EQ(value("EmailOut"), 1);
    EXPECT_EQ(value("EmailInternal"), 1);
    EXPECT_EQ(value("EmailRelay"), 0);
}

TEST_F(EmailProcessorTest, StoresAreSetUpWithTheirLogLines)
{
    EXPECT_TRUE(storeLog->Has("Incoming mail directory: " + folder.Path("Incoming")));
    EXPECT_TRUE(storeLog->Has("Mail error directory: " + folder.Path("Error")));
    EXPECT_TRUE(Store(CMailStores::kError).Mirrors());
    EXPECT_TRUE(Store(CMailStores::kSent).Mirrors());
    EXPECT_FALSE(Store(CMailStores::kQueue).Mirrors());

    CConfig broken;
    const std::string blocked = folder.Write("blocked", "a file, not a folder") + "/in";
    ASSERT_EQ(broken.LoadText(("[Directories]\nIncomingMail=" + blocked + "\n").c_str()), 0);
    CMailStores other(*headers);
    LinesLog log("other", kLogDebug);
    other.SetUp(CMailStores::kIn, broken, descriptor.root, &log);
    EXPECT_TRUE(log.Has("Incoming mail directory not found and cannot be created: " + blocked));
}

// Records, for each message, whether the processor offered its release
// batch while this process ran.
class BatchAskingProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        offered[email.GetName()] = owner->ReleaseBatch() != nullptr;
        RecordingProcess::ProcessInPlace(workStore, email);
    }
    std::map<std::string, bool> offered;
};

TEST_F(EmailProcessorTest, OnlyTheLastProcessJoinsTheReleaseBatchAndWorkFilesGoWithItsFlush)
{
    auto add = [&](const char* name, const char* section, int32_t priority) {
        auto process = std::make_unique<BatchAskingProcess>(name, section, priority, &trace);
        BatchAskingProcess* kept = process.get();
        std::unique_ptr<CEmailProcess> given = std::move(process);
        processor->AddProcess(given);
        return kept;
    };
    // A later process may still take the message out of the flow: only the
    // last one is offered the batch, and nobody outside a process run.
    BatchAskingProcess* first = add("First", "first", 1);
    BatchAskingProcess* last = add("Last", "last", 9);
    EXPECT_EQ(processor->ReleaseBatch(), nullptr);
    for (int i = 0; i < 100; ++i)
        PutIn("b" + std::to_string(i));
    processor->BuildStates();
    CProcessingSchedule schedule;
    // Files in a store's folder, temporary ones apart.
    auto count = [&](CMailStores::Role role, bool temporary) {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Store(role).Files().Folder()))
            files += (entry.path().filename().string()[0] == '.') == temporary ? 1 : 0;
        return files;
    };
    // Part way through, with mail still waiting, the stored messages keep
    // their work files, and wait in the Queue under temporary names, until
    // the batch is flushed.
    for (int pass = 0; pass < 100000 && count(CMailStores::kIn, false) > 80; ++pass) {
        schedule.StepProcessor(processor.get());
        schedule.EndPass();
    }
    EXPECT_TRUE(Names(CMailStores::kQueue).empty());
    EXPECT_GE(count(CMailStores::kQueue, true), 19u);
    EXPECT_GE(Names(CMailStores::kProcess).size(), 20u);
    RunUntilIdle(100000);

    EXPECT_EQ(Names(CMailStores::kQueue).size(), 100u);
    EXPECT_EQ(count(CMailStores::kQueue, true), 0u);
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    ASSERT_EQ(first->offered.size(), 100u);
    ASSERT_EQ(last->offered.size(), 100u);
    for (const auto& [name, offered] : first->offered)
        EXPECT_FALSE(offered) << name;
    for (const auto& [name, offered] : last->offered)
        EXPECT_TRUE(offered) << name;
}

// Leaves after-flush work for each message in the release batch: told, it
// notes whether the message was in its place in the Queue by then.
class AfterFlushProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        if (CReleaseBatch* batch = owner->ReleaseBatch()) {
            const std::string name = email.GetName();
            const std::string queued = queue->Files().GetPath(name.c_str(), false);
            batch->AfterFlush([this, name, queued](bool flushed) {
                inPlaceWhenTold[name] = flushed && std::filesystem::exists(queued);
            });
        }
        RecordingProcess::ProcessInPlace(workStore, email);
    }
    CEmailStore* queue = nullptr;
    std::map<std::string, bool> inPlaceWhenTold;
};

TEST_F(EmailProcessorTest, TheLoopsStepsAloneFinishEveryReleaseFlushAndTellItsWorkOnceItsMessagesAreInPlace)
{
    auto made = std::make_unique<AfterFlushProcess>("Last", "last", 9, &trace);
    AfterFlushProcess* last = made.get();
    last->queue = &Store(CMailStores::kQueue);
    std::unique_ptr<CEmailProcess> given = std::move(made);
    processor->AddProcess(given);
    processor->BuildStates();
    std::multiset<std::string> expected;
    CProcessingSchedule schedule;
    // Messages arrive a few at a time while flushes are under way, as from
    // SMTP sessions: the processor's steps never wait for a flush, and the
    // flushes end on the sync pool's threads meanwhile.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 5; ++i) {
            const std::string id = "f" + std::to_string(round) + "_" + std::to_string(i);
            PutIn(id);
            expected.insert(id);
        }
        for (int pass = 0; pass < 200; ++pass) {
            schedule.StepProcessor(processor.get());
            schedule.EndPass();
        }
    }
    const bool whole = WaitUntil(
        [&] {
            for (int pass = 0; pass < 50; ++pass) {
                schedule.StepProcessor(processor.get());
                schedule.EndPass();
            }
            return last->inPlaceWhenTold.size() == expected.size() && !processor->ReleaseEnded() &&
                   Names(CMailStores::kQueue) == expected;
        },
        120000);
    EXPECT_TRUE(whole);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    ASSERT_EQ(last->inPlaceWhenTold.size(), expected.size());
    for (const auto& [name, inPlace] : last->inPlaceWhenTold)
        EXPECT_TRUE(inPlace) << name;
    processor->FinishRelease();
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
}

// Makes a copy of each message in another store with the release batch, as
// the archiver does: the copy comes into place with the message's own move.
class CopyingProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        if (CReleaseBatch* batch = owner->ReleaseBatch()) {
            auto copy = ProcessorTestEmail(email.GetName());
            EXPECT_EQ(copies->AddCommittingLater(copy.get(), *batch), kStorageOk);
        }
        RecordingProcess::ProcessInPlace(workStore, email);
    }
    CEmailStore* copies = nullptr;
};

TEST_F(EmailProcessorTest, ACopyThatCannotComeIntoPlaceKeepsItsOwnWorkFileAloneAndTheRestGo)
{
    auto made = std::make_unique<CopyingProcess>("Copying", "copying", 9, &trace);
    made->copies = &Store(CMailStores::kRetrain);
    std::unique_ptr<CEmailProcess> given = std::move(made);
    processor->AddProcess(given);
    // A folder stands where one message's Queue file and another's copy go:
    // their renames fail in the flush that all four share.
    for (const char* id : {"c1", "queue-blocked", "copy-blocked", "c4"})
        PutIn(id);
    std::filesystem::create_directories(Store(CMailStores::kQueue).Files().GetPath("queue-blocked", false) + "/x");
    std::filesystem::create_directories(Store(CMailStores::kRetrain).Files().GetPath("copy-blocked", false) + "/x");
    RunUntilIdle(100000);

    // The work files whose copies all went are gone, never to be processed
    // and relayed again after a restart; the two others wait for it.
    EXPECT_EQ(Names(CMailStores::kProcess), (std::multiset<std::string>{"copy-blocked", "queue-blocked"}));
    for (const char* id : {"c1", "c4"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(Store(CMailStores::kQueue).Files().GetPath(id, false))) << id;
        EXPECT_TRUE(std::filesystem::is_regular_file(Store(CMailStores::kRetrain).Files().GetPath(id, false))) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(Store(CMailStores::kQueue).Files().GetPath("copy-blocked", false)));
    EXPECT_TRUE(processor->Lines().Has("Could not sync processed messages into place, or delete their work files: "
                                       "those stay until the next start"));
}

// A process whose work is in place alone: it never takes a message out of
// the flow.
class InPlaceProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    bool MayTakeMessage() const override { return false; }
};

TEST_F(EmailProcessorTest, LaterProcessesThatCannotTakeTheMessageLeaveTheBatchOffered)
{
    auto asking = std::make_unique<BatchAskingProcess>("Asking", "asking", 1, &trace);
    BatchAskingProcess* first = asking.get();
    std::unique_ptr<CEmailProcess> given = std::move(asking);
    processor->AddProcess(given);
    std::unique_ptr<CEmailProcess> inPlace = std::make_unique<InPlaceProcess>("InPlace", "inplace", 5, &trace);
    processor->AddProcess(inPlace);
    // One that could take the message, switched off.
    RecordingProcess* off = Add("Off", "censor", 7);
    auto mainSwitch = [&](const char* on) {
        CConfig own;
        ASSERT_EQ(own.LoadText((std::string("[Censor]\nMainSwitch=") + on + "\n").c_str()), 0);
        off->ConfigureWithMainSwitch(&own, descriptor.root);
    };
    mainSwitch("0");
    ASSERT_FALSE(off->IsEnabled());
    for (int i = 0; i < 10; ++i)
        PutIn("k" + std::to_string(i));
    RunUntilIdle(100000);

    EXPECT_EQ(Names(CMailStores::kQueue).size(), 10u);
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    ASSERT_EQ(first->offered.size(), 10u);
    for (const auto& [name, offered] : first->offered)
        EXPECT_TRUE(offered) << name;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "inplace"), 10);

    // Switched on, it may take the message: the batch is no longer offered.
    mainSwitch("1");
    ASSERT_TRUE(off->IsEnabled());
    first->offered.clear();
    PutIn("late");
    RunUntilIdle(100000);
    ASSERT_EQ(first->offered.count("late"), 1u);
    EXPECT_FALSE(first->offered["late"]);
    EXPECT_EQ(Names(CMailStores::kQueue).count("late"), 1u);
}

TEST_F(EmailProcessorTest, OnlyAMessageInHandAtTwoUncleanEndsInARowIsKeptAside)
{
    const std::string work = Store(CMailStores::kProcess).Files().Folder();
    auto put = [&](CMailStores::Role role, const char* id) {
        auto email = ProcessorTestEmail(id);
        ASSERT_EQ(Store(role).Add(email.get()), kStorageOk);
    };
    // What the processor and the relay do as they take a message in hand.
    CInHandNote note;
    auto takeIntoProcess = [&](const char* id) {
        ASSERT_TRUE(note.Note(work, id));
        auto email = Store(CMailStores::kIn).FindByName(id);
        ASSERT_TRUE(email) << id;
        ASSERT_EQ(Store(CMailStores::kIn).Move(email.get(), Store(CMailStores::kProcess), false), kStorageOk);
    };
    auto takeIntoOut = [&](const char* id) {
        auto email = Store(CMailStores::kQueue).FindByName(id);
        ASSERT_TRUE(email) << id;
        ASSERT_EQ(Store(CMailStores::kQueue).Move(email.get(), Store(CMailStores::kOut), false), kStorageOk);
    };
    for (const char* id : {"i1", "p1", "p2", "p3"})
        put(CMailStores::kIn, id);
    for (const char* id : {"q1", "o1", "o2", "o3"})
        put(CMailStores::kQueue, id);
    put(CMailStores::kRecv, "r1");

    // The first unclean end: every message is processed again, the one the
    // processor had in hand first; waiting ones are never touched.
    takeIntoProcess("p1");
    for (const char* id : {"o1", "o2"})
        takeIntoOut(id);
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "p1");
    EXPECT_TRUE(Names(CMailStores::kError).empty());
    EXPECT_TRUE(Names(CMailStores::kOut).empty());
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"q1", "o1", "o2", "o3"}));
    EXPECT_TRUE(storeLog->Has("Email <p1> was in hand at an unclean end: processing it again"));
    // The note is taken: a second look finds nothing in hand.
    EXPECT_EQ(CInHandNote::TakeNoted(work), "");
    stores->Requeue(storeLog.get());
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"i1", "p1", "p2", "p3"}));
    EXPECT_TRUE(Names(CMailStores::kRecv).empty());

    // The second: o1 was in hand again and goes to Error; the processor
    // had done with p1 and held p2, o3 was in hand at this end only, and o2
    // was delivered in between.
    takeIntoProcess("p1");
    takeIntoProcess("p2");
    for (const char* id : {"o1", "o3"})
        takeIntoOut(id);
    {
        auto delivered = Store(CMailStores::kQueue).FindByName("o2");
        ASSERT_TRUE(delivered);
        Store(CMailStores::kQueue).Delete(delivered.get());
    }
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "p2");
    EXPECT_EQ(Names(CMailStores::kError), (std::multiset<std::string>{"o1"}));
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"q1", "o3"}));
    stores->Requeue(storeLog.get());

    // The third: p2 in hand again goes to Error; o3, not in hand at this
    // end, counts none.
    takeIntoProcess("p2");
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "");
    EXPECT_EQ(Names(CMailStores::kError), (std::multiset<std::string>{"o1", "p2"}));
    auto failed = Store(CMailStores::kError).FindByName("p2");
    ASSERT_TRUE(failed);
    EXPECT_STREQ(failed->metaValues.Get("error"), "This email may have caused an unrecoverable error in the application");
    EXPECT_TRUE(storeLog->Has("Email <p2> was in hand at 2 unclean ends in a row: put into the Error store"));
    stores->Requeue(storeLog.get());

    // In hand at the fourth end, after a clean one at the fifth.
    takeIntoOut("o3");
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "");
    stores->ForgetUncleanEnds();
    takeIntoOut("o3");
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "");
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"q1", "o3"}));
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"i1", "p1", "p3"}));
    EXPECT_EQ(Names(CMailStores::kError), (std::multiset<std::string>{"o1", "p2"}));
}

TEST_F(EmailProcessorTest, AnUncleanEndDeletesTheStoresInterruptedWrites)
{
    auto email = ProcessorTestEmail("kept");
    ASSERT_EQ(Store(CMailStores::kQueue).Add(email.get()), kStorageOk);
    std::vector<std::string> interrupted;
    for (CMailStores::Role role : {CMailStores::kIn, CMailStores::kProcess, CMailStores::kQueue, CMailStores::kOut,
                                   CMailStores::kSent, CMailStores::kError}) {
        CDocumentFileStore& files = Store(role).Files();
        interrupted.push_back(files.Folder() + "." + files.Prefix() + "_cut.twml.3.tmp");
        std::ofstream(interrupted.back()) << "TWKML100EMAIL   LLLL";
    }
    stores->Cleanse(storeLog.get());
    for (const std::string& path : interrupted)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"kept"}));
}

TEST_F(EmailProcessorTest, AnUncleanEndsFailedMoveLeavesTheOutStoreAsItWas)
{
    for (const char* id : {"o1", "o2"})
        ASSERT_EQ(Store(CMailStores::kOut).Add(ProcessorTestEmail(id).get()), kStorageOk);
    // A file where the Queue store's folder was: no move into it succeeds.
    const std::filesystem::path queue = std::filesystem::path(Store(CMailStores::kQueue).Files().Folder()).parent_path();
    std::filesystem::remove_all(queue);
    std::ofstream(queue) << "not a folder";
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "");
    EXPECT_TRUE(storeLog->Has("An email in the 'Out' store is corrupt and has caused an exception"));
    EXPECT_EQ(Names(CMailStores::kOut), (std::multiset<std::string>{"o1", "o2"}));
    EXPECT_TRUE(Names(CMailStores::kError).empty());

    // With the folder back, the next start queues both again.
    std::filesystem::remove(queue);
    std::filesystem::create_directory(queue);
    EXPECT_EQ(stores->Cleanse(storeLog.get()), "");
    EXPECT_TRUE(Names(CMailStores::kOut).empty());
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"o1", "o2"}));
}

TEST_F(EmailProcessorTest, KilledWhileProcessingNoMessageIsLostOrQueuedTwice)
{
    Add("Router", "router", 5);
    std::multiset<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        const std::string id = "k" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    for (int32_t delay : {0, 3000, 20000}) {
        const int64_t last = RunProcessorAndKill(20, delay);
        ASSERT_GT(last, 0);
        // The next start: what was half-way goes back to In.
        stores->Requeue(storeLog.get());
        processor = std::make_unique<ProcessorLog>();
        processor->OpenLog();
        processor->SetStores(&Store(CMailStores::kIn), &Store(CMailStores::kProcess), &Store(CMailStores::kQueue));
        processor->Configure(&config, descriptor.root, 0);
        Add("Router", "router", 5);
    }
    RunUntilIdle(100000);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
}

// Ends the program it runs in, as a fault would, on the message named poison.
class PoisonedProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override
    {
        if (std::string(email.GetName()) == "poison")
            raise(SIGKILL);
        RecordingProcess::ProcessInPlace(workStore, email);
    }
};

TEST_F(EmailProcessorTest, AMessageThatEndsTheProgramIsTriedFirstThenKeptAside)
{
    auto poisoned = std::make_unique<PoisonedProcess>("Poisoned", "poisoned", 5, nullptr);
    std::unique_ptr<CEmailProcess> given = std::move(poisoned);
    processor->AddProcess(given);
    // Every message goes into place as it is done.
    processor->releaseBatch = 1;
    std::multiset<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "m" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    PutIn("poison");
    // Until the poisoned message ends it.
    auto run = [&] { return RunProcessorAndKill(int64_t{1} << 40, 0); };
    // Each start after an unclean end, as the application makes it.
    auto restart = [&] {
        const std::string first = stores->Cleanse(storeLog.get());
        stores->Requeue(storeLog.get());
        processor->TakeFirst(first);
        return first;
    };

    ASSERT_GE(run(), 0);
    EXPECT_EQ(restart(), "poison");
    EXPECT_TRUE(Names(CMailStores::kError).empty());
    // Mail that came while the program was down waits beside it.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "late" + std::to_string(i);
        PutIn(id);
        expected.insert(id);
    }
    const std::multiset<std::string> queued = Names(CMailStores::kQueue);

    // Taken first again, it ends the program before any other message moves.
    ASSERT_GE(run(), 0);
    EXPECT_EQ(restart(), "");
    EXPECT_EQ(Names(CMailStores::kQueue), queued);
    EXPECT_EQ(Names(CMailStores::kError), (std::multiset<std::string>{"poison"}));

    // The rest flows; idle, the processor holds nothing in hand.
    RunUntilIdle(100000);
    EXPECT_EQ(Names(CMailStores::kQueue), expected);
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    EXPECT_EQ(CInHandNote::TakeNoted(Store(CMailStores::kProcess).Files().Folder()), "");
}

namespace {

// Holds back every message it is given while holding is set, as a process
// does whose store refuses what it must write, and defers the messages it
// held until holding is cleared.
class HoldingProcess : public RecordingProcess {
public:
    using RecordingProcess::RecordingProcess;
    int ReadyForEmail(CEmail* email) override
    {
        const char* heldBy = email->metaValues.Get(kMetaHeldBy);
        return holding && heldBy && std::string(heldBy) == GetSectionName() ? 0 : 1;
    }
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override
    {
        ProcessInPlace(workStore, *email);
        if (holding && owner)
            owner->HoldBack();
        return email;
    }
    bool holding = true;
};

}  // namespace

TEST_F(EmailProcessorTest, AHeldBackMessageWaitsInInAndGoesOnWithTheLaterProcessesOnceReleased)
{
    CStatistics statistics;
    processor->SetStatistics(&statistics);
    processor->RegisterCounters();
    RecordingProcess* before = Add("Censor", "censor", 1);
    auto made = std::make_unique<HoldingProcess>("Archiver", "archiver", 5, &trace);
    HoldingProcess* holder = made.get();
    std::unique_ptr<CEmailProcess> given = std::move(made);
    processor->AddProcess(given);
    RecordingProcess* after = Add("Router", "router", 9);
    before->runOnSubmitted = 0;
    holder->runOnSubmitted = 1;
    after->runOnSubmitted = 1;
    PutIn("h1");
    PutIn("h2");
    // A submitted message meets the processes that run on submitted mail.
    auto submitted = ProcessorTestEmail("h3");
    ASSERT_EQ(Store(CMailStores::kProcess).Add(submitted.get()), kStorageOk);
    EXPECT_EQ(processor->SubmitAfterProcesses(&Store(CMailStores::kProcess), std::move(submitted), false), 1);

    // While held, nothing reaches the queue: the messages wait in In, marked
    // by the process that held them, which alone runs on them again.
    RunUntilIdle(600);
    EXPECT_TRUE(Names(CMailStores::kQueue).empty());
    EXPECT_TRUE(Names(CMailStores::kProcess).empty());
    EXPECT_EQ(Names(CMailStores::kIn), (std::multiset<std::string>{"h1", "h2", "h3"}));
    for (const char* id : {"h1", "h2", "h3"}) {
        auto waiting = Store(CMailStores::kIn).FindByName(id);
        ASSERT_TRUE(waiting) << id;
        EXPECT_STREQ(waiting->metaValues.Get(kMetaHeldBy), "archiver") << id;
        EXPECT_STREQ(waiting->metaValues.Get("processed"), "censor") << id;
        EXPECT_EQ(holder->runs[id], 1) << id;
        EXPECT_EQ(after->runs[id], 0) << id;
    }
    EXPECT_TRUE(processor->Lines().Has("Email h1 held back by Archiver: it waits to be processed again"));

    holder->holding = false;
    RunUntilIdle(5000);
    EXPECT_EQ(Names(CMailStores::kQueue), (std::multiset<std::string>{"h1", "h2", "h3"}));
    EXPECT_TRUE(Names(CMailStores::kIn).empty());
    for (const char* id : {"h1", "h2", "h3"}) {
        auto queued = Store(CMailStores::kQueue).FindByName(id);
        ASSERT_TRUE(queued) << id;
        const char* heldBy = queued->metaValues.Get(kMetaHeldBy);
        EXPECT_TRUE(!heldBy || !*heldBy) << id;
        EXPECT_STREQ(queued->metaValues.Get("processed"), "censor,archiver,router") << id;
        EXPECT_EQ(before->runs[id], std::string(id) == "h3" ? 0 : 1) << id;
        EXPECT_EQ(holder->runs[id], 2) << id;
        EXPECT_EQ(after->runs[id], 1) << id;
    }
    // Each message taken from In counts once, however often it was loaded.
    EXPECT_EQ(statistics.Find("EmailProcessed")->Get(), 2);
}
