/*
 * Checks the application object from outside: the names and folders it derives from its program
 * path, the product tokens it fills in, the log it hands out for a name, the statistics files it
 * takes over, and the switches that keep it from writing files. Tests that need components first
 * write a descriptor and then call CApp::Run(), which must return 1 before components are looked
 * at. The statistics tests put each application in its own scope, so it is destroyed before the
 * next one starts on the same folder. An EventList passed to the constructor records what the
 * application did.
 */
#include "app_fixture.h"

#include "core/logs/log.h"
#include "host/app_statistics.h"
#include "host/run_status.h"

namespace {

using AppObject = AppFolder;

// A folder called "release", in any case, is cut off together with everything below it:
// "/opt/prog/release/Sub/quarn" gives "/opt/prog". Only a whole folder name counts, so
// "/opt/PreRelease" stays. The service name drops the extension, and both slash styles work.
TEST_F(AppObject, ServiceNameAndProgramFolderComeFromTheProgramPath)
{
    // A bare program name has no folder part, so the current directory is the expected answer for
    // the last case.
    std::string current = std::filesystem::current_path().string();
    struct Case {
        const char* program;
        const char* serviceName;
        std::string folder;
    };
    const Case cases[] = {
        {"C:\\Prog\\Release\\svc.EXE", "svc", "C:\\Prog"},
        {"/opt/prog/release/Sub/quarn", "quarn", "/opt/prog"},
        {"/opt/prog/quarn.exe", "quarn", "/opt/prog"},
        {"/opt/PreRelease/quarn", "quarn", "/opt/PreRelease"},
        {"quarn", "quarn", current},
    };
    EventList events;
    CTestApp app(events);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        app.GetPlace().SetProgramPath(c.program);
        EXPECT_STREQ(app.GetServiceName(), c.serviceName);
        EXPECT_EQ(std::string(app.GetPlace().GetProgramFolder()), c.folder);
    }
}

TEST_F(AppObject, ProductTokens)
{
    EventList events;
    CTestApp app(events);
    struct Case {
        const char* token;
        int handled;
        const char* text;
    };
    // Known names match by their beginning, so "TWK_PRODUCT_VERSIONX" still yields the version,
    // and they match by case, so the lower-case name is not handled.
    const Case cases[] = {
        {"TWK_PRODUCT_NAME", 1, "Quarn"},
        {"TWK_PRODUCT_VERSION", 1, "2.5"},
        {"TWK_PRODUCT_BUILD", 1, "77"},
        {"TWK_PRODUCT_VERSIONX", 1, "2.5"},
        {"TWK_PRODUCT_", 0, ""},
        {"TWK_STAT_X", 0, ""},
        {"twk_product_name", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // Starting with "<" shows that a token's text is appended, giving "<2.5", and that an
        // unhandled token leaves the output as it was.
        CStr out("<");
        EXPECT_EQ(app.ResolveToken(c.token, out), c.handled);
        EXPECT_EQ(std::string(out.data), std::string("<") + c.text);
    }
}

TEST_F(AppObject, BuildDefaultsWhenNoneIsGiven)
{
    CServiceApp app(0, "Maker", "", "Quarn", "", "1.0", nullptr);
    EXPECT_STREQ(app.GetTexts().GetBuild(), "1-1-1");
}

TEST_F(AppObject, ComponentLogIsFoundByExactSectionOrDisplayName)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    CTestApp app(events);
    ASSERT_EQ(app.CApp::Run(), 1);
    CLog* widget = app.GetComponent(0)->GetLog();
    CLog* gadget = app.GetComponent(1)->GetLog();
    ASSERT_NE(widget, nullptr);
    struct Case {
        const char* name;
        CLog* log;
    };
    // Names that match nothing, null and empty ones included, fall back to the application's own
    // log. "GADGET" differs only in case and therefore falls back too.
    const Case cases[] = {
        {"widget", widget}, {"Widget", widget}, {"gadget", gadget},  {"GADGET", app.GetLog()},
        {"", app.GetLog()}, {nullptr, app.GetLog()}, {"application", app.GetLog()}, {"Quarn", app.GetLog()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(app.GetComponentLog(c.name), c.log);
    }
}

// An application whose statistics an earlier version kept under another
// series, as the archive-store service's were kept as the mail server's.
class CRenamedStatisticsApp : public CTestApp {
public:
    using CTestApp::CTestApp;
    // The series is the front part of each statistics file name: "ostrel" and "day.dat" make
    // "ostrelday.dat".
    const char* StatisticsSeries() const override { return "ostrel"; }
    const char* LegacyStatisticsSeries() const override { return "email"; }
};

TEST_F(AppObject, ArchiveStoreServiceTakesOverTheOldStatisticsOnce)
{
    const char* endings[] = {"meta.dat", "day.dat", "hour.dat", "min.dat", ".dat"};
    for (const char* ending : endings)
        WriteFile(std::string("stats/email") + ending, std::string("old ") + ending);
    EventList events;
    {
        CRenamedStatisticsApp app(events, "/opt/ostrel/Ostrel");
        app.GetStatistics().InitStatistics();
    }
    for (const char* ending : endings)
        EXPECT_EQ(ReadFile(std::string("stats/ostrel") + ending), std::string("old ") + ending) << ending;

    // The old file gets new text so that a repeated copy would show up in the check below.
    WriteFile("stats/emailday.dat", "newer");
    {
        CRenamedStatisticsApp app(events, "/opt/quarn/quarn");
        app.GetStatistics().InitStatistics();
    }
    EXPECT_EQ(ReadFile("stats/ostrelday.dat"), "old day.dat") << "a second start copies nothing";

    // Both series are removed, so a file found afterwards could only come from the last
    // application.
    std::filesystem::remove_all("stats");
    WriteFile("stats/emailmeta.dat", "old");
    {
        CTestApp app(events, "/opt/ostrel/ostrel");
        app.GetStatistics().InitStatistics();
    }
    EXPECT_FALSE(Exists("stats/ostrelmeta.dat")) << "the application says what it takes, not its name";
}

TEST_F(AppObject, SwitchedOffRunStatusAndStatisticsLeaveNoFiles)
{
    WriteDescriptor("quarn.cfgml");
    EventList events;
    {
        CTestApp app(events);
        // Both switches have to be set before Run(), which is where the files would be created.
        app.GetRunStatus().keepsRunStatus = 0;
        app.GetStatistics().keepsStatistics = 0;
        ASSERT_EQ(app.CApp::Run(), 1);
        EXPECT_EQ(app.GetStatistics().GetManager(), nullptr);
        EXPECT_FALSE(events.Has("counters:Widget"));
        EXPECT_FALSE(events.Has("counters without manager:Widget"));
        EXPECT_FALSE(Exists("quarnrun.status"));
        EXPECT_FALSE(Exists("stats"));
    }
    // The first application's configuration file has to go, or the last check could not tell who
    // wrote it. The descriptor stays in place.
    std::filesystem::remove("quarn.cfg");
    EventList unconfigured;
    CTestApp app(unconfigured);
    app.readsConfiguration = 0;
    ASSERT_EQ(app.CApp::Run(), 1) << "without configuration nothing is read, not even a descriptor";
    EXPECT_FALSE(unconfigured.Has("configure:app"));
    EXPECT_FALSE(Exists("quarn.cfg"));
}

}  // namespace
