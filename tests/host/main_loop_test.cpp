// The main loop under a driven clock and a recorded sleep: the tick's
// periods, the back-off of a pass whose ready sockets nobody consumes (and
// none for sockets that the administration server or an HTTP server
// consume), the handles of waiters served in the pass that finds them
// ready, the idle work, the bind retries and the end of a requested stop.
#include "net/file_cache_user.h"
#include "net/http_file_cache_updater.h"
#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/multiplexed_server.h"
#include "net/multiplexer.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "net/wake_event.h"
#include "host/admin_server.h"
#include "host/bind_retry_list.h"
#include "host/loop_waiter.h"
#include "host/main_loop.h"
#include "host/service_app.h"
#include "host/service_host.h"
#include "core/logs/log.h"
#include "platform/sleep_ms.h"
#include "platform/thread.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/socket.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

time_t fakeNow = 0;
int clockStep = 0;  // seconds the clock moves on every reading
std::vector<int32_t> sleeps;

time_t FakeClock()
{
    time_t now = fakeNow;
    fakeNow += clockStep;
    return now;
}

void RecordSleep(int32_t ms)
{
    sleeps.push_back(ms);
}

class CFakeAdminServer : public CAdminServer {
public:
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int StartListening() override { return 1; }
    int IsListening() override { return 1; }
    const char* GetErrorText() override { return ""; }
    const char* GetHost() override { return ""; }
    void AddSockets(CSocketSet* set) override
    {
        if (readable >= 0)
            set->AddRead(readable, 1);
    }
    int PollConnections(CSocketSet* set) override
    {
        ++polls;
        char byte;
        if (readable >= 0 && set->IsReadable(readable) && read(readable, &byte, 1) == 1)
            return 1;
        if (app && polls == stopAfterPolls)
            app->GetServiceHost().Stop("test");
        if (busyPolls < 0 || (askWhileListening && stoppedAtPoll < 0))
            return 1;
        if (busyPolls > 0) {
            --busyPolls;
            return 1;
        }
        return 0;
    }
    void StopListeningAtFault() override {}
    void Stop() override { stoppedAtPoll = polls; }

    int polls = 0;
    int readable = -1;  // a handle whose bytes the server reads one a poll
    int busyPolls = 0;  // polls that still do work; -1 for ever
    CServiceApp* app = nullptr;
    int stopAfterPolls = 0;  // the poll that requests a stop
    // A client asks again and again while the port listens.
    bool askWhileListening = false;
    int stoppedAtPoll = -1;  // the polls made when the port closed; -1 open
};

CAdminServer* MakeFakeAdmin(int, CServiceApp*)
{
    return new CFakeAdminServer;
}

// Records the hooks the tick and the idle work call.
class CLoopApp : public CServiceApp {
public:
    explicit CLoopApp(int adminPort) : CServiceApp(adminPort, "Maker", "", "Quarn", "", "1.0", nullptr)
    {
        GetMainLoop().SetClock(FakeClock);
        GetMainLoop().SetSleeper(RecordSleep);
    }
    int HasPendingConfig() override { return configPending; }
    int Reconfigure() override
    {
        events.push_back("reconfigure");
        configPending = 0;
        return 1;
    }
    int CheckConfigFile() override
    {
        events.push_back("check");
        return 0;
    }
    void PeriodicWork(int idle) override { events.push_back("periodic " + std::to_string(idle)); }
    CFakeAdminServer* Admin() { return static_cast<CFakeAdminServer*>(GetAdminServer()); }

    int configPending = 0;
    std::vector<std::string> events;
};

class CIdleComponent : public CServiceAppComponent {
public:
    CIdleComponent(std::vector<std::string>& events, int uses) : CServiceAppComponent("Idle", "idle"), events(events), uses(uses) {}
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int IdleWork(int idle) override
    {
        events.push_back("component " + std::to_string(idle));
        return uses;
    }
    std::vector<std::string>& events;
    int uses;
};

