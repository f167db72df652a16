// The option layers of the command line inside the process: which options
// are handled, the exit code, the run-after command, and installing and
// removing the service through a stand-in systemctl.
#include "app_fixture.h"

#include "foundation/containers/sz_list.h"
#include "host/main_loop.h"
#include "host/service_control.h"
#include "net/http_job_client_self_test.h"
#include "net/network_startup.h"
#include "tests/support/unit_verify.h"
#include "tests/support/stand_in_systemd.h"

namespace {

// The test application with a command line of its own.
class CCommandLineApp : public CTestApp {
public:
    CCommandLineApp(EventList& events, std::vector<std::string> words) : CTestApp(events, "/opt/quarn/quarn")
    {
        std::vector<const char*> argv{"/opt/quarn/quarn"};
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        commandRun.SetArguments(std::make_unique<CSZList>(static_cast<int>(argv.size()), argv.data()));
        GetMainLoop().SetSleeper([](int32_t) {});
    }
    // The command is only looked at: nothing is started at the end.
    ~CCommandLineApp() override { commandRun.SetRunAfterCommand(nullptr); }

    std::string RunAfter() const { return commandRun.GetRunAfterCommand(); }
    std::vector<StandardListener> StandardListeners() const override { return listeners; }

    std::vector<StandardListener> listeners;
};

// Records its arguments in "calls" beside itself and succeeds; shows a
// service that is installed and stopped.
const char kCommandLineSystemctl[] = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
case "$2" in show) printf 'LoadState=loaded\nActiveState=inactive\nSubState=dead\nUnitFileState=enabled\n';; esac
exit 0
)";

class CommandLine : public AppFolder {
protected:
    void SetUp() override
    {
        AppFolder::SetUp();
        places = StandInSystemd(systemd, kCommandLineSystemctl);
    }

    // Runs the command line; its result and the exit code. user: the
    // service's own user, with a hardened unit.
    std::pair<int, int> Run(std::vector<std::string> words, const char* user = nullptr)
    {
        CCommandLineApp app(events, std::move(words));
        app.GetServiceControl().servicePlaces = places;
        app.listeners = listeners;
        if (user) {
            app.GetServiceControl().hardenedUnit = 1;
            app.GetServiceControl().serviceUser = user;
        }
        int handled = app.CommandLine();
        runAfter = app.RunAfter();
        return {handled, app.GetCommandRun().GetExitCode()};
    }

    std::string Calls() const { return systemd.Read("bin/calls"); }

    std::vector<CServiceApp::StandardListener> listeners;

    TempFolder systemd;
    SystemdPlaces places;
    EventList events;
    CCapturedConsole console;
    std::string runAfter;
};

TEST_F(CommandLine, OptionsThatNoLayerHandlesGoOnToStartUp)
{
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {}, {"-nosuchoption"}, {"-teststringcounter"}, {"-AppIsNewer", "1", "2"}}) {
        SCOPED_TRACE(words.empty() ? "program path only" : words[0]);
        EXPECT_EQ(Run(words), std::make_pair(0, 0));
    }
}

TEST_F(CommandLine, RunAfterIsRecordedWithOrWithoutAnOption)
{
    EXPECT_EQ(Run({"-runafter", "/bin/echo started"}), std::make_pair(0, 0));
    EXPECT_EQ(runAfter, "/bin/echo started");
    EXPECT_EQ(Run({"-VERSION", "-runafter", "/bin/true"}), std::make_pair(1, 0));
    EXPECT_EQ(runAfter, "/bin/true");
}

// Self-tests with a body run it; the others only end the process.
TEST_F(CommandLine, SelfTestsAreHandledIgnoringCase)
{
    for (const char* option : {"-appisnewer", "-teststring", "-TestMime", "-testxstr", "-testxstring",
                               "-teststringragged", "-testmultisub", "-testshash", "-teststringmatcher"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Run({option}), std::make_pair(1, 0));
    }
}

// The SQL self-test works on a scratch database in the temp folder and
// takes it away again.
TEST_F(CommandLine, SqlSelfTestRunsTheLayerAndLeavesNoFileBehind)
{
    EXPECT_EQ(Run({"-testsqlite"}), std::make_pair(1, 0));
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Self-test -testsqlite passed"), std::string::npos);
    EXPECT_FALSE(Exists("temp/sqlselftest.db"));
    EXPECT_FALSE(Exists("temp/sqlselftest.db-journal"));
}

