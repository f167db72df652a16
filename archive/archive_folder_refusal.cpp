// The refusal state of an archive working folder.
#include "archive/archive_folder_refusal.h"

#include "platform/environment_number.h"
#include "storage/storage_result.h"

#include <cstring>
#include <sys/statvfs.h>
#include <utility>

// Holds a folder's refusal in one string: reason is empty while writes go through and filled from
// a failure until the next success. Refused fills it and sets the next try, TryDue lets one try a
// period pass, and Took empties it.
std::chrono::milliseconds CArchiveFolderRefusal::DefaultRetryPeriod()
{
    static const int32_t period =
        PositiveEnvironmentNumber("QUARN_ARCHIVE_RETRY_MS", static_cast<int32_t>(kRetryPeriod.count()));
    return std::chrono::milliseconds(period);
}

bool CArchiveFolderRefusal::Refused(std::string why)
{
    const bool started = reason.empty();
    // An empty reason would mean the folder takes files, so a general phrase replaces it.
    reason = why.empty() ? std::string("the write failed") : std::move(why);
    nextTry = std::chrono::steady_clock::now() + period;
    return started;
}

bool CArchiveFolderRefusal::Took()
{
    named.clear();
    return !std::exchange(reason, std::string()).empty();
}

bool CArchiveFolderRefusal::TryDue()
{
    if (reason.empty())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextTry)
        return false;
    // Moved on before the write's outcome is known: with 5000 ms, a try at 12 s holds others back
    // until 17 s.
    nextTry = now + period;
    return true;
}

std::string WriteFailureReason(const std::string& folder, int storeResult, int errorNumber)
{
    if (storeResult == kFileStoreFull)
        return "it holds as many files as it may";
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) == 0) {
        if (volume.f_flag & ST_RDONLY)
            return "its file system is read-only";
        if (volume.f_bavail == 0)
            return "its file system is full";
    }
    if (errorNumber != 0)
        return std::strerror(errorNumber);
    return "the write failed";
}