// Keeps the file-cache updater the application hands it.
class CCachedFileOwner : public CServiceAppComponent, public CFileCacheUser {
public:
    CCachedFileOwner() : CServiceAppComponent("Owner", "owner") {}
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    CFileCacheUser* FileCacheUser() override { return this; }
    void SetFileCacheUpdater(CHTTPFileCacheUpdater* given) override { updater = given; }
    CHTTPFileCacheUpdater* updater = nullptr;
};

// A multiplexer whose socket is always readable and which never reads it.
class CStuckMultiplexer : public CMultiplexer {
public:
    CStuckMultiplexer() : CMultiplexer("stuck", 0)
    {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    }
    ~CStuckMultiplexer() override
    {
        close(fds[0]);
        close(fds[1]);
    }
    void PrepareSelect(CSocketSet* set) override { set->AddRead(fds[0], 1); }
    int fds[2];
};

// A server whose plain port never binds.
class CRefusedServer : public CMultiplexedServer {
public:
    CRefusedServer() : CMultiplexedServer("Refused", 0, 0) { plain.port = 2525; }
    int StartListening(int* plainResult, int* sslResult, CXSZList**, const char*) override
    {
        tries.push_back(fakeNow);
        *plainResult = succeed ? kListenOk : kListenBindFailed;
        *sslResult = kListenOk;
        return *plainResult;
    }
    std::vector<time_t> tries;
    int succeed = 0;
};

class CCaptureLog : public CLog {
public:
    CCaptureLog() : CLog("capture", 0, 0, 0) {}
    void Write(int type, int level, const char* text) override
    {
        lines.push_back(std::to_string(type) + "/" + std::to_string(level) + " " + text);
    }
    void Flush(int) override { ++flushes; }
    std::vector<std::string> lines;
    int flushes = 0;
};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNow = 100000;
        clockStep = 0;
        sleeps.clear();
        previousFactory = SetAdminServerFactory(MakeFakeAdmin);
    }
    void TearDown() override { SetAdminServerFactory(previousFactory); }
    AdminServerFactory previousFactory = nullptr;
};

TEST_F(MainLoopTest, TickPollsAdminEverySecondTickAndAppliesConfigEveryTenth)
{
    CLoopApp app(5000);
    ASSERT_NE(app.Admin(), nullptr);
    app.GetMainLoop().SetLastConfigCheck(fakeNow);
    std::vector<int> reconfiguredAt;
    for (int call = 0; call < 30; ++call) {
        app.configPending = 1;
        size_t before = app.events.size();
        app.GetMainLoop().Tick();
        if (app.events.size() > before)
            reconfiguredAt.push_back(call);
    }
    EXPECT_EQ(app.Admin()->polls, 15);
    EXPECT_EQ(reconfiguredAt, (std::vector<int>{0, 10, 20}));
}

// The application builds its file-cache updater and hands it to every
// component, so they can register their files; with nothing replaced the
// tick finds no refresh.
TEST_F(MainLoopTest, ComponentsAreGivenTheApplicationsFileCacheUpdater)
{
    CLoopApp app(5000);
    auto* owner = new CCachedFileOwner;
    app.AddComponent(owner);
    ASSERT_NE(owner->updater, nullptr);
    EXPECT_EQ(owner->updater->FileCount(), 0);
    EXPECT_EQ(app.FileCacheRefreshed(), 0);
}

TEST_F(MainLoopTest, ConfigFileIsExaminedAtMostEvery120Seconds)
{
    CLoopApp app(0);
    app.GetMainLoop().SetLastConfigCheck(fakeNow);
    std::vector<time_t> checkedAt;
    // A full tick every 10 calls, 30 seconds apart.
    for (int call = 0; call < 200; ++call) {
        if (call % 10 == 0)
            fakeNow += 30;
        size_t before = app.events.size();
        app.GetMainLoop().Tick();
        if (app.events.size() > before && app.events.back() == "check")
            checkedAt.push_back(fakeNow);
    }
    ASSERT_GE(checkedAt.size(), 2u);
    EXPECT_EQ(checkedAt[0], 100000 + 150);
    for (size_t i = 1; i < checkedAt.size(); ++i)
        EXPECT_EQ(checkedAt[i] - checkedAt[i - 1], 150);
}

