// Ends that are not clean: a process killed while it runs, a fault, and a
// second process of the same service. Each forks a child that runs the
// application in the test's working folder; the parent waits for it on a
// pipe, bounded in time.
#include "app_fixture.h"
#include "platform/thread.h"

#include "platform/sleep_ms.h"
#include "core/service/fault_hooks.h"
#include "core/logs/log.h"
#include "host/run_status.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// A child process that runs body and then waits to be killed. body writes
// one byte on the pipe when the parent may go on.
class Child {
public:
    template <class Body>
    explicit Child(Body body)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ends[0]);
            body(ends[1]);
            for (;;)
                pause();
        }
        close(ends[1]);
        readEnd = ends[0];
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readEnd >= 0)
            close(readEnd);
    }

    // True when the child signalled within ten seconds.
    bool WaitReady()
    {
        pollfd entry{readEnd, POLLIN, 0};
        char byte;
        return poll(&entry, 1, 10000) == 1 && read(readEnd, &byte, 1) == 1;
    }
    // Kills the child with SIGKILL and reaps it.
    void Kill()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Reaps a child that ends by itself; its wait status, or -1 after ten
    // seconds (it is then killed).
    int WaitEnd()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            SleepMs(10);
        }
        return -1;
    }

    pid_t pid = -1;
    int readEnd = -1;
};

void Signal(int fd)
{
    ssize_t written = write(fd, "r", 1);
    (void)written;
}

using CrashRecovery = AppFolder;

TEST_F(CrashRecovery, KilledServiceRunsTheRecoveryHooksAtTheNextStart)
{
    WriteDescriptor("quarn.cfgml");
    {
        Child killed([](int ready) {
            EventList events;
            SetAdminServerFactory([](int, CServiceApp*) -> CAdminServer* { return new CQuietAdminServer; });
            static CTestApp* app = new CTestApp(events, "quarn", 10000);
            static CThread notifier("Ready");
            notifier.StartBody([ready](std::stop_token) {
                while (!app->inLoop)
                    SleepMs(1);
                Signal(ready);
            });
            app->RunService();
        });
        ASSERT_TRUE(killed.WaitReady());
        ASSERT_TRUE(Exists("quarnrun.status"));
        killed.Kill();
    }
    ASSERT_TRUE(Exists("quarnrun.status")) << "a killed process leaves its run-status file";

    EventList events;
    {
        CTestApp app(events);
        ASSERT_EQ(app.CApp::Run(), 1);
        EXPECT_EQ(app.GetRunStatus().IsUncleanEnd(), 1);
        EXPECT_EQ(app.GetLog()->GetLevel(), kLogDebug);
        app.EndComponents();
    }
    std::vector<std::string> recovery;
    for (const std::string& event : events.Get()) {
        if (event.rfind("crash:", 0) == 0 || event.rfind("start:", 0) == 0)
            recovery.push_back(event);
    }
    std::vector<std::string> expected = {"start:Widget", "start:Gadget", "start:app",
                                         "crash:app", "crash:Widget", "crash:Gadget"};
    EXPECT_EQ(recovery, expected) << "each hook once, after the configuration, application first";
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Resume log switched to debug"), std::string::npos);
    EXPECT_FALSE(Exists("quarnrun.status"));

    EventList again;
    {
        CTestApp app(again);
        ASSERT_EQ(app.CApp::Run(), 1);
        EXPECT_EQ(app.GetRunStatus().IsUncleanEnd(), 0);
    }
    EXPECT_FALSE(again.Has("crash:app")) << "after a clean end no recovery runs";
    CLog::SetResumeDebug(false);
}

// A header store that leaves a mark when the fault handler lets it go.
class CMarkingStore : public CFaultRelease {
public:
    void Release(int wait) override
    {
        int fd = open(wait ? "released-waiting" : "released", O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            close(fd);
    }
};

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST_F(CrashRecovery, FaultReportsTheMailboxFolderAndEndsNonZero)
{
    Child faulting([](int) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        EventList events;
        CTestApp app(events, "quarn");
        std::filesystem::create_directory("logs");
        static CMarkingStore store;
        SetFaultHeaderStore(&store);
        SetAccessedMailboxFolder("data/mailroot/example.com/ann/Inbox");
        app.SetUpHandlers();
        WriteThroughNull();
    });
    int status = faulting.WaitEnd();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the process ends by the fault, so that systemd restarts it";
    EXPECT_TRUE(Exists("released")) << "the header store is let go without waiting";

    std::string trace;
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator("logs")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("stacktrace", 0) == 0) {
            EXPECT_EQ(name.substr(name.size() - 6), "_1.log") << name;
            trace = ReadFile(entry.path().string());
        }
        if (name.size() > 4 && name.substr(name.size() - 4) == ".dmz")
            ++reports;
    }
    EXPECT_EQ(trace, "Mailbox folder accessed:data/mailroot/example.com/ann/Inbox\n\n");
    EXPECT_EQ(reports, 1);
}

using SingleInstance = AppFolder;

// A child's body: the application of the service "quarn" takes the lock and
// keeps it.
void TakeInstanceLock(int ready)
{
    EventList events;
    static CTestApp* app = new CTestApp(events, "quarn");
    if (app->GetRunStatus().IsOtherInstanceRunning() == 0)
        Signal(ready);
}

TEST_F(SingleInstance, SecondProcessOfTheSameServiceFindsTheFirst)
{
    {
        Child first(TakeInstanceLock);
        ASSERT_TRUE(first.WaitReady());
        EventList events;
        CTestApp second(events, "/srv/quarn");
        EXPECT_EQ(second.GetRunStatus().IsOtherInstanceRunning(), 1);
        CTestApp otherService(events, "/srv/archive");
        EXPECT_EQ(otherService.GetRunStatus().IsOtherInstanceRunning(), 0) << "another service name is another lock";
        first.Kill();
    }
    EventList events;
    CTestApp after(events, "quarn");
    EXPECT_EQ(after.GetRunStatus().IsOtherInstanceRunning(), 0) << "the lock of a killed process is free";
    CTestApp unchecked(events, "quarn");
    unchecked.GetRunStatus().singleInstanceCheck = 0;
    EXPECT_EQ(unchecked.GetRunStatus().IsOtherInstanceRunning(), 0);
}

TEST_F(SingleInstance, MainEndsWhenAnotherInstanceRuns)
{
    WriteDescriptor("quarn.cfgml");
    Child first(TakeInstanceLock);
    ASSERT_TRUE(first.WaitReady());
    EventList events;
    CTestApp second(events);
    char program[] = "quarn";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(second.Main(1, argv), 0);
    EXPECT_FALSE(events.Has("configure:app")) << "nothing starts";
    EXPECT_FALSE(Exists("quarnrun.status"));
}

}  // namespace
