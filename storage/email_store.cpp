// The e-mail store: setting up, the folder walk, adding, moving and removing
// messages with their header rows.
#include "storage/email_store.h"

#include "foundation/containers/sz_list_base.h"
#include "message/email.h"
#include "platform/environment_number.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/storage_result.h"

#include <fnmatch.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Purged messages removed by each add at most.
constexpr int32_t kStorePurgePerAdd = 4;
constexpr int32_t kStoreFileMaximum = 200000;

// The mirror's first pass starts this long after the first scan: 30 s, or
// the milliseconds (at least 1) that QUARN_MIRROR_DELAY_MS gives in the
// environment, so that tests of the whole program see the pass's result
// without waiting half a minute for it.
int32_t FirstMirrorDelayMs()
{
    // Being static, the value is read from the environment once, on the first call, and every
    // store made later gets the same delay.
    static const int32_t delay = PositiveEnvironmentNumber("QUARN_MIRROR_DELAY_MS", 30000);
    return delay;
}

// Takes ownership either way: an e-mail is handed on under its own type, any other document is
// destroyed on return. A null document gives null, since dynamic_cast of null is null.
std::unique_ptr<CStoreEmail> StoredAsEmail(std::unique_ptr<CStoredDocument> document)
{
    // The folder may hold documents of other kinds (plain text) too.
    if (auto* email = dynamic_cast<CStoreEmail*>(document.get())) {
        document.release();
        return std::unique_ptr<CStoreEmail>(email);
    }
    return nullptr;
}

}  // namespace

// The members are built in the order the header declares them, so lock and retention exist before
// the mirror receives them. No scan runs and no thread starts here; Rescan does both.
CEmailStore::CEmailStore(const char* name, bool mirrorFlag, CEmailHeaderStore& headerStore, ClockSource reader)
    : headers(headerStore), files(reader), headerName(name ? name : ""), mirrorOn(mirrorFlag),
      initialDelay(FirstMirrorDelayMs()), clock(reader),
      retention(headerStore, &lock), mirror(std::make_unique<CEmailStoreMirror>(headerStore, retention, static_cast<CMirrorSource&>(*this), &lock))
{
    mirror->SetClock(reader);
}

CEmailStore::~CEmailStore()
{
    // The mirror's thread calls back into this object and uses lock, files and retention, so it
    // has to end while they are still alive.
    mirror.reset();
}

// The answer is a snapshot, because another thread may change the flag once the lock is released.
// Methods that need one consistent decision keep the value in a local.
bool CEmailStore::Mirrors()
{
    CSingleLock guard(&lock, 1);
    return mirrorOn;
}

int CEmailStore::Open(const char* displayName, const char* folder, bool mirrorFlag, int32_t pages)
{
    {
        CSingleLock guard(&lock, 1);
        files.SetFolder(folder);
        files.SetPrefix(displayName);
        if (pages != -1)
            cacheSize = pages;
        mirrorOn = mirrorFlag;
    }
    // Called after the block above has released the lock, because registering calls the header
    // database without holding it.
    RegisterWithHeaderStore();
    // A store whose mirror state has already moved on only takes over the new settings; the new
    // folder is not scanned here.
    return mirror->GetState() == kMirrorNotStarted ? Rescan() : 0;
}

void CEmailStore::SetUseHeaderStore(bool mirrorFlag)
{
    {
        CSingleLock guard(&lock, 1);
        mirrorOn = mirrorFlag;
    }
    RegisterWithHeaderStore();
    if (mirror->GetState() == kMirrorNotStarted)
        Rescan();
}

void CEmailStore::RegisterWithHeaderStore()
{
    CSingleLock guard(&lock, 1);
    if (!mirrorOn)
        return;
    // Both values are copied under the lock so that the header database can be called after it is
    // released.
    const int32_t pages = cacheSize;
    const std::string name = headerName;
    guard.Unlock();
    headers.SetCacheSize(pages);
    int64_t id = -1;
    // When registration fails, retention keeps the store id it had before.
    if (headers.RegisterStore(name.c_str(), &id) == kHeaderOk)
        retention.SetStoreId(id);
}

