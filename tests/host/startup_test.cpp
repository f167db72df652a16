/*
 * Runs the application's start-up and shutdown in the test process and checks what they leave
 * behind. A test writes a descriptor and configuration into its folder, builds a CTestApp and
 * calls either RunService for the whole life of the service or CApp::Run for the start-up alone.
 * The outcome is read from the recorded events, the log, the captured console and the files in the
 * folder. An administration server is made by a global factory while the application is
 * constructed, so tests set the factory just before that and clear it right after.
 */
#include "app_fixture.h"
#include "platform/thread.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/statistics/statistics.h"
#include "net/ip_location.h"
#include "host/app_statistics.h"
#include "host/service_host.h"

#include <chrono>
#include <thread>

namespace {

using Events = std::vector<std::string>;

class StartUp : public AppFolder {
protected:
    // Runs the service on a thread of its own until its processing loop
    // runs, then asks it to stop from this thread, as the service manager
    // does. False when the loop was not reached within ten seconds.
    bool RunAndStop(CTestApp& app)
    {
        // Set when RunService returns, so a start-up that fails early ends the wait below at once
        // instead of using up the ten seconds.
        std::atomic<bool> ended{false};
        CThread service("Service");
        service.StartBody([&app, &ended](std::stop_token) {
            app.RunService();
            ended = true;
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!app.inLoop && !ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Read before the stop is asked for, since the result is whether the loop was reached by
        // itself in time.
        bool reached = app.inLoop;
        // The stop is requested even if the loop was not reached, and Join must come before the
        // return because the thread uses app and ended by reference.
        app.GetServiceHost().RequestStop();
        service.Join();
        return reached;
    }
};

TEST_F(StartUp, ConfiguresByMainSwitchRunsAndStopsInOrder)
{
    WriteDescriptor("quarn.cfgml");
    // Only Gadget is switched off. Widget has no section here and runs with its defaults.
    WriteFile("quarn.cfg", "[Gadget]\nMainSwitch=0\n");
    EventList events;
    {
        SetAdminServerFactory([](int, CServiceApp*) -> CAdminServer* { return new CQuietAdminServer; });
        CTestApp app(events, "/opt/quarn/quarn", 10000);
        // The factory is global, so it is cleared at once and cannot reach the application of a
        // later test.
        SetAdminServerFactory(nullptr);
        ASSERT_TRUE(RunAndStop(app)) << ::testing::PrintToString(events.Get()) << ReadFile("logs/Quarn.log");
        // These checks stand inside the block because the destructor removes the file and records
        // the delete events; what follows the block sees the state after that.
        EXPECT_TRUE(Exists("quarnrun.status")) << "the run-status file stays while the object lives";
        EXPECT_EQ(ReadFile("quarnrun.status"), "Running");
        EXPECT_EQ(app.GetServiceHost().GetStatusText(), "Quarn - Stopping");
    }
    // Gadget is switched off, so it is disabled instead of configured and is never started, yet it
    // is still stopped and deleted. Components stop in the order of their set-up and are deleted
    // in the reverse order.
    Events expected = {"configure:app",
                       "configure:Widget", "counters:Widget",
                       "disable:Gadget", "counters:Gadget",
                       "start:Widget", "start:app",
                       "loop", "loop ended",
                       "stop:Widget", "stop:Gadget",
                       "delete:Gadget", "delete:Widget"};
    EXPECT_EQ(events.Get(), expected);
    EXPECT_FALSE(Exists("quarnrun.status")) << "a clean end leaves no run-status file";
    std::string log = ReadFile("logs/Quarn.log");
    for (const char* line : {"Initializing from configuration file", "Initializing Quarn 2.5.77...",
                             "Setting up component 'Widget'", "Component 'Gadget' Complete",
                             "Stopped (Shutdown)", "Stopping Widget..."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Resume log switched to debug"), std::string::npos);
    EXPECT_TRUE(Exists("stats/emailmeta.dat")) << "statistics are saved at the end";
}

TEST_F(StartUp, WithoutAdministrationServerTheLoopDoesNotRun)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CCapturedConsole console;
    {
        // No factory is set, so there is no administration server. The components still start and
        // are cleaned up, but RunService returns by itself without entering the loop, which is why
        // no second thread is needed.
        CTestApp app(events);
        app.RunService();
        EXPECT_EQ(app.GetServiceHost().GetRunFlags().IsFinished(), 1);
    }
    EXPECT_FALSE(events.Has("loop"));
    EXPECT_TRUE(events.Has("start:Widget"));
    EXPECT_TRUE(events.Has("delete:Widget"));
    EXPECT_NE(console.shown.find("Would you like to open this helpfile now?"), std::string::npos);
}

TEST_F(StartUp, AnAdministrationServerThatCannotListenEndsTheService)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CCapturedConsole console;
    {
        SetAdminServerFactory([](int, CServiceApp*) -> CAdminServer* {
            struct CDeaf : CQuietAdminServer {
                // A result of 0 reports that the port could not be opened.
                int StartListening() override { return 0; }
            };
            return new CDeaf;
        });
        CTestApp app(events, "quarn", 10000);
        SetAdminServerFactory(nullptr);
        app.RunService();
    }
    EXPECT_FALSE(events.Has("loop"));
    EXPECT_FALSE(events.Has("configure:Widget")) << "the start ends before any component";
    // Stopping goes through the components even though none was configured, so they must put up
    // with a stop without a start.
    EXPECT_TRUE(events.Has("stop:Widget"));
    const char* reason = "The service configuration and control server could not be started (port in use), the "
                         "application will exit. Please check your host bind settings (127.0.0.1)";
    EXPECT_NE(ReadFile("logs/Quarn.log").find(reason), std::string::npos);
    EXPECT_NE(console.shown.find(reason), std::string::npos) << console.shown;
    // The failure is to be shown with its own reason only, not followed by a general start-up
    // error.
    EXPECT_EQ(console.shown.find("Error initializing"), std::string::npos) << "no other reason\n" << console.shown;
}

TEST_F(StartUp, NoAdministrationServerForAPortUpTo1024)
{
    EventList events;
    // The same factory serves both applications, so the port alone makes the difference: 1024 gets
    // no server and 1025 does.
    SetAdminServerFactory([](int, CServiceApp*) -> CAdminServer* { return new CQuietAdminServer; });
    CTestApp low(events, "quarn", 1024);
    CTestApp high(events, "quarn", 1025);
    SetAdminServerFactory(nullptr);
    EXPECT_EQ(low.GetAdminServer(), nullptr);
    EXPECT_NE(high.GetAdminServer(), nullptr);
}

TEST_F(StartUp, MissingConfigurationIsMadeFromTheDefaults)
{
    WriteDescriptor("quarn.cfgml");
    WriteFile("quarn.cfgdefault", "[Widget]\nMainSwitch=0\n");
    EventList events;
    {
        CTestApp app(events);
        // The qualified call runs the start-up of the base class directly, without the service
        // loop, so the test needs neither a thread nor an administration server.
        ASSERT_EQ(app.CApp::Run(), 1);
        app.EndComponents();
    }
    std::string written = ReadFile("quarn.cfg");
    // rfind with position 0 matches only at the very start of the file. The text stops before the
    // date, which differs from run to run.
    EXPECT_EQ(written.rfind("[Application]\n// This configuration file was automatically generated on ", 0), 0u)
        << written;
    EXPECT_NE(written.find("// Application built-in default settings will be used unless other settings are "
                           "present below to override them"),
              std::string::npos);
    EXPECT_NE(written.find("[Widget]\nMainSwitch=0\n"), std::string::npos) << written;
    // Widget can only be disabled by the setting from the defaults file, so this shows that the
    // generated file was read in the same start.
    EXPECT_TRUE(events.Has("disable:Widget")) << "the service starts with the generated file";
    EXPECT_FALSE(events.Has("start:Widget"));
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Reading configuration file failed, using defaults for all settings"),
              std::string::npos);
}

TEST_F(StartUp, MissingConfigurationWithoutDefaultsGetsTheHeaderAlone)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CTestApp app(events);
    ASSERT_EQ(app.CApp::Run(), 1);
    // With neither file present the built-in settings apply, under which Widget is on.
    EXPECT_TRUE(events.Has("start:Widget"));
    EXPECT_EQ(ReadFile("quarn.cfg").rfind("[Application]\n", 0), 0u);
}

TEST_F(StartUp, DescriptorThatCannotBeReadEndsTheStartUp)
{
    // Three ways to fail: no file, a readable one that is not in the encrypted form, and an
    // encrypted one whose XML elements are never closed.
    struct Case {
        const char* name;
        bool write;
        bool encrypted;
        const char* xml;
    };
    const Case cases[] = {
        {"missing", false, false, nullptr},
        {"plain XML", true, false, kTestDescriptor},
        {"not XML", true, true, "<configdescriptor><config>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The descriptor and the log of the case before are removed, or their contents could make
        // the next case pass.
        std::filesystem::remove("quarn.cfgml");
        std::filesystem::remove_all("logs");
        // WriteDescriptor stores the text in encrypted form and WriteFile stores it as it is,
        // which is the difference between the last two cases.
        if (c.write && c.encrypted)
            WriteDescriptor("quarn.cfgml", c.xml);
        else if (c.write)
            WriteFile("quarn.cfgml", c.xml);
        EventList events;
        CCapturedConsole console;
        {
            CTestApp app(events);
            EXPECT_EQ(app.CApp::Run(), 0);
            EXPECT_EQ(app.GetDescriptorRoot(), nullptr);
        }
        EXPECT_FALSE(events.Has("configure:app"));
        EXPECT_NE(ReadFile("logs/Quarn.log").find("Error initializing configuration descriptor file, exiting"),
                  std::string::npos);
        EXPECT_NE(console.shown.find(
                      "Error initializing configuration descriptor file. Please check this product is installed "
                      "correctly"),
                  std::string::npos);
        EXPECT_FALSE(Exists("quarn.cfg")) << "no configuration is generated without a descriptor";
    }
}

TEST_F(StartUp, DescriptorIsFoundInTheDescriptorFolder)
{
    // There is no descriptor beside the configuration here, only the one in the subfolder, so the
    // start succeeds only if that place is searched as well.
    WriteDescriptor("cfgml/quarn.cfgml");
    EventList events;
    CTestApp app(events);
    EXPECT_EQ(app.CApp::Run(), 1);
    EXPECT_NE(app.GetDescriptorRoot(), nullptr);
}

TEST_F(StartUp, EncryptedConfigurationFailsAndIsKept)
{
    WriteDescriptor("quarn.cfgml");
    // A configuration that exists but cannot be read must not be treated like a missing one, for
    // then a generated file would overwrite it. The content is therefore compared after the failed
    // start.
    const std::string encrypted = "ENCRYPTED.V001.03\x01\x02\x03";
    WriteFile("quarn.cfg", encrypted);
    EventList events;
    CTestApp app(events);
    EXPECT_EQ(app.CApp::Run(), 0);
    EXPECT_FALSE(events.Has("configure:app"));
    EXPECT_EQ(ReadFile("quarn.cfg"), encrypted);
}

TEST_F(StartUp, ConfigureFailureEndsTheStartUpBeforeComponents)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CCapturedConsole console;
    CTestApp app(events);
    // Makes the application's own configuration step report failure, although the descriptor and
    // the files are in order.
    app.configureResult = 0;
    EXPECT_EQ(app.CApp::Run(), 0);
    EXPECT_FALSE(events.Has("configure:Widget"));
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Error initializing from configuration file, exiting"),
              std::string::npos);
    EXPECT_NE(console.shown.find("Error initializing from configuration file. Please check this product is "
                                 "installed correctly"),
              std::string::npos);
}

