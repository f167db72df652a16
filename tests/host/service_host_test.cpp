// The service host: the notify message of each reported state, the check
// point, stop and pause against each other, the question asked when the
// service manager did not start the program, and a real service process
// driven by signals while a stand-in service manager listens.
#include "app_fixture.h"
#include "notify_listener.h"
#include "host/main_loop.h"
#include "host/service_host.h"
#include "platform/spawn.h"
#include "host/service_status.h"
#include "tests/support/build_paths.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

// Start copies this process's environment from here, so the child sees the same settings as the
// test run, apart from the variables left out there.
extern char** environ;

namespace {

TEST(ServiceNotification, EachStateBecomesItsNotifyMessage)
{
    struct Case {
        int32_t state;
        int32_t waitHint;
        const char* message;
    };
    // The wait hint is in milliseconds and the message in microseconds, so 3000 becomes 3000000. A
    // pending start without a hint has nothing to extend and gives an empty text. A pending stop
    // carries its hint as a third line after the state and the status.
    const Case cases[] = {
        {kServiceStateStartPending, 3000, "EXTEND_TIMEOUT_USEC=3000000"},
        {kServiceStateStartPending, 0, ""},
        {kServiceStateRunning, 0, "READY=1\nSTATUS=Quarn - Running"},
        {kServiceStatePaused, 0, "STATUS=Quarn - Paused"},
        {kServiceStateStopPending, 15000, "STOPPING=1\nSTATUS=Quarn - Stopping\nEXTEND_TIMEOUT_USEC=15000000"},
        {kServiceStateStopped, 0, "STATUS="},
    };
    for (const Case& c : cases) {
        CServiceStatus status;
        status.currentState = c.state;
        status.waitHint = c.waitHint;
        EXPECT_EQ(ServiceNotification(status, "Quarn"), c.message) << c.state;
    }
}

// Records the hooks a change of state calls.
class CHookedApp : public CTestApp {
public:
    // The same list goes to the base class and to the member, so what either of them adds ends up
    // in one sequence and the order of calls can be compared.
    explicit CHookedApp(EventList& events) : CTestApp(events), events(events) {}
    void OnContinue() override { events.Add("continue"); }
    void OnStopping() override { events.Add("stopping"); }
    void OnPause() override { events.Add("pause"); }

private:
    EventList& events;
};

class ServiceHost : public AppFolder {};

TEST_F(ServiceHost, ReportsNumberPendingStatesAndGoToTheManagerOnlyAsAService)
{
    NotifyListener manager;
    ASSERT_TRUE(manager.bound);
    EventList events;
    CTestApp app(events);
    app.GetServiceHost().GetNotifier().SetSocketName(manager.name);
    std::string message;
    // The report succeeds although nothing is sent. The 50 ms wait is the price of showing that no
    // message comes.
    EXPECT_EQ(app.GetServiceHost().ReportStatus(kServiceStateRunning, 0, 0), 1);
    EXPECT_FALSE(manager.Receive(message, 50)) << "a program is not a service: " << message;

    app.SetRunningAsService(1);
    struct Report {
        int32_t state;
        int32_t waitHint;
        bool numbered;  // pending states take the next check point, the others 0
        int32_t controlsAccepted;
    };
    // A pending start accepts no controls, hence the 0; the four later states report 7. Paused
    // counts as numbered here although its name does not say pending. Each row leads to a message
    // that is not empty, which the Receive below depends on.
    const Report reports[] = {
        {kServiceStateStartPending, 3000, true, 0},  {kServiceStateRunning, 0, false, 7},
        {kServiceStatePaused, 0, true, 7},           {kServiceStateStopPending, 15000, true, 7},
        {kServiceStateStopped, 0, false, 7},
    };
    // Zero means that no numbered state has been seen yet, so the first one may start anywhere
    // above 0. Running reports 0 but does not restart the count: if the pending start gets n,
    // paused must get n + 1 and the pending stop n + 2.
    int32_t last = 0;
    for (const Report& r : reports) {
        ASSERT_EQ(app.GetServiceHost().ReportStatus(r.state, 0, r.waitHint), 1);
        CServiceStatus status = app.GetServiceHost().GetServiceStatus();
        if (r.numbered) {
            if (last) {
                EXPECT_EQ(status.checkPoint, last + 1) << r.state;
            }
            EXPECT_GT(status.checkPoint, 0);
            last = status.checkPoint;
        } else {
            EXPECT_EQ(status.checkPoint, 0) << r.state;
        }
        EXPECT_EQ(status.controlsAccepted, r.controlsAccepted) << r.state;
        // Each report's message is taken before the next report is made, so a message can't be
        // compared with the status of another row.
        ASSERT_TRUE(manager.Receive(message, 2000));
        EXPECT_EQ(message, ServiceNotification(status, "Quarn"));
    }
}

TEST_F(ServiceHost, StopWhilePausedContinuesFirstAndASecondStopReturnsAtOnce)
{
    EventList events;
    CHookedApp app(events);
    // Pause is called directly, not through the control handler, so the pause is in effect at once
    // and no main loop is needed.
    app.GetServiceHost().Pause();
    ASSERT_EQ(app.GetServiceHost().IsPaused(), 1);
    app.GetServiceHost().RequestStop();
    // The continue hook has to run before the stopping hook, so that an application which
    // suspended its work in OnPause has resumed it by the time it is told to stop.
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"pause", "continue", "stopping"}));
    EXPECT_EQ(app.GetServiceHost().IsPaused(), 0);
    EXPECT_EQ(app.GetServiceHost().GetRunFlags().IsNotStopped(), 0);

    // Neither a second request nor Exit may wait for a stop that has already been done. The time
    // limit catches a wait, and the unchanged count of three events catches a hook that runs
    // twice.
    auto start = std::chrono::steady_clock::now();
    app.GetServiceHost().RequestStop();
    app.Exit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(events.Get().size(), 3u) << "the stop is done once";
}