int CEmailStore::Configure(const CConfig& config, CXMLElement* root, const char* section, const char* prefix)
{
    CSingleLock guard(&lock, 1);
    retention.Configure(config, root, section, prefix);
    files.maxCount = kStoreFileMaximum;
    return 1;
}

// The first delay is read only when Rescan starts the thread, so it has an effect only if set
// before that.
void CEmailStore::SetMirrorTiming(int32_t initialDelayMs, int32_t busyMs, int32_t idleMs)
{
    CSingleLock guard(&lock, 1);
    initialDelay = initialDelayMs;
    mirror->SetPauses(busyMs, idleMs);
}

int CEmailStore::Rescan()
{
    const int result = files.Scan();
    CSingleLock guard(&lock, 1);
    // For a mirrored store this moves the state off kMirrorNotStarted, so the thread is not
    // started below after a failed scan.
    if (result != kStorageOk)
        mirror->SetState(kMirrorScanFailed);
    // Without mirror the state ends as idle even after a failed scan; only the returned result
    // then tells of the failure.
    if (!mirrorOn) {
        mirror->SetState(kMirrorIdle);
        return result;
    }
    if (mirror->GetState() == kMirrorNotStarted) {
        const int32_t delay = initialDelay;
        guard.Unlock();
        // Set before Start, so that the thread has the threshold from its first pass on.
        mirror->SetThreshold(headers.GetOpenTime());
        // A thread already started refuses a second start.
        mirror->Start(nullptr, delay);
    }
    return result;
}

// Does nothing without mirror. The count is taken under the lock and passed on after its release,
// so it may be slightly out of date when retention uses it.
int CEmailStore::EnforceMaximum()
{
    CSingleLock guard(&lock, 1);
    if (!mirrorOn)
        return 0;
    const int32_t count = files.GetCount();
    guard.Unlock();
    return retention.EnforceMaximum(count);
}

int CEmailStore::ApplyRetention(time_t now, int32_t max)
{
    // Retention picks the messages and calls back with each name whose file must go; max limits
    // the work, 4 for each add.
    return retention.ApplyRetention(now, max, [this](const char* name) { files.RemoveById(name); });
}

int CEmailStore::Add(CEmail* email)
{
    return AddSyncing(email, nullptr);
}

int CEmailStore::AddCopy(CEmail* email)
{
    if (!email)
        return Add(email);
    // Storing points the message at the new file.
    const std::string ownPath = email->GetPath() ? email->GetPath() : "";
    // The path was copied into a string first because this call replaces the one the message
    // holds. It is put back afterwards whether or not storing succeeded.
    const int added = Add(email);
    email->SetPath(ownPath.empty() ? nullptr : ownPath.c_str());
    email->SetModified(1);
    return added;
}

int CEmailStore::AddCommittingLater(CEmail* email, CReleaseBatch& batch)
{
    return AddSyncing(email, &batch);
}

// Room is made before the new file is stored. The flag is read once, so the note to the mirror and
// the row written later follow the same decision even if the setting changes in between.
int CEmailStore::AddSyncing(CEmail* email, CReleaseBatch* batch)
{
    EnforceMaximum();
    ApplyRetention(clock(), kStorePurgePerAdd);
    CSingleLock guard(&lock, 1);
    const bool mirrored = mirrorOn;
    // Noted before the file can appear in the folder; in the reverse order the mirror's thread
    // could come upon the file first.
    if (mirrored && email)
        mirror->NoteStored(email->GetName());
    const int result = batch ? files.StoreCommittingLater(email, *batch) : files.Store(email);
    guard.Unlock();
    // In a batch the row is written now, although the file comes into place only with the batch's
    // Flush.
    if (result == kStorageOk && mirrored)
        MirrorHeader(email);
    return result;
}

int CEmailStore::Move(CEmail* email, CEmailStore& target, bool reinsert)
{
    return MoveSyncing(email, target, reinsert, nullptr, nullptr);
}

int CEmailStore::MoveLeavingSyncs(CEmail* email, CEmailStore& target, std::vector<std::string>& folderSyncs)
{
    return MoveSyncing(email, target, false, &folderSyncs, nullptr);
}

int CEmailStore::MoveLeavingSource(CEmail* email, CEmailStore& target, CReleaseBatch& batch)
{
    return MoveSyncing(email, target, false, nullptr, &batch);
}