TEST_F(MainLoopTest, BackoffGrowsWhileReadySocketsAreNotConsumed)
{
    CLoopApp app(0);
    CStuckMultiplexer stuck;
    app.GetMainLoop().AddMultiplexer(&stuck);
    for (int pass = 0; pass < 130; ++pass)
        app.GetMainLoop().PollNetwork(0);
    ASSERT_EQ(sleeps.size(), 130u);
    EXPECT_EQ(sleeps[0], 5);
    EXPECT_EQ(sleeps[1], 9);
    EXPECT_EQ(sleeps[2], 13);
    EXPECT_EQ(sleeps[124], 501);
    EXPECT_EQ(sleeps[125], 501);
    EXPECT_EQ(sleeps[129], 501);
    EXPECT_EQ(app.GetMainLoop().GetIdlePasses(), 0);

    // A quiet pass sets the delay back.
    stuck.enabled = 0;
    sleeps.clear();
    app.GetMainLoop().PollNetwork(0);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    EXPECT_EQ(sleeps, (std::vector<int32_t>{5, 5}));
}

TEST_F(MainLoopTest, AReadyAdministrationSocketIsServedInItsPassWithoutASleep)
{
    CLoopApp app(5000);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    app.Admin()->readable = fds[0];
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        app.GetMainLoop().PollNetwork(0);
        char left;
        EXPECT_EQ(read(fds[0], &left, 1), -1) << "round " << round << " left its byte";
    }
    EXPECT_TRUE(sleeps.empty()) << sleeps.size() << " sleeps, the first " << sleeps[0];
    EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    close(fds[0]);
    close(fds[1]);
}

// Waits on one of its two pipes; takes every byte of it when served.
class CPipeWaiter : public CLoopWaiter {
public:
    CPipeWaiter()
    {
        for (int* pair : {first, second})
            EXPECT_EQ(pipe2(pair, O_NONBLOCK), 0);
        handle = first[0];
    }
    ~CPipeWaiter() override
    {
        for (int* pair : {first, second}) {
            close(pair[0]);
            close(pair[1]);
        }
    }
    int WaitHandle() override { return handle; }
    int OnHandleReady() override
    {
        ++served;
        char bytes[16];
        while (read(handle, bytes, sizeof bytes) > 0) {
        }
        return makesWork;
    }
    int first[2];
    int second[2];
    int handle = -1;
    int makesWork = 1;
    int served = 0;
};

TEST_F(MainLoopTest, AReadyWaiterIsServedInItsPassAndItsWorkKeepsTheNextWaitShort)
{
    CLoopApp app(0);
    CPipeWaiter waiter;
    app.GetMainLoop().AddWaiter(&waiter);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
        // Ready at once: no wait for the second the pass could wait.
        app.GetMainLoop().PollNetwork(0);
        EXPECT_EQ(waiter.served, round);
        EXPECT_TRUE(sleeps.empty()) << round;
        // Its work was work of the pass: the next one does not wait, nor sleep.
        app.GetMainLoop().PollNetwork(0);
        EXPECT_EQ(waiter.served, round);
        EXPECT_TRUE(sleeps.empty()) << round;
        EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    }
    app.GetMainLoop().RemoveWaiter(&waiter);
}

// A waiter whose handle held nothing worth work (a folder watch seeing only
// temporary files, say) has still taken what the handle held: the pass
// neither sleeps nor backs off, and the next one waits as a quiet pass does.
// A socket that stays ready beside it still backs the loop off.
TEST_F(MainLoopTest, AWaiterServedWithoutWorkLeavesNothingToBackOffFrom)
{
    CLoopApp app(0);
    CPipeWaiter waiter;
    waiter.makesWork = 0;
    app.GetMainLoop().AddWaiter(&waiter);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
        app.GetMainLoop().PollNetwork(0);
        EXPECT_EQ(waiter.served, round);
        EXPECT_TRUE(sleeps.empty()) << "round " << round << " slept " << sleeps[0] << " ms";
        EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    }

    CStuckMultiplexer stuck;
    app.GetMainLoop().AddMultiplexer(&stuck);
    ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 4);
    EXPECT_EQ(sleeps, (std::vector<int32_t>{5})) << "the stuck socket was left unconsumed";
    app.GetMainLoop().ClearMultiplexers();
    app.GetMainLoop().RemoveWaiter(&waiter);
}

