// The scheduled user imports of the mail server's idle work: a CSV file
// imported once its size has stopped changing, and an Active Directory
// domain and an LDAP directory synchronised, each at its interval, with a
// retry after a failure.
#pragma once

#include "foundation/time/clock_source.h"
#include "mailcore/useradmin/user_admin.h"

#include <cstdint>
#include <string>

class CLog;

class CScheduledUserImports {
public:
    struct Schedule {
        bool on = false;
        int32_t minutes = 60;
    };

    // Imports through admin, logging to log (neither owned; log may be null).
    CScheduledUserImports(CUserAdmin* admin, CLog* log) : admin(admin), log(log) {}

    // Runs the imports that are due; true when one of them succeeded (the
    // users changed). Last run times and the CSV file's remembered size
    // outlive a change of the settings below.
    bool Run();
    // Where the lines go from now on (may be null).
    void SetLog(CLog* target) { log = target; }
    // Where the time is read; for tests.
    void SetClock(ClockSource reader) { clock = reader; }

    Schedule csv;
    std::string csvPath;
    Schedule activeDirectory;
    DirectorySource activeDirectorySource;
    Schedule ldap;
    DirectorySource ldapSource;
    UserImportOptions options;

    // After a failed CSV import or a missing file, and after a failed
    // directory import.
    static constexpr int64_t kCsvRetrySeconds = 60;
    static constexpr int64_t kDirectoryRetrySeconds = 300;

private:
    // Whether the schedule's interval has passed since last.
    bool Due(const Schedule& schedule, int64_t last, int64_t now) const;
    // Moves last so that the next attempt comes after retry seconds.
    static void Retry(const Schedule& schedule, int64_t* last, int64_t now, int64_t retry);
    bool RunCsv(int64_t now);
    // One directory's import: Active Directory, or LDAP when not
    // activeDirectory.
    bool RunDirectory(bool activeDirectory, int64_t now);

    CUserAdmin* admin;
    CLog* log;
    ClockSource clock = SystemSeconds;
    int64_t csvLast = 0;
    int64_t activeDirectoryLast = 0;
    int64_t ldapLast = 0;
    int64_t csvSize = -1;  // -1: no size remembered
};
