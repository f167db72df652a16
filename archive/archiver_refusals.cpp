// The Archiver when the archive store refuses its files: below the store's
// disk reserve the Queue waits and the status is asked on the status
// cadence until the store has room; a file too large for the store goes to
// the error folder, shown in the status and reported to the administrators.
#include "archive/archiver.h"

#include "core/logs/log.h"
#include "mailcore/archiveclient/ostrel_status_job.h"
#include "mailcore/store_alert.h"
#include "message/message_file_header.h"
#include "net/http_job_client.h"
#include "storage/email_store.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The folder named here is the one OnFileRefused moves files into and StatusWarnings counts, so
// the three change together.
const StoreAlertText kRefusedCopyAlert = {
    "%s Alert: the archive store refused %ld message(s) as too large.",
    "This is an automatic notification from your installation of %s.\r\n\r\n"
    "The archive store refused %ld message(s) larger than it takes (its MaxFile setting in ostrel.cfg).\r\n"
    "They were moved to the folder archive/error/ and are not archived. The Archiver's log names each file.\r\n"
    "To archive them, raise [Indexer] MaxFile in ostrel.cfg and move the files back to archive/queue/.\r\n",
    "alert",
};

// The regular files of folder.
int32_t CountFiles(const std::string& folder)
{
    int32_t count = 0;
    std::error_code error;
    // With the error code nothing throws: a missing folder counts as 0, and a failed step ends the
    // walk with the count so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file(error))
            ++count;
    return count;
}

}  // namespace

int64_t CArchiver::StoreFileLimit()
{
    std::lock_guard held(archiverLock);
    return storeMaxFile;
}

int64_t CArchiver::LargestMessageKept()
{
    // The envelope (sender and recipients) the queued copy carries after
    // the message.
    constexpr int64_t kEnvelopeRoom = 64 * 1024;
    // 0 stands for no limit: SMTP archiving or the Archiver is off, or no positive store limit is
    // set.
    const int64_t limit = smtp.enableSmtp && IsEnabled() ? StoreFileLimit() : 0;
    if (limit <= 0)
        return 0;
    // The floor of 1 keeps a very small limit from turning into "no limit": a limit of 65536 less
    // the envelope room leaves 0 before the header is even taken off, and 0 or less must not reach
    // the caller.
    return std::max<int64_t>(1, limit - kMessageFileHeaderSize - kEnvelopeRoom);
}

void CArchiver::OnStoreTakesAgain()
{
    RequeueForIndex();
}

void CArchiver::OnFileRefused(const std::string& path, ArchiveRefusal reason, int64_t limit)
{
    COstrelClient::OnFileRefused(path, reason, limit);
    // For another reason the file stays where it is, so that it can be taken later.
    if (reason != ArchiveRefusal::kTooLarge)
        return;
    std::error_code error;
    // Both paths are resolved before they are compared, since links, relative parts or the
    // folder's trailing slash would make equal places look different. Only a file directly in
    // Queue is moved.
    const fs::path file = fs::weakly_canonical(path, error);
    const fs::path queueFolder = fs::weakly_canonical(handOver.Queue().Files().Folder(), error);
    if (file.parent_path() != queueFolder)
        return;
    handOver.MoveToErrorFolder(path.c_str());
    // MoveToErrorFolder reports no result, so a file still at its old path means the move failed:
    // it is then neither logged as moved nor alerted.
    if (fs::exists(path, error))
        return;
    Log(kLogError, kLogCritical, "Moved '%s' to %serror/: the archive store does not take it",
        file.filename().c_str(), ArchiveFolder().c_str());
    SendStoreAlert(*this, alertStore, kRefusedCopyAlert, 1);
}

std::vector<std::string> CArchiver::StatusWarnings()
{
    std::vector<std::string> warnings;
    {
        // The block ends the lock before the error folder is walked, so slow disk reads don't hold
        // up the hand-over.
        std::lock_guard held(archiverLock);
        const CArchiveFolderRefusal& inputRefusal = handOver.InputRefusal();
        const CArchiveFolderRefusal& queueRefusal = handOver.QueueRefusal();
        if (inputRefusal.Refusing())
            warnings.push_back("The archive input " + handOver.Input().Files().Folder() + " takes no copies (" +
                               inputRefusal.Reason() + "): messages to archive wait in quarn until it does");
        if (queueRefusal.Refusing())
            warnings.push_back("The archive queue " + handOver.Queue().Files().Folder() + " takes no copies (" +
                               queueRefusal.Reason() + "): copies wait in the archive input until it does");
        if (storeRefusing)
            warnings.emplace_back(
                "The archive store refuses new files: its free disk space is below its reserve (DiskReserve); "
                "messages wait in archive/queue/");
    }
    // Counted from the disk on each call, so the warning goes once the files are taken out of the
    // folder.
    const int32_t refused = CountFiles(ArchiveFolder() + "error/");
    if (refused > 0)
        warnings.push_back(std::to_string(refused) +
                           " message(s) the archive store refused wait in archive/error/ (see the Archiver log)");
    return warnings;
}

void CArchiver::AskStatusWhileRefused()
{
    {
        std::lock_guard held(archiverLock);
        const time_t now = time(nullptr);
        if (!storeRefusing || now - statusTime <= kStatusInterval)
            return;
        // Set under the lock before the request goes out, so that a second caller finds the new
        // time and returns instead of asking too.
        statusTime = now;
    }
    SendStatusRequest();
}