// The HTTP client's self-test runs its idle passes, every queued job taken
// away unrun, and leaves the network layer as it found it.
TEST_F(CommandLine, HttpClientSelfTestRunsIdlePassesAndLeavesTheNetworkLayerAsFound)
{
    ASSERT_EQ(IsNetworkStarted(), 0);
    EXPECT_EQ(Run({"-testhttpmux"}), std::make_pair(1, 0));
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Self-test -testhttpmux passed"), std::string::npos);
    EXPECT_EQ(IsNetworkStarted(), 0);
}

// The job lists it reports are all empty.
TEST(HttpClientSelfTest, ReportsEmptyJobLists)
{
    CStr report;
    EXPECT_EQ(HTTPJobClientSelfTest(report), 0);
    EXPECT_EQ(std::string(report.data, report.length), "<pending></pending><active></active><history></history>");
}

// Without its range list the IP locator's self-test fails and writes no
// locator file.
TEST_F(CommandLine, IPLocatorSelfTestWithoutItsRangeListFailsAndWritesNothing)
{
    EXPECT_EQ(Run({"-iplocator", "1.0.0.1"}), std::make_pair(1, 1));
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Self-test -iplocator failed"), std::string::npos);
    EXPECT_FALSE(Exists("data/iplocation.dat"));
}

TEST_F(CommandLine, InstallWritesAUnitThatSystemdAcceptsAndRemoveTakesItAway)
{
    EXPECT_EQ(Run({"-install"}), std::make_pair(1, 0)) << console.shown;
    ASSERT_TRUE(systemd.Exists("units/quarn.service"));
    std::string calls = Calls();
    EXPECT_NE(calls.find("daemon-reload"), std::string::npos) << calls;
    EXPECT_NE(calls.find("enable quarn.service"), std::string::npos) << calls;
    EXPECT_TRUE(Exists("logs/install.log"));
    EXPECT_NE(ReadFile("logs/install.log").find("Firewall exception not available on this platform"),
              std::string::npos)
        << ReadFile("logs/install.log");
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Command line option '-install' executed, application exited."),
              std::string::npos);
    std::string report;
    UnitVerdict verdict = VerifyUnitFile(systemd.Path("units/quarn.service"), report);
    if (verdict != UnitVerdict::ToolMissing) {
        EXPECT_EQ(verdict, UnitVerdict::Accepted) << report;
    }

    EXPECT_EQ(Run({"-remove"}), std::make_pair(1, 0)) << console.shown;
    EXPECT_FALSE(systemd.Exists("units/quarn.service"));
    EXPECT_EQ(Run({"-remove"}), std::make_pair(1, 1)) << "nothing left to remove";
}

