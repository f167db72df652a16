// The import of the server's own mailboxes.
#include "archive/imports/tarnwick_import.h"

#include "core/logs/log.h"
#include "foundation/text/binstr.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/mailfolder/message_cache_entry.h"

#include <algorithm>

CTarnwickImport::CTarnwickImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CArchiveImport(std::move(importHost), "TarnwickImport", 1, now)
{
}

CTarnwickImport::~CTarnwickImport()
{
    // The thread runs this class's overrides and uses ownedRoot. Both are gone by the time the
    // base destructor runs, so the stop has to happen here.
    Stop();
}

int32_t CTarnwickImport::SetUp(const ArchiveSourceSetUp& setUp)
{
    // The store opened first stays while the thread may use it: another
    // path takes effect at the next start.
    CMailRoot* root = mailRoot;
    if (!setUp.mailRoot.empty() && !ownedRoot) {
        auto opened = std::make_unique<CMailRoot>();
        // The new store stays local until it has opened. After a failure ownedRoot is still empty,
        // so a later SetUp tries again.
        if (opened->Open(setUp.mailRoot) != kMailboxOk) {
            errorText = "the mail store '" + setUp.mailRoot + "' cannot be opened";
            return kSetUpRefused;
        }
        ownedRoot = std::move(opened);
        root = ownedRoot.get();
    }
    if (SetupMailRoot(root, setUp.flags) != kImportOk) {
        errorText = "the import's folders could not be made";
        return kSetUpRefused;
    }
    return kSetUpOk;
}

int32_t CTarnwickImport::SetupMailRoot(CMailRoot* root, int32_t flags)
{
    {
        // The import's methods fetch the pointer through ReadLocked, so it is replaced under the
        // same lock, which is let go before the rest of the set-up.
        std::lock_guard held(lock);
        mailRoot = root;
    }
    const int32_t result = Setup("tarnwickboxes", "tarnwick", flags);
    if (result != kImportOk)
        return result;
    CStatFile started;
    // The date is fixed once and then reloaded: if the first start saved 1000, a start at 5000
    // still sets toDate to 1000. Without the file the limit would move forward at each start and
    // take in mail that SMTP archiving already covers.
    if (started.Load(DataDir(), "started")) {
        SetToDate(started.completed);
    } else {
        started.completed = static_cast<int32_t>(Now());
        SetToDate(started.completed);
        if (!started.Save())
            Log(kLogError, kLogCritical, "%s: Could not save '%s'", Name(), started.GetPath().c_str());
    }
    return kImportOk;
}

void CTarnwickImport::SetSchedule(int, int64_t intervalMs, int32_t nice)
{
    CArchiveImport::SetSchedule(1, intervalMs, nice);
}

int CTarnwickImport::Step()
{
    int visited = 0;
    // The pass's result and the visited count are dropped on purpose of the return value: a pass
    // without mailboxes does not end the source.
    RunPass(visited);
    return 1;
}

int32_t CTarnwickImport::FindMailboxes()
{
    CMailRoot* root = ReadLocked(mailRoot);
    if (!root) {
        Log(kLogWarning, kLogCritical, "Tarnwick mailboxes not detected: Tarnwick archiving disabled");
        return kImportNoMailboxes;
    }
    SetMailboxes(root->ListMailboxes());
    return kImportOk;
}