TEST_F(ServiceHost, PendingContinueIsAppliedWhereThePausedFlagIsRead)
{
    EventList events;
    CHookedApp app(events);
    app.GetServiceHost().ControlHandler(kControlPause);
    EXPECT_EQ(app.GetServiceHost().IsPaused(), 0) << "the main loop applies the pause";
    app.GetServiceHost().Pause();
    // The continue is left pending by the handler. The IsPaused call that follows is what applies
    // it and runs OnContinue, so reading the state has a side effect and has to come before the
    // events are compared.
    app.GetServiceHost().ControlHandler(kControlContinue);
    EXPECT_EQ(app.GetServiceHost().IsPaused(), 0);
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"pause", "continue"}));
}

TEST_F(ServiceHost, APauseWhilePausedDoesNothing)
{
    // 'P' pause and 'C' continue from the control handler, 's' a step of the
    // main loop, 'r' a read of the state (GETSTATUS).
    struct Case {
        // In "PsPsCs" the first step applies the pause, the second P finds the service paused and
        // must leave nothing behind, and the last step applies the continue, giving 0. In "PCs"
        // the continue arrives before any step and has to cancel the waiting pause. "PCrs" does
        // the same with a read in between, after which the pause must not come back.
        const char* sequence;
        int paused;
    } cases[] = {
        {"PsPCs", 0}, {"PsPsCs", 0}, {"PPsCs", 0}, {"PCs", 0}, {"PCrs", 0}, {"Ps", 1}, {"PsCsPs", 1}, {"PsPsPs", 1},
    };
    for (const Case& c : cases) {
        EventList events;
        CHookedApp app(events);
        for (const char* step = c.sequence; *step; ++step) {
            if (*step == 'P' || *step == 'C') {
                app.GetServiceHost().ControlHandler(*step == 'P' ? kControlPause : kControlContinue);
            } else if (*step == 's') {
                // A step takes a waiting pause first and then reads the state. The result of the
                // read is dropped because the call is made to apply a pending continue.
                if (app.GetServiceHost().GetRunFlags().TakePendingPause())
                    app.GetServiceHost().Pause();
                app.GetServiceHost().IsPaused();
            } else {
                app.GetServiceHost().IsPaused();
            }
        }
        EXPECT_EQ(app.GetServiceHost().IsPaused(), c.paused) << c.sequence;
        // A pause left over from the sequence would be taken here and turn an expected 0 into 1,
        // as a second P that was remembered would do in "PsPCs".
        for (int step = 0; step < 3; ++step) {
            if (app.GetServiceHost().GetRunFlags().TakePendingPause())
                app.GetServiceHost().Pause();
        }
        EXPECT_EQ(app.GetServiceHost().IsPaused(), c.paused) << c.sequence << ": nothing left pending";
    }
}