// A wake of the loop's set whose work an earlier pass took already (a send
// source that turned ready on another thread and went out before the wait)
// ends the wait with nothing to do: the set drained it, so the pass neither
// sleeps nor backs off. A socket that stays ready beside it still backs the
// loop off.
TEST_F(MainLoopTest, AWakeWhoseWorkWasTakenLeavesNothingToBackOffFrom)
{
    CLoopApp app(0);
    const std::shared_ptr<CWakeEvent> wake = app.GetMainLoop().GetSocketSet()->WakeEvent();
    ASSERT_GE(wake->Handle(), 0);
    for (int round = 1; round <= 3; ++round) {
        wake->Signal();
        app.GetMainLoop().PollNetwork(0);
        EXPECT_TRUE(sleeps.empty()) << "round " << round << " slept " << sleeps[0] << " ms";
        EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    }

    CStuckMultiplexer stuck;
    app.GetMainLoop().AddMultiplexer(&stuck);
    wake->Signal();
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(sleeps, (std::vector<int32_t>{5})) << "the stuck socket was left unconsumed";
    app.GetMainLoop().ClearMultiplexers();
}

// The waiter that brings a multiplexer's work through a handle is waited on
// while the multiplexer is polled: served in the pass that finds its handle
// ready, once although added twice, and no longer once the polled list is
// emptied.
TEST_F(MainLoopTest, AMultiplexersWaiterIsWaitedOnWhilePolled)
{
    CLoopApp app(0);
    CMultiplexer multiplexer("waiting", 0);
    CPipeWaiter waiter;
    app.GetMainLoop().AddMultiplexer(&multiplexer, &waiter);
    app.GetMainLoop().AddMultiplexer(&multiplexer, &waiter);
    ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 1);
    EXPECT_TRUE(sleeps.empty());

    app.GetMainLoop().ClearMultiplexers();
    app.GetMainLoop().PollNetwork(0);
    ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 1) << "served after the list was emptied";
}

// A busy pass (its caller's work moved) may rest on its wait: the rest ends
// when a waiter's handle turns readable, however long it could last, and a
// rest that finds nothing never adds a sleep of its own.
TEST_F(MainLoopTest, ABusyPassRestsOnItsWaitWhichEndsOnWork)
{
    CLoopApp app(0);
    CPipeWaiter waiter;
    app.GetMainLoop().AddWaiter(&waiter);
    app.GetMainLoop().PollNetwork(1, 1);
    EXPECT_EQ(waiter.served, 0);
    EXPECT_EQ(app.GetMainLoop().GetIdlePasses(), 1);
    EXPECT_TRUE(sleeps.empty()) << "a rest that found nothing slept " << sleeps[0] << " ms more";

    CThread writer("Writer");
    ASSERT_EQ(writer.StartBody([&waiter](std::stop_token) {
        SleepMs(50);
        EXPECT_EQ(write(waiter.first[1], "x", 1), 1);
    }), 1);
    app.GetMainLoop().PollNetwork(1, 600000);
    writer.Join();
    EXPECT_EQ(waiter.served, 1) << "the rest ended before the waiter had work";
    EXPECT_EQ(app.GetMainLoop().GetIdlePasses(), 0);
    EXPECT_TRUE(sleeps.empty());
    app.GetMainLoop().RemoveWaiter(&waiter);
}

