/*
 * Runs the background thread that fills the header database from the message folder and then
 * applies retention. Step looks at the state: anything but idle leads to MirrorPass, which sets
 * the state to running, walks the folder and leaves it idle, so later steps go to ApplyRetention
 * and a pause. The row names read near the start and the names gathered by NoteStored together
 * keep a message from getting two rows. The lock is dropped and retaken around each message.
 */
#include "storage/email_store_mirror.h"

#include "platform/single_lock.h"
#include "storage/email_header_store.h"
#include "storage/email_store_retention.h"

#include <unordered_set>

namespace {

// The pass rests this long after every few messages.
constexpr int32_t kMirrorRestEvery = 5;
constexpr int32_t kMirrorRestMs = 5;
// Rows removed by one retention pass at most.
constexpr int32_t kMirrorPurgeBatch = 500;

}  // namespace

CEmailStoreMirror::CEmailStoreMirror(CEmailHeaderStore& headerStore, CEmailStoreRetention& storeRetention,
                                     CMirrorSource& folder, CSyncObject* storeLock)
    : CThread("EmailStore"), headers(headerStore), retention(storeRetention), source(folder), lock(storeLock)
{
    initialDelay = 30000;
}

// Stopped here, while Step's override and the members it uses still exist.
CEmailStoreMirror::~CEmailStoreMirror()
{
    Stop();
}

void CEmailStoreMirror::SetThreshold(time_t time)
{
    CSingleLock guard(lock, 1);
    threshold = time;
}

int32_t CEmailStoreMirror::GetState()
{
    CSingleLock guard(lock, 1);
    return state;
}

void CEmailStoreMirror::SetState(int32_t value)
{
    CSingleLock guard(lock, 1);
    state = value;
}

void CEmailStoreMirror::SetClock(ClockSource reader)
{
    CSingleLock guard(lock, 1);
    clock = reader ? reader : SystemSeconds;
}

void CEmailStoreMirror::SetPauses(int32_t busyMs, int32_t idleMs)
{
    busyPause = busyMs;
    idlePause = idleMs;
}

void CEmailStoreMirror::NoteStored(const std::string& name)
{
    CSingleLock guard(lock, 1);
    // Only while a pass is to come or under way: the pass's end clears them.
    if (state == kMirrorNotStarted || state == kMirrorRunning)
        stored.insert(name);
}

bool CEmailStoreMirror::Known(const std::unordered_set<std::string>& rows, const std::string& name)
{
    if (rows.count(name) != 0)
        return true;
    CSingleLock guard(lock, 1);
    return stored.count(name) != 0;
}

int CEmailStoreMirror::Step()
{
    CSingleLock guard(lock, 1);
    const time_t now = clock();
    const bool due = state != kMirrorIdle;
    guard.Unlock();
    if (due) {
        MirrorPass(now);
    } else if (!IsStopRequested()) {
        const int removed = retention.ApplyRetention(
            now, kMirrorPurgeBatch, [this](const char* name) { source.RemoveFile(name); });
        Wait(removed ? busyPause.load() : idlePause.load());
    }
    return 1;
}

void CEmailStoreMirror::MirrorPass(time_t now)
{
    const int64_t storeId = retention.GetStoreId();
    CSingleLock guard(lock, 1);
    const int64_t reapAge = retention.GetReapAge();
    const int64_t purgeAge = retention.GetPurgeAge();
    int64_t reapLimit = reapAge < 0 ? -1 : now - reapAge;
    // A message would first wait out the reap age and then the purge age: with 30 and 10 days, a
    // file 35 days old becomes deleted and one 41 days old goes to purge. Without a reap age there
    // is no purge limit either.
    const int64_t purgeLimit = reapAge < 0 || purgeAge < 0 ? -1 : now - purgeAge - reapAge;
    std::string name;
    time_t fileTime = 0;
    bool more = source.FirstOlderThan(now, name, fileTime);
    // Set before the row names are read below, so a message added after that reading is still
    // taken up by NoteStored.
    state = kMirrorRunning;
    const time_t since = threshold;
    guard.Unlock();

    // Messages stored since the database was opened may have their rows
    // already (the store writes them as it adds), or get them while the pass
    // goes on: they are not written twice.
    std::unordered_set<std::string> known;
    headers.ReadStoreNames(storeId, known);
    int32_t walked = 0;
    while (more && !IsStopRequested()) {
        ++walked;
        EmailHeaderRow row;
        // Known is asked with row.name, which exists only once ReadRow has filled the row. The
        // ages apply only to rows inserted here, and a file time of 0 is exempt.
        if (fileTime > since && source.ReadRow(name, row) && !Known(known, row.name) &&
            headers.InsertHeader(storeId, row) == 0 && reapLimit > 0 && fileTime != 0) {
            if (purgeLimit > 0 && fileTime < purgeLimit)
                headers.SetStatusByName(row.name.c_str(), kHeaderPurge);
            else if (fileTime < reapLimit)
                headers.SetStatusByName(row.name.c_str(), kHeaderDeleted);
        }
        guard.Lock();
        more = source.NextOlderThan(now, name, fileTime);
        source.SetCount(walked);
        if (reapLimit < 0 && retention.GetReapAge() >= 0)
            reapLimit = now - retention.GetReapAge();
        guard.Unlock();
        if (walked % kMirrorRestEvery == 0)
            Wait(kMirrorRestMs);
    }
    guard.Lock();
    source.SetCount(walked);
    // State and notes change under one lock, so NoteStored cannot slip in a name between them that
    // this pass would fail to clear.
    state = kMirrorIdle;
    stored.clear();
}