// Files move first, rows follow. If this store mirrors and reinsert is false, the existing row is
// reassigned to the target, or deleted when the target has no mirror. Otherwise any old row is
// deleted and a mirroring target writes a new one from the message.
int CEmailStore::MoveSyncing(CEmail* email, CEmailStore& target, bool reinsert, std::vector<std::string>* folderSyncs,
                             CReleaseBatch* batch)
{
    target.EnforceMaximum();
    const std::string name = email ? email->GetName() : "";
    // The target's lock is never taken under this store's: moves both ways
    // between two stores at once must not wait on each other.
    const bool targetMirrors = target.Mirrors();
    const int64_t targetId = target.GetStoreId();
    if (!name.empty() && targetMirrors)
        target.mirror->NoteStored(name);
    // A batch takes precedence over folderSyncs; the callers here pass at most one of them.
    const int result = batch         ? files.MoveLeavingSource(email, &target.files, *batch)
                       : folderSyncs ? files.MoveLeavingSyncs(email, &target.files, *folderSyncs)
                                     : files.Move(email, &target.files);
    CSingleLock guard(&lock, 1);
    // A failed move leaves the header rows as they were.
    if (result != kStorageOk)
        return result;
    if (mirrorOn && !reinsert) {
        if (targetMirrors)
            headers.SetStoreByName(name.c_str(), targetId);
        else
            headers.DeleteByName(name.c_str());
        return result;
    }
    if (mirrorOn)
        headers.DeleteByName(name.c_str());
    // Released before the target is called, which keeps the two stores' locks from being nested.
    guard.Unlock();
    if (targetMirrors)
        target.MirrorHeader(email);
    return result;
}

int CEmailStore::Delete(CEmail* email)
{
    if (!email)
        return 0;
    if (!Mirrors()) {
        files.Remove(email);
        return 0;
    }
    headers.SetStatusByName(email->GetName(), kHeaderPurge);
    return 0;
}

int CEmailStore::DeleteLater(CEmail* email, std::vector<std::string>& removals)
{
    if (!email)
        return 0;
    // For a mirrored store removals stays untouched, as the file is left to a later retention
    // pass.
    if (Mirrors())
        return Delete(email);
    files.RemoveLater(email, removals);
    return 0;
}

int CEmailStore::RemoveByName(const char* name)
{
    const int result = files.RemoveById(name);
    CSingleLock guard(&lock, 1);
    // The row goes only after its file was removed, so a failed removal keeps the message listed.
    if (result == kStorageOk && mirrorOn)
        headers.DeleteByName(name);
    return result;
}

void CEmailStore::Clear(int64_t time)
{
    CSingleLock guard(&lock, 1);
    if (mirrorOn)
        headers.DeleteStoreRows(retention.GetStoreId());
    files.Purge(time);
}