// Counts the examinations of the configuration file; a configuration may
// be waiting to be applied.
class CCheckingApp : public CTestApp {
public:
    explicit CCheckingApp(EventList& events) : CTestApp(events) {}
    int HasPendingConfig() override { return pending; }
    // Clearing the flag makes the configuration count as applied once, so the next full tick finds
    // none waiting.
    int Reconfigure() override
    {
        pending = 0;
        return 1;
    }
    int CheckConfigFile() override
    {
        ++checks;
        return 0;
    }

    int pending = 0;
    int checks = 0;
};

TEST_F(ServiceHost, AConfigurationCheckAskedForRunsAtTheNextFullTickWithoutOneJustApplied)
{
    struct Case {
        int pending;
        int checksAfterFirstFullTick;
        int checksAfterSecond;
    };
    // With nothing pending, the first full tick uses up the request and the second adds no check:
    // 1, 1. With a configuration pending, applying it takes the place of the check in the first
    // full tick, and the request is kept for the second: 0, 1.
    const Case cases[] = {{0, 1, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        EventList events;
        CCheckingApp app(events);
        // Setting the last check to now keeps the periodic check from falling due during the test,
        // so a check that is counted comes from the request.
        app.GetMainLoop().SetLastConfigCheck(time(nullptr));
        app.GetMainLoop().RequestConfigCheck();
        app.pending = c.pending;
        // Ten calls of Tick make up one full tick, the point at which the configuration is looked
        // at.
        for (int i = 0; i < 10; ++i)
            app.GetMainLoop().Tick();
        EXPECT_EQ(app.checks, c.checksAfterFirstFullTick) << c.pending;
        for (int i = 0; i < 10; ++i)
            app.GetMainLoop().Tick();
        EXPECT_EQ(app.checks, c.checksAfterSecond) << c.pending;
    }
}

// Answers every question with the given line.
class CAnsweringConsole : public CBoxConsole {
public:
    // The object installs itself as the console and keeps the one it replaces, which the
    // destructor puts back. Such objects must therefore end in the reverse order of their
    // creation. The answer is held as a pointer, so its text must outlive the object; a string
    // literal does.
    explicit CAnsweringConsole(const char* answer) : answer(answer) { previous = SetBoxConsole(this); }
    ~CAnsweringConsole() override { SetBoxConsole(previous); }
    bool CanAsk() override { return true; }
    void Show(int, const std::string& text) override { shown += text; }
    bool ReadAnswer(std::string& line) override
    {
        line = answer;
        return true;
    }

    std::string shown;

private:
    const char* answer;
    CBoxConsole* previous = nullptr;
};

TEST_F(ServiceHost, AProgramNotStartedByTheManagerAsksAndANoStartsNothing)
{
    WriteDescriptor("quarn.cfgml");
    struct Case {
        int32_t error;
        bool asked;
    };
    // Of these three error codes, 1063 alone leads to the question. The other two must return
    // without showing it and without marking the service as stopped.
    const Case cases[] = {{1063, true}, {1060, false}, {87, false}};
    for (const Case& c : cases) {
        EventList events;
        CTestApp app(events);
        CAnsweringConsole console("n");
        app.GetServiceHost().AskRunAsProgram(c.error);
        // The search result is compared with the expected flag, so one line checks that the
        // question appears when it should and is absent when it should not.
        EXPECT_EQ(console.shown.find("run this service as a normal executable") != std::string::npos, c.asked)
            << c.error;
        if (c.asked) {
            EXPECT_NE(console.shown.find("please use systemd (systemctl start "), std::string::npos) << console.shown;
            EXPECT_EQ(console.shown.find("Windows"), std::string::npos) << console.shown;
        }
        // Whichever way the call ends, no hook has run, no status file exists and the run counts
        // as finished. What sets a refusal apart is the stopped flag and exit code 1.
        EXPECT_TRUE(events.Get().empty()) << c.error;
        EXPECT_FALSE(Exists("quarnrun.status"));
        EXPECT_EQ(app.GetServiceHost().GetRunFlags().IsFinished(), 1);
        EXPECT_EQ(app.GetServiceHost().GetRunFlags().IsNotStopped(), c.asked ? 0 : 1) << "a no stops the service";
        EXPECT_EQ(app.GetCommandRun().GetExitCode(), c.asked ? 1 : 0) << "a no is no success";
        EXPECT_EQ(console.shown.find("Not started: running as a normal executable was declined") != std::string::npos,
                  c.asked)
            << console.shown;
    }
}

// The service of service_child.cpp, started in the test's folder under a
// name of its own (so that tests running side by side do not share the
// single-instance lock).
class ServiceProcess : public AppFolder {
protected:
    // The link gives the shared child program a separate name for each test process. With process
    // id 4711 the program is quarnsvc4711, its descriptor quarnsvc4711.cfgml and its status file
    // quarnsvc4711run.status. The base SetUp goes first because the folder is used right after it.
    void SetUp() override
    {
        AppFolder::SetUp();
        name = "quarnsvc" + std::to_string(getpid());
        program = (folder / name).string();
        std::filesystem::create_symlink(ServiceChildProgram(), program);
        WriteDescriptor(name + ".cfgml");
    }

    // Starts it; with a notify socket as the service manager would.
    void Start(const std::string& notifySocket)
    {
        // systemd sets these two variables for the services it starts. If the tests themselves run
        // under it, an inherited value could make the child take itself for a service, so both are
        // left out. Comparing rfind from position 0 with 0 tests for a prefix.
        for (char** variable = environ; *variable; ++variable) {
            std::string text = *variable;
            if (text.rfind("NOTIFY_SOCKET=", 0) != 0 && text.rfind("INVOCATION_ID=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("QUARN_CHILD_TICK_MS=10");
        if (!notifySocket.empty())
            environment.push_back("NOTIFY_SOCKET=" + notifySocket);
        // The pointers refer to the strings inside environment, so they are collected after the
        // last push_back; a later one could move the strings and leave the pointers dangling. The
        // closing null pointer marks the end of the list.
        std::vector<const char*> envp;
        for (const std::string& text : environment)
            envp.push_back(text.c_str());
        envp.push_back(nullptr);
        const char* argv[] = {program.c_str(), nullptr};
        SpawnOptions options;
        options.environment = envp.data();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        ASSERT_EQ(child.Start(program.c_str(), argv, options), 0);
    }

    // Waits for the process to end; its exit code, -1 when it did not.
    int WaitForEnd()
    {
        // The limit is twenty seconds. The value -1 can't be mistaken for the 0 that the tests
        // expect from a clean end.
        if (child.Wait(20000, nullptr) != CChildProcess::kEnded)
            return -1;
        return child.ExitCode();
    }

    // The condition is tested before the first sleep, so one that already holds returns at once.
    // Otherwise it is polled every 5 ms until ten seconds have passed.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Newline characters are counted, so a line the child is still writing does not count until it
    // is complete.
    static int LinesOf(const std::string& path)
    {
        std::string text = ReadFile(path);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    std::string name;
    std::string program;
    std::vector<std::string> environment;
    CChildProcess child;
};

// Collects what the service tells the manager.
class Messages {
public:
    // Holds a reference to the listener, which must outlive this object.
    explicit Messages(NotifyListener& manager) : manager(manager) {}

    // Waits until count messages equal to text have come in since the last
    // call; false after ten seconds.
    bool WaitFor(const std::string& text, int count = 1)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int seen = 0;
        // Messages that an earlier call collected without succeeding, or that Distinct read, are
        // still beyond next and count first.
        for (size_t i = next; i < all.size(); ++i)
            seen += all[i] == text;
        while (seen < count) {
            std::string message;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The short wait brings control back to the deadline test even when nothing arrives.
            if (manager.Receive(message, 100)) {
                all.push_back(message);
                seen += message == text;
            }
        }
        // Everything read so far counts as used, including other messages that came in while
        // waiting. They stay in all, where Distinct still finds them.
        next = all.size();
        return true;
    }
    // Every message in order, repeats of the one before dropped.
    std::vector<std::string> Distinct()
    {
        // Reads until 50 ms pass in silence, then drops neighbouring repeats. Running, three times
        // paused, three times running becomes running, paused, running: the return to an earlier
        // state is kept.
        std::string message;
        while (manager.Receive(message, 50))
            all.push_back(message);
        std::vector<std::string> distinct;
        for (const std::string& m : all) {
            if (distinct.empty() || distinct.back() != m)
                distinct.push_back(m);
        }
        return distinct;
    }

    std::vector<std::string> all;

private:
    NotifyListener& manager;
    size_t next = 0;
};

// Messages are compared whole, so these must match the texts ServiceNotification builds for the
// name Quarn.
const char kRunning[] = "READY=1\nSTATUS=Quarn - Running";
const char kPaused[] = "STATUS=Quarn - Paused";

TEST_F(ServiceProcess, SignalsPauseContinueCheckTheConfigurationAndStopTheService)
{
    NotifyListener manager;
    ASSERT_TRUE(manager.bound);
    Messages messages(manager);
    Start(manager.name);

    ASSERT_TRUE(messages.WaitFor(kRunning));
    // The first full tick examines the configuration file; the next would
    // be two minutes later, unless asked for.
    ASSERT_TRUE(WaitUntil([] { return LinesOf("config-checks") == 1; }));
    // Each signal is sent after the effect of the one before has been seen. This fixes the order
    // of the messages and log lines, which are compared below.
    child.Signal(SIGUSR1);
    // The control handler reports the pause twice, the main loop once more
    // when it enters it.
    ASSERT_TRUE(messages.WaitFor(kPaused, 3));
    child.Signal(SIGHUP);
    EXPECT_TRUE(WaitUntil([] { return LinesOf("config-checks") == 2; })) << "examined while paused, at once";
    child.Signal(SIGUSR2);
    // The running message from the start was used up by the first WaitFor, so these three all
    // belong to the continue.
    ASSERT_TRUE(messages.WaitFor(kRunning, 3));
    child.Signal(SIGTERM);
    // The process has to be gone before the messages are drained and the files read, since the
    // last of them are written while it shuts down.
    EXPECT_EQ(WaitForEnd(), 0);

    EXPECT_EQ(messages.Distinct(),
              (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=3000000", kRunning, kPaused, kRunning,
                                        "STOPPING=1\nSTATUS=Quarn - Stopping\nEXTEND_TIMEOUT_USEC=15000000",
                                        "STATUS="}));
    EXPECT_FALSE(Exists(name + "run.status")) << "a clean end";
    EXPECT_TRUE(Exists("stats/emailmeta.dat")) << "statistics saved";
    std::string log = ReadFile("logs/Quarn.log");
    size_t at = 0;
    for (const char* line : {"ServiceCtrlDispatcher started: Running as service", "Service running in directory",
                             "Pause", "Paused", "Examine configuration", "Continue", "Restarted", "Stop",
                             "Stopped (Shutdown)", "Exiting"}) {
        // Each search begins at the previous match, so a text that occurs only further up fails
        // the test, while other log lines in between are passed over.
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in order, in\n" << log;
    }
}

TEST_F(ServiceProcess, InTheForegroundCtrlCStopsCleanly)
{
    // Without a socket name the child gets no NOTIFY_SOCKET and runs as an ordinary program. There
    // are no messages to wait for, so the file of configuration checks shows when the loop is
    // running and the interrupt can be sent.
    Start("");
    ASSERT_TRUE(WaitUntil([] { return LinesOf("config-checks") == 1; })) << "the loop runs";
    child.Signal(SIGINT);
    EXPECT_EQ(WaitForEnd(), 0);
    EXPECT_FALSE(Exists(name + "run.status"));
    EXPECT_TRUE(Exists("stats/emailmeta.dat"));
    std::string log = ReadFile("logs/Quarn.log");
    // The log confirms that the child took the path of an ordinary program, which the clean exit
    // alone would not show.
    EXPECT_NE(log.find("ServiceCtrlDispatcher not started: Running as non-service executable"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Stopped (Shutdown)"), std::string::npos) << log;
}

}  // namespace