// A product that names its user runs as that user, made at install, in a
// sandbox, with the right to bind ports below 1024 only when its
// configuration asks for one.
TEST_F(CommandLine, TheUnitRunsAsTheServiceUserSandboxed)
{
    const struct {
        const char* configuration;
        bool lowPorts;
    } cases[] = {{"[Service]\nPort=10000\n", false}, {"[Service]\nPort=10000\n[SMTPServer]\nSSLPort=465\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        WriteFile("quarn.cfg", c.configuration);
        EXPECT_EQ(Run({"-install"}, "quarnsvc"), std::make_pair(1, 0)) << console.shown;
        const std::string unit = systemd.Read("units/quarn.service");
        for (const char* line : {"User=quarnsvc\n", "Group=quarnsvc\n", "ProtectSystem=strict\n", "ReadWritePaths=\"",
                                 "NoNewPrivileges=yes\n", "PrivateTmp=yes\n"})
            EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
        EXPECT_EQ(unit.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n") != std::string::npos, c.lowPorts) << unit;
        EXPECT_EQ(unit.find("CapabilityBoundingSet=\n") != std::string::npos, !c.lowPorts) << unit;
        EXPECT_NE(systemd.Read("bin/useradd.calls").find("--system --user-group --no-create-home --home-dir /"),
                  std::string::npos);
        EXPECT_NE(systemd.Read("bin/useradd.calls").find("--shell /usr/sbin/nologin quarnsvc\n"), std::string::npos);
        std::string report;
        UnitVerdict verdict = VerifyUnitFile(systemd.Path("units/quarn.service"), report);
        if (verdict != UnitVerdict::ToolMissing) {
            EXPECT_EQ(verdict, UnitVerdict::Accepted) << report << "\n" << unit;
        }
        double exposure = 10;
        if (UnitExposure(systemd.Path("units/quarn.service"), exposure, report) != UnitVerdict::ToolMissing)
            EXPECT_LT(exposure, 5.1) << report << "\n" << unit;
        EXPECT_EQ(Run({"-remove"}), std::make_pair(1, 0));
    }
}

// The ports a product's servers take by default count as much as those the
// file names: a file that names none, or only some, still leaves a server on
// a port below 1024.
TEST_F(CommandLine, TheUnitMayBindLowPortsThatTheServersTakeByDefault)
{
    listeners = {{"smtpserver", 25, 465}, {"webui", 80, 443}};
    const struct {
        const char* configuration;  // null: no file
        bool lowPorts;
    } cases[] = {
        {nullptr, true},
        {"[Service]\nPort=10000\n", true},
        {"[SMTPServer]\nPort=2525\n", true},
        {"[SMTPServer]\nPort=2525\n[WebUI]\nPort=8080\n", false},
        {"[Default]\nPort=8025\n", false},
        {"[SMTPServer]\nPort=2525\nSSLPortEnable=1\n[WebUI]\nPort=8080\n", true},
        {"[SMTPServer]\nPort=2525\nSSLPortEnable=1\nSSLPort=4650\n[WebUI]\nPort=8080\n", false},
        {"[SMTPServer]\nPortEnable=0\n[WebUI]\nMainSwitch=0\n", false},
        {"[SMTPServer]\nMainSwitch=0\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration ? c.configuration : "no configuration file");
        std::filesystem::remove("quarn.cfg");
        if (c.configuration)
            WriteFile("quarn.cfg", c.configuration);
        ASSERT_EQ(Run({"-install"}, "quarnsvc"), std::make_pair(1, 0)) << console.shown;
        const std::string unit = systemd.Read("units/quarn.service");
        EXPECT_EQ(unit.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n") != std::string::npos, c.lowPorts) << unit;
        EXPECT_EQ(unit.find("CapabilityBoundingSet=\n") != std::string::npos, !c.lowPorts) << unit;
        EXPECT_EQ(Run({"-remove"}), std::make_pair(1, 0));
    }
}

TEST_F(CommandLine, WithoutAServiceManagerInstallingFails)
{
    std::filesystem::remove(systemd.Path("run"));
    EXPECT_EQ(Run({"-install"}), std::make_pair(1, 1));
    EXPECT_NE(console.shown.find("Couldn't contact service manager"), std::string::npos) << console.shown;
    EXPECT_FALSE(systemd.Exists("units/quarn.service"));
    EXPECT_EQ(Run({"-uninstall"}), std::make_pair(1, 1));
    EXPECT_FALSE(systemd.Exists("bin/calls")) << "systemctl was not asked";
}

// Start and stop go to systemd when it knows the service.
TEST_F(CommandLine, StartAndStopGoThroughTheServiceManager)
{
    EXPECT_EQ(Run({"-start"}), std::make_pair(1, 0)) << console.shown;
    EXPECT_NE(Calls().find("start --no-block quarn.service"), std::string::npos)
        << Calls();
    EXPECT_EQ(Run({"-stop"}), std::make_pair(1, 0)) << console.shown;
    EXPECT_NE(Calls().find("stop --no-block quarn.service"), std::string::npos);

    std::filesystem::remove(systemd.Path("run"));
    EXPECT_EQ(Run({"-start"}), std::make_pair(1, 1)) << "no service manager";
}

TEST_F(CommandLine, InteractiveSwitchesAreNotAvailable)
{
    EXPECT_EQ(Run({"-ui"}), std::make_pair(1, 1));
    EXPECT_NE(console.shown.find("not available on this platform"), std::string::npos) << console.shown;
    EXPECT_EQ(Run({"-noui"}), std::make_pair(1, 0)) << "a service never has a UI here";
}

}  // namespace
