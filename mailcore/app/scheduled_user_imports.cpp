// The scheduled CSV and LDAP user imports.
#include "mailcore/app/scheduled_user_imports.h"

#include "core/logs/log.h"

#include <sys/stat.h>

// The comparison is strict: with minutes at 60, an import last run at 10000 is not yet due at
// 13600 but is at 13601. A last of 0, the value before the first run, is due at once when the
// clock reads seconds since 1970. The minutes are widened before the multiplication, so a long
// interval cannot overflow 32 bits.
bool CScheduledUserImports::Due(const Schedule& schedule, int64_t last, int64_t now) const
{
    return schedule.on && now - last > static_cast<int64_t>(schedule.minutes) * 60;
}

void CScheduledUserImports::Retry(const Schedule& schedule, int64_t* last, int64_t now, int64_t retry)
{
    // A last of 0 is first placed one interval back; 0 plus a retry of 60 would still lie far in
    // the past and the import would be due at every pass. With minutes 60, now 10000 and retry 60,
    // last becomes 6400, then 6460, so Due answers true from 10061 on.
    if (*last == 0)
        *last = now - static_cast<int64_t>(schedule.minutes) * 60;
    *last += retry;
}

bool CScheduledUserImports::RunCsv(int64_t now)
{
    struct stat info {};
    if (stat(csvPath.c_str(), &info) != 0) {
        if (log)
            log->Printf(kLogError, kLogGeneral, "Scheduled user import from CSV: file %s missing, retry 1 minute",
                        csvPath.c_str());
        Retry(csv, &csvLast, now, kCsvRetrySeconds);
        return false;
    }
    // A file still being written is taken once two looks see one size.
    if (csvSize != static_cast<int64_t>(info.st_size)) {
        csvSize = static_cast<int64_t>(info.st_size);
        // csvLast stays as it is, so the import is still due and the next Run takes the second
        // look.
        return false;
    }
    // Forgetting the size makes the next import, or the retry after a failure, wait for two equal
    // looks again.
    csvSize = -1;
    std::string message;
    if (admin->ImportUsersCSVFile(csvPath.c_str(), options, &message) != 0) {
        if (log)
            log->Printf(kLogError, kLogGeneral, "Scheduled user import from CSV failed (retry in 1 minute): %s",
                        message.c_str());
        Retry(csv, &csvLast, now, kCsvRetrySeconds);
        return false;
    }
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Scheduled user import from CSV success: %s", message.c_str());
    csvLast = now;
    return true;
}

bool CScheduledUserImports::RunDirectory(bool activeDirectory, int64_t now)
{
    const char* name = activeDirectory ? "active directory" : "LDAP";
    const Schedule& schedule = activeDirectory ? this->activeDirectory : ldap;
    int64_t* last = activeDirectory ? &activeDirectoryLast : &ldapLast;
    std::string message;
    const int result = activeDirectory ? admin->ImportActiveDirectoryUsers(activeDirectorySource, options, &message)
                                       : admin->ImportLdapUsers(ldapSource, options, &message);
    if (result != 0) {
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Scheduled user import from %s (retry 1 minute): %s", name,
                        message.c_str());
        Retry(schedule, last, now, kDirectoryRetrySeconds);
        return false;
    }
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Scheduled user import from %s success: %s", name, message.c_str());
    *last = now;
    return true;
}

bool CScheduledUserImports::Run()
{
    const int64_t now = clock();
    bool changed = false;
    if (Due(csv, csvLast, now))
        changed = RunCsv(now) || changed;
    // The call stands left of the ||, so an earlier success cannot short-circuit it away.
    if (Due(activeDirectory, activeDirectoryLast, now))
        changed = RunDirectory(true, now) || changed;
    if (Due(ldap, ldapLast, now))
        changed = RunDirectory(false, now) || changed;
    return changed;
}