// Leases the mailbox, then takes its folders one after another through ImportFolder, recording
// progress per folder in state. A mailbox that cannot be opened is reported as done, with state
// left as it was.
int32_t CTarnwickImport::ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state)
{
    CMailRoot* root = ReadLocked(mailRoot);
    if (!root)
        return kImportDone;
    CMailboxLease lease;
    {
        // Opening and leasing happen under one hold of the root's lock, so no other holder of it
        // gets between the two. The scope ends before the folder loop, so the long import does not
        // keep the lock.
        std::unique_lock<std::recursive_mutex> rootHeld = root->NewLock();
        CUserMailbox* opened = root->OpenMailbox(mailbox);
        if (!opened) {
            Log(kLogWarning, kLogVerbose, "%s: Couldn't connect for mailbox '%s':%s", Name(), mailbox.c_str(),
                "not found");
            return kImportDone;
        }
        lease.Acquire(kLeaseName, opened);
    }
    CUserMailbox& box = *lease.GetMailbox();
    const std::vector<std::string> folders = box.GetFolderNames();
    // Taken before the first folder is read, so that as a completion time it does not lie after
    // mail that arrives during the import.
    const time_t start = Now();
    int64_t newest = 0;
    for (const std::string& name : folders) {
        if (IsStopRequested())
            break;
        if (!FolderAllowed(name))
            continue;
        const int64_t line = state.Lookup(name);
        // A folder's own line wins over the mailbox-wide date: with a line of 500 and from 300 it
        // starts at 500, without a line at 300. Lookup gives 0 for a missing line.
        const int64_t since = line != 0 ? line : from;
        CMailFolderStore* folder = box.FindFolder(name);
        if (!folder) {
            Log(kLogWarning, kLogVerbose, "%s: Error opening '%s' (%s)", Name(), name.c_str(), "no such folder");
            continue;
        }
        bool awaited = false;
        // A folder being compacted is not read until that is over. The wait goes in steps of
        // kCompactionWaitMs, is logged once, and also ends on a stop, hence the second stop test
        // below.
        while (box.Compaction().IsCompacting(folder) && !IsStopRequested()) {
            if (!awaited)
                Log(kLogMessage, kLogDebug, "%s: Awaiting compact completion of %s...", Name(), name.c_str());
            awaited = true;
            Wait(kCompactionWaitMs);
        }
        if (IsStopRequested())
            break;
        Log(kLogMessage, kLogDebug, "%s: Importing '%s'", Name(), name.c_str());
        int64_t latest = 0;
        // The line moves only after a whole import; otherwise the next pass starts from the old
        // date again. When no message was in range latest is 0, and since is written back so that
        // the progress is not reset.
        if (ImportFolder(*folder, mailbox, since, to, state, latest)) {
            if (latest == 0)
                latest = since;
            state.Update(name, latest);
        }
        newest = std::max(newest, latest);
    }
    // A stop leaves 0, the mark of an interrupted import, while lines of finished folders stay.
    // Otherwise to wins, then the newest date, then the start: to 0 and newest 700 give 700.
    if (IsStopRequested())
        state.completed = 0;
    else
        state.completed = static_cast<int32_t>(to != 0 ? to : (newest != 0 ? newest : start));
    std::unique_lock<std::recursive_mutex> rootHeld = root->NewLock();
    lease.Release(true);
    return kImportDone;
}

bool CTarnwickImport::ImportFolder(CMailFolderStore& folder, const std::string& mailbox, int64_t from, int64_t to,
                                   CStatFile& state, int64_t& latest)
{
    // The count is read once, so messages added during the loop are left to a later pass.
    const int32_t count = folder.Index().GetCount();
    if (count <= 0)
        return true;
    if (from != 0 && to != 0)
        Log(kLogMessage, kLogDebug, "Tarnwick: Importing email between dates %ld and %ld", static_cast<long>(from),
            static_cast<long>(to));
    else if (to != 0)
        Log(kLogMessage, kLogDebug, "Tarnwick: Importing email before date %ld", static_cast<long>(to));
    else if (from != 0)
        Log(kLogMessage, kLogDebug, "Tarnwick: Importing email after date %ld", static_cast<long>(from));
    const time_t start = Now();
    bool whole = true;
    int64_t skipped = 0;
    int64_t imported = 0;
    for (int32_t seq = 1; seq <= count && !IsStopRequested(); ++seq) {
        std::unique_ptr<CMessageCacheEntry> entry;
        if (folder.Messages().GetEntry(seq, entry) != kFolderOk || !entry)
            continue;
        const int64_t d = entry->time;
        // The range includes from and excludes to, and 0 means no bound. With 500 and 1000, dates
        // 500 and 999 are taken, 499 and 1000 skipped.
        if ((from != 0 && d < from) || (to != 0 && d >= to)) {
            ++skipped;
            continue;
        }
        std::string name;
        // A full store ends the folder at once, and the false result keeps its line where it was.
        if (NewMessage(state, start, imported, name) == kImportStoreFull) {
            whole = false;
            break;
        }
        CStr raw;
        folder.Messages().LoadMessageText(*entry, nullptr, raw);
        if (raw.length <= 0)
            continue;
        // One failed hand-over does not stop the others, but it makes the folder not whole and
        // does not advance latest.
        if (QueueEmail(name, raw, mailbox, entry->name, mailbox) == kQueueFailed)
            whole = false;
        else
            latest = std::max(latest, d);
        ++imported;
        if (imported % kHandOverEvery == 0)
            DrainInput();
        PauseAfterMessage();
    }
    Log(kLogMessage, kLogDebug, "%s: Skipped %ld email (already indexed date range)", Name(), static_cast<long>(skipped));
    if (imported == 0)
        Log(kLogMessage, kLogDebug, "%s: No emails for archiving", Name());
    // A stop counts as not whole because the loop goes by sequence, not by date: messages not
    // reached may be older than latest.
    return whole && !IsStopRequested();
}