// A stuck multiplexer keeps every wait short, so that what a waiter is not
// served shows without a wait of its own.
TEST_F(MainLoopTest, AWaiterIsWaitedOnByItsCurrentHandleUntilRemoved)
{
    CLoopApp app(0);
    CStuckMultiplexer stuck;
    app.GetMainLoop().AddMultiplexer(&stuck);
    CPipeWaiter waiter;
    app.GetMainLoop().AddWaiter(&waiter);
    ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 1);

    // A new handle replaces the old one in the wait.
    waiter.handle = waiter.second[0];
    ASSERT_EQ(write(waiter.first[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 1);
    ASSERT_EQ(write(waiter.second[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 2);

    // No handle, then removed: not served.
    waiter.handle = -1;
    ASSERT_EQ(write(waiter.second[1], "x", 1), 1);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 2);
    waiter.handle = waiter.second[0];
    app.GetMainLoop().RemoveWaiter(&waiter);
    app.GetMainLoop().PollNetwork(0);
    EXPECT_EQ(waiter.served, 2);
}

// An HTTP server that answers every request with a short text.
class CAnswerServer : public CHTTPServer {
public:
    CAnswerServer() : CHTTPServer("answer", 4, 0) { SetHost("127.0.0.1"); }
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out, int*) override
    {
        WriteHTTPHeader(out->text, 200, "", 2, 0, "text/plain", 1, 0, nullptr, 1, 0);
        out->text.Append(2, "ok");
        return 200;
    }
    int Active() const
    {
        int active = 0;
        for (int32_t i = 0; i < connections.count; ++i)
            active += connections.GetAt(i)->IsActive();
        return active;
    }
};

TEST_F(MainLoopTest, APeerThatClosesBeforeItsRequestIsDroppedWithoutASleep)
{
    CLoopApp app(0);
    CAnswerServer server;
    int port = FreeLoopbackPort();
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    app.GetMainLoop().AddMultiplexer(&server);
    const std::string cases[] = {"", "GET / HTTP/1.1\r\nHost: x"};
    for (const std::string& sent : cases) {
        int client = ConnectLoopbackRaw(port);
        ASSERT_GE(client, 0);
        if (!sent.empty()) {
            ASSERT_EQ(send(client, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
        }
        close(client);
        sleeps.clear();
        bool accepted = false;
        for (int pass = 0; pass < 20 && !(accepted && server.Active() == 0); ++pass) {
            app.GetMainLoop().PollNetwork(0);
            accepted = accepted || server.Active() > 0 || server.connections.GetAt(0)->rates.totalReceived > 0;
        }
        EXPECT_EQ(server.Active(), 0) << "sent \"" << sent << "\"";
        for (int32_t ms : sleeps)
            EXPECT_EQ(ms, 5) << "a pass backed off after \"" << sent << "\"";
        EXPECT_EQ(app.GetMainLoop().GetBackoffDelay(), 1);
    }
    app.GetMainLoop().ClearMultiplexers();
}

TEST_F(MainLoopTest, QuietPassesOfferIdleTimeToComponentsAfterTheFifth)
{
    struct Case {
        int componentUses;
        std::vector<std::string> lastFive;
    };
    const Case cases[] = {
        {1, {"component 6", "component 7", "component 8", "component 9", "component 10"}},
        {0,
         {"component 6", "periodic 6", "component 7", "periodic 7", "component 8", "periodic 8", "component 9",
          "periodic 9", "component 10", "periodic 10"}},
    };
    for (const Case& c : cases) {
        CLoopApp app(0);
        app.AddComponent(new CIdleComponent(app.events, c.componentUses));
        for (int pass = 0; pass < 10; ++pass)
            app.GetMainLoop().PollNetwork(0);
        ASSERT_EQ(app.GetMainLoop().GetIdlePasses(), 10);
        std::vector<std::string> firstFive(app.events.begin(), app.events.begin() + 5);
        EXPECT_EQ(firstFive, (std::vector<std::string>{"periodic 1", "periodic 2", "periodic 3", "periodic 4",
                                                       "periodic 5"}));
        std::vector<std::string> rest(app.events.begin() + 5, app.events.end());
        EXPECT_EQ(rest, c.lastFive);
    }
}

// Traffic that leaves fewer than six quiet passes in a row (a request every
// few seconds, or a socket always ready) still leaves the components their
// idle pass once a second, each round counted as one more quiet pass past
// the threshold, busy and quiet seconds alike once traffic came (a quiet
// pass may wait a second: five of them would hold due idle work for five
// seconds after each request); quiet passes before any traffic keep their
// own count.
TEST_F(MainLoopTest, IdleWorkRunsEverySecondWhateverTheTraffic)
{
    struct Case {
        const char* traffic;
        const char* seconds;  // one letter a second: 'b' busy (a socket ready every pass), 'q' quiet
        std::vector<std::string> offers;
    };
    const Case cases[] = {
        {"always busy", "bbbbb", {"component 6", "component 7", "component 8", "component 9", "component 10"}},
        {"a request every third second",
         "qqbqqbqqb",
         {"periodic 1", "periodic 2", "component 6", "component 7", "component 8", "component 9", "component 10",
          "component 11", "component 12"}},
        // Quiet long enough to offer by itself: the rounds count afresh.
        {"busy after a quiet spell",
         "bqqqqqqbb",
         {"component 6", "component 7", "component 8", "component 9", "component 10", "component 11", "component 6",
          "component 6", "component 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traffic);
        CLoopApp app(0);
        app.AddComponent(new CIdleComponent(app.events, 1));
        CStuckMultiplexer stuck;
        app.GetMainLoop().AddMultiplexer(&stuck);
        for (const char* second = c.seconds; *second; ++second) {
            ++fakeNow;
            stuck.enabled = *second == 'b';
            // A quiet second is one quiet pass (its wait would take the
            // second; here it waits not at all), a busy one many passes.
            for (int pass = 0; pass < (stuck.enabled ? 20 : 1); ++pass)
                app.GetMainLoop().PollNetwork(1);
        }
        EXPECT_EQ(app.events, c.offers);
        app.GetMainLoop().ClearMultiplexers();
    }
}

// A component whose log is a file, on the test's clock.
class CFileLogComponent : public CServiceAppComponent {
public:
    CFileLogComponent(std::string path, int32_t flushPeriod)
        : CServiceAppComponent("Filed", "filed"), path(std::move(path)), flushPeriod(flushPeriod)
    {
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    CLog* CreateLog() override
    {
        auto* log = new CLog(path.c_str(), 1, 1, 1);
        log->SetClock(FakeClock);
        log->SetFlushPeriod(flushPeriod);
        return log;
    }
    std::string path;
    int32_t flushPeriod;
};

// A line that no later line follows (a quiet service) reaches its file once
// its flush period has passed, by the loop's timer: with the default period
// the next second, with a protocol log's ten seconds the eleventh.
TEST_F(MainLoopTest, ALoggedLineReachesItsFileOnceItsFlushPeriodPassedThoughNoLineFollows)
{
    const struct {
        int32_t flushPeriod;
        int writtenAfter;  // seconds
    } cases[] = {{0, 1}, {10, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flushPeriod);
        TempFolder folder;
        CLoopApp app(0);
        auto* component = new CFileLogComponent(folder.Path("filed"), c.flushPeriod);
        app.AddComponent(component);
        app.GetMainLoop().Tick();
        component->GetLog()->Write(kLogMessage, kLogGeneral, "a quiet line");
        int writtenAfter = -1;
        for (int second = 0; second <= 20 && writtenAfter < 0; ++second) {
            for (int pass = 0; pass < 10; ++pass)
                app.GetMainLoop().Tick();
            if (folder.Read("filed.log").find("a quiet line") != std::string::npos)
                writtenAfter = second;
            ++fakeNow;
        }
        EXPECT_EQ(writtenAfter, c.writtenAfter);
    }
}

TEST_F(MainLoopTest, FailedBindIsRetriedAtGrowingIntervals)
{
    CLoopApp app(0);
    CRefusedServer server;
    time_t start = fakeNow;
    CBindRetryList& retries = app.GetBindRetryList();
    retries.SetLastRetry(start);
    EXPECT_EQ(app.StartListeningServer(&server), 0);
    ASSERT_EQ(retries.GetCount(), 1);
    server.tries.clear();
    // One idle pass a second for ten minutes.
    for (int second = 1; second <= 200; ++second) {
        fakeNow = start + second;
        if (second == 150)
            server.succeed = 1;
        app.IdleWork(1);
    }
    // Retried after more than 30 seconds, then more than 35, 40, ...
    EXPECT_EQ(server.tries, (std::vector<time_t>{start + 31, start + 67, start + 108, start + 154}));
    EXPECT_EQ(retries.GetCount(), 0);
    EXPECT_EQ(retries.GetInterval(), 45);
}

// A server waiting for its port is stopped (its component switched off):
// the retry starts no listener for it, even once the port is free; a start
// failed twice waits in the list once.
TEST_F(MainLoopTest, AStoppedServerIsNotRetried)
{
    CLoopApp app(0);
    CRefusedServer server;
    CBindRetryList& retries = app.GetBindRetryList();
    retries.SetLastRetry(fakeNow);
    EXPECT_EQ(app.StartListeningServer(&server), 0);
    EXPECT_EQ(app.StartListeningServer(&server), 0);
    EXPECT_EQ(retries.GetCount(), 1);
    server.Stop();
    server.tries.clear();
    server.succeed = 1;
    fakeNow += 60;
    app.IdleWork(1);
    EXPECT_TRUE(server.tries.empty());
    EXPECT_EQ(retries.GetCount(), 0);
}

TEST_F(MainLoopTest, ServerWithoutPortsStartsWithoutBinding)
{
    CLoopApp app(0);
    CRefusedServer server;
    server.plain.port = 0;
    EXPECT_EQ(app.StartListeningServer(&server), 1);
    EXPECT_TRUE(server.tries.empty());
    EXPECT_EQ(app.GetBindRetryList().GetCount(), 0);
}

TEST_F(MainLoopTest, StopFinishesAdminWorkButNotForEver)
{
    struct Case {
        int busyPolls;
        int expectedPolls;
    };
    // A client that keeps the administration server busy is cut off after
    // the drain time (the clock moves a second per reading).
    const Case cases[] = {{3, 4}, {-1, 10}};
    for (const Case& c : cases) {
        CLoopApp app(5000);
        app.GetServiceHost().Stop("test");
        app.Admin()->busyPolls = c.busyPolls;
        clockStep = 1;
        EXPECT_EQ(app.GetMainLoop().RunStep(), 0);
        EXPECT_EQ(app.Admin()->polls, c.expectedPolls);
        clockStep = 0;
    }
}

// A client that waits for the end by asking the status again and again
// (the command line's stop) does not keep the drain busy: the port closes
// before the first poll, and the poll after it finds nothing to do.
TEST_F(MainLoopTest, StopClosesTheAdminPortBeforeFinishingItsWork)
{
    CLoopApp app(5000);
    app.GetServiceHost().Stop("test");
    app.Admin()->askWhileListening = true;
    clockStep = 1;
    EXPECT_EQ(app.GetMainLoop().RunStep(), 0);
    EXPECT_EQ(app.Admin()->stoppedAtPoll, 0);
    EXPECT_EQ(app.Admin()->polls, 1);
    clockStep = 0;
}

TEST_F(MainLoopTest, PausedLoopKeepsServingTheAdminServerUntilStopped)
{
    CLoopApp app(5000);
    app.GetServiceHost().Pause();
    ASSERT_EQ(app.GetServiceHost().IsPaused(), 1);
    app.Admin()->stopAfterPolls = 3;
    app.Admin()->app = &app;
    EXPECT_EQ(app.GetMainLoop().RunStep(), 1);
    // Polled on every second tick of the paused waits: ticks 0, 2 and 4;
    // the first tick is a full one and yields once.
    EXPECT_EQ(app.Admin()->polls, 3);
    EXPECT_EQ(app.GetMainLoop().GetTickCount(), 6);
    EXPECT_EQ(sleeps, (std::vector<int32_t>{5, 0, 5, 5, 5, 5}));
    EXPECT_EQ(app.GetMainLoop().RunStep(), 0);
}

// An application whose Web UI component serves through a multiplexer.
class CWebUIApp : public CLoopApp {
public:
    CWebUIApp() : CLoopApp(0) { webUISwitch = 1; }
    CServiceAppComponent* NewWebUIComponent() override { return new CIdleComponent(events, 0); }
    CMultiplexer* GetWebUIMultiplexer() override { return &webServer; }
    CMultiplexer webServer{"web", 0};
};

TEST_F(MainLoopTest, RegisteringAgainListsTheWebUIMultiplexerOnce)
{
    CWebUIApp app;
    const CExtendibleList<CMultiplexer>& polled = app.GetMainLoop().GetMultiplexers();
    app.RegisterMultiplexers();
    EXPECT_EQ(polled.count, 0);
    app.CreateBuiltInComponents();
    ASSERT_NE(app.GetWebUI(), nullptr);
    app.RegisterMultiplexers();
    app.RegisterMultiplexers();
    ASSERT_EQ(polled.count, 1);
    EXPECT_EQ(polled.GetAt(0), &app.webServer);
    EXPECT_EQ(app.webServer.enabled, 1);
}

TEST_F(MainLoopTest, ReportListeningWritesEachOutcome)
{
    CRefusedServer server;
    server.lastError.AppendFormat("%s", "Address in use");
    struct Case {
        int result;
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {kListenOk, "SMTP", {"3/2 SMTP listening on port 25 at 127.0.0.1"}},
        {kListenOk, "", {"3/2 Listening on port 25 at 127.0.0.1"}},
        {kListenShared,
         "SMTP",
         {"3/2 SMTP listening on port 25 at 127.0.0.1, but another process is also bound to this port. If you experience "
          "difficulties identify and stop the other process bound to this port"}},
        {kListenPortOwned,
         "SMTP",
         {"1/1 Could not bind/listen on network interface 127.0.0.1:25.\nCheck your settings, check no other "
          "applications are running on the same port and retry."}},
        {kListenBindFailed, "SMTP", {"1/1 SMTP could not bind (127.0.0.1:25): Address in use"}},
        {kListenFailed, "SMTP", {}},
    };
    for (const Case& c : cases) {
        CLoopApp app(0);
        CCaptureLog log;
        app.ReportListening(&server, "127.0.0.1", 25, c.result, nullptr, &log, c.name);
        EXPECT_EQ(log.lines, c.lines) << c.result;
    }
}

TEST_F(MainLoopTest, AListenerIsAnnouncedAtGeneralLevelWhenItsAddressIsNew)
{
    CLoopApp app(0);
    CRefusedServer server;
    server.lastError.AppendFormat("%s", "Address in use");
    struct Step {
        const char* name;
        const char* host;
        int32_t port;
        int result;
        const char* line;
    };
    const Step steps[] = {
        {"SMTP", "127.0.0.1", 25, kListenOk, "3/2 SMTP listening on port 25 at 127.0.0.1"},
        {"Service", "", 10000, kListenOk, "3/2 Service listening on port 10000 at every address"},
        {"SMTP", "127.0.0.1", 25, kListenOk, "3/3 SMTP listening on port 25 at 127.0.0.1"},
        {"SMTP", "127.0.0.1", 26, kListenOk, "3/2 SMTP listening on port 26 at 127.0.0.1"},
        {"SMTP", "127.0.0.2", 26, kListenOk, "3/2 SMTP listening on port 26 at 127.0.0.2"},
        {"Service", "", 10000, kListenOk, "3/3 Service listening on port 10000 at every address"},
        {"SMTP", "127.0.0.2", 26, kListenBindFailed, "1/1 SMTP could not bind (127.0.0.2:26): Address in use"},
        {"SMTP", "127.0.0.2", 26, kListenOk, "3/2 SMTP listening on port 26 at 127.0.0.2"},
    };
    for (const Step& step : steps) {
        CCaptureLog log;
        app.ReportListening(&server, step.host, step.port, step.result, nullptr, &log, step.name);
        EXPECT_EQ(log.lines, std::vector<std::string>{step.line}) << step.line;
    }
}

}  // namespace
