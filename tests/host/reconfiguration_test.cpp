// A running service takes a new configuration: an edited file under the
// rules of the file watch, a text scheduled by an administrator, and a file
// it cannot write. The clock is driven; file times are set explicitly.
#include "loaded_app.h"

#include "core/config/config.h"
#include "host/main_loop.h"
#include "host/reconfiguration.h"

#include <memory>
#include <regex>

namespace {

class Reconfiguration : public LoadedApp {
protected:
    static std::string Colour(CTestApp& app)
    {
        CStr value;
        app.GetConfig()->ReadString("Widget", "Colour", value, "");
        return value.data ? value.data : "";
    }

    // Ten calls in a row hold exactly one full tick, wherever they start.
    static void Ticks(CTestApp& app, int count)
    {
        for (int i = 0; i < count; ++i)
            app.GetMainLoop().Tick();
    }
};

TEST_F(Reconfiguration, EditedFileIsTakenOnlyUnderTheWatchRules)
{
    auto app = Load("[Widget]\nColour=red\n");
    struct Step {
        const char* text;        // the file's new content
        int savedAfterLoad;      // its time, seconds after the last load
        int secondsSinceCheck;   // the clock, seconds after the last check
        int taken;               // whether the full tick takes it as pending
        const char* colourAfter; // in memory after the next full tick
    };
    const Step steps[] = {
        {"[Widget]\nColour=red\n", 60, 121, 0, "red"},    // touched: the checksum is the same
        {"[Widget]\nColour=green\n", 60, 60, 0, "red"},   // the last check was too recent
        {"[Widget]\nColour=green\n", 60, 121, 1, "green"},
        // Saved within 5 s of that load, and long settled at the next check:
        // taken, not passed over for good.
        {"[Widget]\nColour=blue\n", 5, 121, 1, "blue"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        WriteFile("quarn.cfg", step.text);
        SetModifiedTime("quarn.cfg", app->GetConfigStamp().GetLoadTime() + step.savedAfterLoad);
        now = app->GetMainLoop().GetLastConfigCheck() + step.secondsSinceCheck;
        Ticks(*app, 10);
        EXPECT_EQ(app->HasPendingConfig(), step.taken);
        Ticks(*app, 10);
        EXPECT_EQ(app->HasPendingConfig(), 0);
        EXPECT_EQ(Colour(*app), step.colourAfter);
    }
    EXPECT_EQ(app->GetConfigStamp().GetLoadTime(), now);
    EXPECT_NE(ReadFile("quarn.cfg.backup").find("Colour=green"), std::string::npos);

    // The applied file now names the version and the time of the update.
    CConfig written;
    ASSERT_EQ(written.LoadFile("quarn.cfg"), 0);
    CStr version, updated;
    EXPECT_EQ(written.ReadString("Default", "ServiceVersion", version, ""), 0);
    EXPECT_STREQ(version.data, "2.5.77");
    EXPECT_EQ(written.ReadString("Default", "ConfigUpdated", updated, ""), 0);
    EXPECT_TRUE(std::regex_match(updated.data, std::regex("[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                         "\\d\\d:\\d\\d:\\d\\d")))
        << updated.data;
}

TEST_F(Reconfiguration, ASaveCloseBehindTheLoadWaitsUntilItHasSettled)
{
    auto app = Load("[Widget]\nColour=red\n");
    WriteFile("quarn.cfg", "[Widget]\nColour=blue\n");
    SetModifiedTime("quarn.cfg", app->GetConfigStamp().GetLoadTime() + 2);
    now = app->GetConfigStamp().GetLoadTime() + 4;
    EXPECT_EQ(app->CheckConfigFile(), 0);  // an editor may still be writing it
    now += 4;
    EXPECT_EQ(app->CheckConfigFile(), 1);
    EXPECT_EQ(app->HasPendingConfig(), 1);
}

TEST_F(Reconfiguration, ScheduledTextIsAppliedOnTheTenthTickAndItsOwnWriteIsNotTakenAgain)
{
    auto app = Load("[Widget]\nColour=red\n");
    app->GetMainLoop().Tick();
    app->GetReconfiguration().Schedule(std::make_unique<CStr>("[Widget]\nColour=blue\n"));
    Ticks(*app, 9);
    EXPECT_EQ(Colour(*app), "red");
    EXPECT_EQ(app->HasPendingConfig(), 1);
    app->GetMainLoop().Tick();
    EXPECT_EQ(Colour(*app), "blue");
    EXPECT_EQ(app->HasPendingConfig(), 0);

    // Even with a file time well past the settling time, the file the
    // service wrote is its own: the checksum is the one it kept.
    SetModifiedTime("quarn.cfg", app->GetConfigStamp().GetLoadTime() + 60);
    now += 200;
    EXPECT_EQ(app->CheckConfigFile(), 0);
    EXPECT_EQ(app->HasPendingConfig(), 0);

    std::unique_ptr<char, decltype(&free)> config(app->GetReconfiguration().GetConfigText(), free);
    EXPECT_NE(std::string(config.get()).find("Colour=blue"), std::string::npos);
    EXPECT_NE(std::string(config.get()).find("ServiceVersion=2.5.77"), std::string::npos);
}

TEST_F(Reconfiguration, ReadOnlyFileKeepsItsContentWhileTheTextIsApplied)
{
    // Only Critical lines reach the log.
    const std::string original = "[Default]\nLogLevel=Critical\n[Widget]\nColour=red\n";
    auto app = Load(original);
    ASSERT_EQ(chmod("quarn.cfg", 0444), 0);
    app->GetReconfiguration().Schedule(std::make_unique<CStr>("[Default]\nLogLevel=Critical\n[Widget]\nColour=blue\n"));
    EXPECT_EQ(app->Reconfigure(), 1);
    EXPECT_EQ(Colour(*app), "blue");
    EXPECT_EQ(ReadFile("quarn.cfg"), original);
    EXPECT_NE(ReadFile("logs/Quarn.log").find("Error: Failed to write new config file, is the file read-only?"),
              std::string::npos)
        << ReadFile("logs/Quarn.log");
    // The old file is older than this load and is not taken up again.
    now += 200;
    EXPECT_EQ(app->CheckConfigFile(), 0);
}

TEST_F(Reconfiguration, RepeatedSectionsAddToTheFirstAndAreLoggedOncePerLoad)
{
    const auto warnings = [](const std::string& named) {
        const std::string log = ReadFile("logs/Quarn.log");
        const std::string line = "Warning: Configuration file quarn.cfg names " + named + " more than once";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    };
    // The block appended at the end does not hide the first one.
    auto app = Load("[Widget]\nColour=red\nSize=2\n[Other]\nA=1\n[Widget]\nShape=round\n");
    EXPECT_EQ(Colour(*app), "red");
    CStr shape;
    EXPECT_EQ(app->GetConfig()->ReadString("Widget", "Shape", shape, ""), 0);
    EXPECT_STREQ(shape.data, "round");
    EXPECT_EQ(warnings("[Widget]"), 1u) << ReadFile("logs/Quarn.log");

    app->GetReconfiguration().Schedule(std::make_unique<CStr>("[Widget]\nColour=red\nSize=2\nColour=blue\nSize=3\n"));
    EXPECT_EQ(app->Reconfigure(), 1);
    EXPECT_EQ(Colour(*app), "blue");
    EXPECT_EQ(warnings("[Widget] Colour"), 1u) << ReadFile("logs/Quarn.log");
    EXPECT_EQ(warnings("[Widget] Size"), 0u);
}

TEST_F(Reconfiguration, TextWithoutSectionsLeavesTheConfigurationAlone)
{
    const std::string original = "[Widget]\nColour=red\n";
    auto app = Load(original);
    for (const char* junk : {"Colour=blue\n", ""}) {
        SCOPED_TRACE(junk);
        app->GetReconfiguration().Schedule(std::make_unique<CStr>(junk));
        EXPECT_EQ(app->Reconfigure(), 1);
        EXPECT_EQ(Colour(*app), "red");
        EXPECT_EQ(ReadFile("quarn.cfg"), original);
        EXPECT_EQ(app->HasPendingConfig(), 0);
    }
}

}  // namespace