TEST_F(StartUp, ReconfigurationKeepsCountsSinceTheLastSave)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CTestApp app(events);
    ASSERT_EQ(app.CApp::Run(), 1);
    CStatistic* stat = nullptr;
    app.GetStatistics().GetManager()->GetStat(kStatCounter, "messages", &stat);
    ASSERT_NE(stat, nullptr);
    // The count is 0 when it is saved and 5 in memory afterwards. Loading the file again during
    // the second configuration would lose those 5.
    app.GetStatistics().GetManager()->Save(1);
    stat->Add(5);
    ASSERT_NE(app.ConfigureFromFile(), 0);
    EXPECT_EQ(stat->Get(), 5) << "a second set-up must not load the saved counts again";
}

TEST_F(StartUp, DamagedStatisticsFilesAreReportedInTheApplicationLog)
{
    WriteDescriptor("quarn.cfgml");
    WriteFile("stats/emailmeta.dat", "messages:0:-8\n");
    EventList events;
    CTestApp app(events);
    ASSERT_EQ(app.CApp::Run(), 1);
    std::string log = ReadFile("logs/Quarn.log");
    EXPECT_NE(log.find("emailmeta.dat line 1:"), std::string::npos) << log;
    // The list is empty once its entries have been written to the log, so a later pass cannot
    // report them again.
    EXPECT_EQ(app.GetStatistics().GetManager()->Problems().count, 0) << "each problem is logged once";
}

