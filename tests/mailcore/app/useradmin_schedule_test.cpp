// The scheduled user imports on an injected clock: a CSV file is taken only
// after two looks see one size, a missing file or a failed import retries
// after a minute, a failed directory import (Active Directory or LDAP)
// after five minutes.
#include "mailcore/app/scheduled_user_imports.h"

#include "tests/support/core/lines_log.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"

#include <gtest/gtest.h>

#include <string>

namespace {

time_t scheduleNow = 1'000'000;
time_t ScheduleClock()
{
    return scheduleNow;
}

class ScheduledImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
        scheduleNow = 1'000'000;
        imports.SetClock(ScheduleClock);
        imports.csv.on = true;
        imports.csv.minutes = 10;
        imports.csvPath = folder.Path("users.csv");
    }

    // Advances the clock, then runs the due imports.
    bool RunAfter(int64_t seconds)
    {
        scheduleNow += seconds;
        return imports.Run();
    }

    TempFolder folder;
    CUserDatabase db;
    CUserAdmin admin{&db, nullptr};
    LinesLog log{"schedule", kLogDebug};
    CScheduledUserImports imports{&admin, &log};
};

TEST_F(ScheduledImportTest, CsvWaitsForAStableSizeAndRetriesAfterAMinute)
{
    // Missing: retried one minute later, not at the next idle pass.
    EXPECT_FALSE(RunAfter(0));
    EXPECT_TRUE(log.Has("Scheduled user import from CSV: file " + imports.csvPath + " missing, retry 1 minute"));
    log.lines.clear();
    EXPECT_FALSE(RunAfter(30));
    EXPECT_TRUE(log.lines.empty());

    folder.Write("users.csv", "ann,pw,ann@example.test,Ann\n");
    EXPECT_FALSE(RunAfter(31));  // first look remembers the size
    folder.Write("users.csv", "ann,pw,ann@example.test,Ann\nbo,pw,bo@example.test,Bo\n");
    EXPECT_FALSE(RunAfter(1));  // still growing
    EXPECT_TRUE(RunAfter(1));   // same size twice: imported
    EXPECT_TRUE(log.Has("Scheduled user import from CSV success: Added 2, Updated 0, Deleted 0"));

    // Not again before the interval.
    EXPECT_FALSE(RunAfter(600));
    EXPECT_FALSE(RunAfter(1));
    EXPECT_TRUE(RunAfter(1));

    // A file without user lines fails and retries after a minute.
    folder.Write("users.csv", "too,short\n");
    log.lines.clear();
    EXPECT_FALSE(RunAfter(601));
    EXPECT_FALSE(RunAfter(1));
    EXPECT_TRUE(log.Has("Scheduled user import from CSV failed (retry in 1 minute): Added 0, Updated 0, Deleted 0"));
    EXPECT_FALSE(RunAfter(59));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_FALSE(RunAfter(2));  // remembers the size again
}

TEST_F(ScheduledImportTest, FailedDirectoryImportsRetryAfterFiveMinutes)
{
    imports.csv.on = false;
    struct Case {
        CScheduledUserImports::Schedule* schedule;
        DirectorySource* source;
        const char* line;
    } cases[] = {
        {&imports.activeDirectory, &imports.activeDirectorySource,
         "Scheduled user import from active directory (retry 1 minute): "},
        {&imports.ldap, &imports.ldapSource, "Scheduled user import from LDAP (retry 1 minute): "},
    };
    for (const Case& c : cases) {
        imports.activeDirectory.on = imports.ldap.on = false;
        c.schedule->on = true;
        c.schedule->minutes = 60;
        c.source->host = "127.0.0.1";
        c.source->port = 1;  // nothing listens
        c.source->security.transport = LdapTransport::Plain;
        log.lines.clear();
        EXPECT_FALSE(RunAfter(0));
        ASSERT_EQ(log.lines.size(), 1u) << c.line;
        EXPECT_EQ(log.lines[0].rfind(c.line, 0), 0u) << log.lines[0];
        EXPECT_FALSE(RunAfter(299));
        EXPECT_EQ(log.lines.size(), 1u) << c.line;
        EXPECT_FALSE(RunAfter(2));
        EXPECT_EQ(log.lines.size(), 2u) << c.line;
    }
}

}  // namespace