void CEmailStore::RemoveMatching(const char* pattern)
{
    CSingleLock guard(&lock, 1);
    // With prefix "error" and pattern "a*" the mask is "error_a*.twml". The file "error_ab12.twml"
    // has 15 characters; taking 15 - 5 - 6 = 4 of them from position 6 gives the id "ab12".
    const std::string mask = files.Prefix() + "_" + (pattern ? pattern : "") + ".twml";
    std::vector<std::string> ids;
    std::error_code error;
    // The error_code forms end the loop on a missing or unreadable folder instead of throwing; ids
    // found until then are still removed.
    for (std::filesystem::directory_iterator entry(files.Folder(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        if (fnmatch(mask.c_str(), file.c_str(), 0) == 0)
            ids.push_back(file.substr(files.Prefix().size() + 1, file.size() - files.Prefix().size() - 6));
    }
    // Removal waits until the walk is over, because whether a directory iterator notices changes
    // made meanwhile is unspecified. RemoveByName takes the lock already held here, so the lock
    // must allow the same thread to enter twice.
    for (const std::string& id : ids)
        RemoveByName(id.c_str());
}

void CEmailStore::MoveMessages(const CSZListBase& names, CEmailStore* target)
{
    if (!target) {
        headers.SetStatusByNames(names, kHeaderDeleted);
        return;
    }
    for (int32_t i = 0; i < names.count; ++i) {
        if (!names.items[i] || !*names.items[i])
            continue;
        // Names without a message are skipped, and a failed move does not stop the rest.
        if (std::unique_ptr<CStoreEmail> email = FindByName(names.items[i]))
            Move(email.get(), *target, false);
    }
}

// Copies files only; no header rows are written here for the other store.
int CEmailStore::CopyFilesTo(CEmailStore& other)
{
    return files.CopyAllTo(other.files);
}

// The walk's place is kept in files, so with first false it goes on from there, and a second walk
// on the same store would disturb the first. A negative before means no limit; otherwise the limit
// is strict: with 1000, a file of time 999 is returned and one of time 1000 is skipped.
std::unique_ptr<CStoreEmail> CEmailStore::NextEmail(bool first, int64_t before, bool loadNow)
{
    for (std::unique_ptr<CStoredDocument> document = first ? files.GetFirst(loadNow) : files.GetNext(loadNow);
         document; document = files.GetNext(loadNow)) {
        if (before >= 0 && document->time >= before)
            continue;
        if (std::unique_ptr<CStoreEmail> email = StoredAsEmail(std::move(document)))
            return email;
    }
    return nullptr;
}

std::unique_ptr<CStoreEmail> CEmailStore::GetFirst()
{
    return NextEmail(true, -1, true);
}

std::unique_ptr<CStoreEmail> CEmailStore::GetNext()
{
    return NextEmail(false, -1, true);
}

std::unique_ptr<CStoreEmail> CEmailStore::FirstOlderThan(int64_t time, bool loadNow)
{
    return NextEmail(true, time, loadNow);
}

std::unique_ptr<CStoreEmail> CEmailStore::NextOlderThan(int64_t time, bool loadNow)
{
    return NextEmail(false, time, loadNow);
}

// Unlike FindByName, a missing file leaves the header row alone.
std::unique_ptr<CStoreEmail> CEmailStore::GetNamed(std::string_view fileName)
{
    return StoredAsEmail(files.GetNamed(fileName, true));
}

std::unique_ptr<CStoreEmail> CEmailStore::FindByName(const char* name)
{
    std::unique_ptr<CStoreEmail> email = StoredAsEmail(files.Load(name));
    // This also applies when the file holds a document that is not an e-mail.
    if (!email && Mirrors())
        headers.DeleteByName(name);
    return email;
}

bool CEmailStore::WalkOlderThan(bool first, time_t before, std::string& name, time_t& fileTime)
{
    // Not loaded: the message is known by its file name.
    std::unique_ptr<CStoreEmail> email = NextEmail(first, before, false);
    if (!email)
        return false;
    const std::string file = std::filesystem::path(email->GetPath() ? email->GetPath() : "").filename().string();
    const std::string& prefix = files.Prefix();
    // With prefix "error", "error_ab12.twml" gives skip 6 and a name of 15 - 6 - 5 = 4 characters,
    // "ab12". A file without the prefix is cut only at its end, and one with nothing before the
    // five-character ending gives an empty name.
    const size_t skip = file.compare(0, prefix.size() + 1, prefix + "_") == 0 ? prefix.size() + 1 : 0;
    name = file.substr(skip, file.size() > skip + 5 ? file.size() - skip - 5 : 0);
    fileTime = email->time;
    return true;
}

bool CEmailStore::FirstOlderThan(time_t before, std::string& name, time_t& fileTime)
{
    return WalkOlderThan(true, before, name, fileTime);
}

bool CEmailStore::NextOlderThan(time_t before, std::string& name, time_t& fileTime)
{
    return WalkOlderThan(false, before, name, fileTime);
}

// False when the file is gone, holds no e-mail or yields no row; the header database is not
// touched.
bool CEmailStore::ReadRow(const std::string& name, EmailHeaderRow& row)
{
    std::unique_ptr<CStoreEmail> email = StoredAsEmail(files.Load(name.c_str()));
    return email && EmailHeaderRowOf(*email, row);
}

void CEmailStore::SetCount(int32_t count)
{
    files.SetCount(count);
}

// Removes the file alone; unlike RemoveByName, it leaves the row to the caller.
void CEmailStore::RemoveFile(const char* name)
{
    files.RemoveById(name);
}