TEST_F(StartUp, ForcedExchangeIsReadFromTheDefaultSection)
{
    WriteDescriptor("quarn.cfgml");
    // The setting stands under [Default] and not under [Application], so it takes effect only if
    // that section is read.
    WriteFile("quarn.cfg", "[Default]\nExchangeForcePresent=1\n");
    EventList events;
    CTestApp app(events);
    ASSERT_EQ(app.CApp::Run(), 1);
    EXPECT_EQ(app.IsExchangeForcedPresent(), 1);
}

}  // namespace

TEST_F(StartUp, TheIPLocatorIsReadFromTheDataFolderAndAMissingFileEmptiesIt)
{
    WriteDescriptor("quarn.cfgml");
    // An empty file is enough to keep the start from generating a configuration of its own.
    WriteFile("quarn.cfg", "");
    // The round without the file has to come first, because the data folder made in the second
    // round is not removed again.
    for (bool present : {false, true}) {
        std::filesystem::remove_all("logs");
        if (present) {
            std::filesystem::create_directories("data");
            // A newly made locator is saved, so the file holds just the built-in countries, and
            // finding them later shows that the file was read.
            ASSERT_EQ(CIPLocation().Save("data/iplocation.dat"), kLocatorOk);
        }
        EventList events;
        SetAdminServerFactory([](int, CServiceApp*) -> CAdminServer* { return new CQuietAdminServer; });
        CTestApp app(events, "/opt/quarn/quarn", 10000);
        SetAdminServerFactory(nullptr);
        ASSERT_TRUE(RunAndStop(app)) << ReadFile("logs/Quarn.log");
        std::string log = ReadFile("logs/Quarn.log");
        EXPECT_NE(log.find("Initializing IP locator"), std::string::npos) << log;
        // The failure line must be there exactly when the file is not: with present false the
        // search has to succeed, with true it has to find nothing.
        EXPECT_EQ(log.find("IP locator read failed") == std::string::npos, present) << log;
        // Without the file even the built-in countries are gone.
        EXPECT_EQ(app.GetIPLocator()->FindLocationByCode("AU") != 0, present);
        EXPECT_EQ(app.GetIPLocator()->GetLocation(SlotOfCountryCode("BE")) != nullptr, present);
    }
}
