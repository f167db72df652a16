/*
 * Reclaims the space of removed messages by copying the live ones into a sibling directory and
 * renaming that over the folder's own, or rebuilds a folder from its entries. Compact copies one
 * message per hold of the folder lock, then brings the copy up to date and swaps directories
 * within one last hold. Where both locks are needed, the folder lock is taken before
 * compactionLock, which is held just long enough to read or set the two flags.
 */
#include "users/mailfolder/mail_folder_compaction.h"

#include "users/mailfolder/mail_folder_store.h"

#include "foundation/files/file_ops.h"
#include "platform/thread.h"
#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace {

constexpr size_t kCompactMinRecords = 10;
constexpr uint64_t kCompactMinBytes = 1048576;

std::string WithoutSlash(const std::string& folder)
{
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

void RemoveTree(const std::string& folder)
{
    std::error_code error;
    std::filesystem::remove_all(WithoutSlash(folder), error);
}

}  // namespace

// The word is joined to the folder's name without a slash, so the result is a sibling and not a
// child: "/mail/inbox/" with "compact" gives "/mail/inboxcompact/". The swap can then rename
// directories under one parent.
std::string CMailFolderCompaction::WorkDirectory(const char* word) const
{
    return WithoutSlash(folder.path) + word + '/';
}

void CMailFolderCompaction::Request()
{
    std::lock_guard<std::mutex> hold(compactionLock);
    compactionRequested = true;
}

bool CMailFolderCompaction::CompactionRequested()
{
    std::lock_guard<std::mutex> hold(compactionLock);
    return compactionRequested;
}

bool CMailFolderCompaction::NeedsCompaction()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    {
        // Released before OpenLocked, which calls Request() on a damaged index; that takes this
        // same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> compaction(compactionLock);
        if (compactionRequested)
            return true;
    }
    CMailFolderIndex& index = folder.index;
    index.OpenLocked();
    // Both limits must be met: ten records of 104858 bytes (1048580 in all) make a compaction due,
    // while nine records of any size do not, nor do ten of 104857 (1048570).
    if (index.removed->Count() < kCompactMinRecords)
        return false;
    uint64_t bytes = 0;
    for (const SRefMapRecord& record : index.removed->Records())
        bytes += record.Size();
    return bytes > kCompactMinBytes;
}

bool CMailFolderCompaction::IsBeingCompacted()
{
    std::lock_guard<std::mutex> compaction(compactionLock);
    return compacting;
}

void CMailFolderCompaction::CompactEmptyLocked()
{
    folder.index.removed->Clear();
    folder.messages.entries.reset();
    folder.messages.entriesPending = false;
    // Fetched before the files are deleted, since its own file goes with them. Marking it changed
    // afterwards makes Save write the file anew.
    CDataACL* list = folder.GetACL();
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.path, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        // Subdirectories are left in place; everything else in the folder's directory is deleted.
        if (!it->is_directory(kind))
            std::filesystem::remove(it->path(), kind);
    }
    if (list) {
        list->MarkChanged();
        list->Save();
    }
    // The index is written again with its UID validity and next UID, so no
    // UID is handed out twice under one validity.
    folder.index.changed = true;
    folder.Close();
}

// The copy was made over many holds of the lock, so it may contain messages since removed, lack
// others and carry old flags. Records without a live counterpart are dropped first, then each live
// record is matched or copied. Needs the folder lock; the target's is taken here.
void CMailFolderCompaction::CarryOverLocked(CMailFolderStore& target)
{
    CMailFolderIndex& index = folder.index;
    index.live->Sort();
    std::unordered_map<uint32_t, const SRefMapRecord*> source;
    for (const SRefMapRecord& record : index.live->Records())
        source.emplace(record.Uid(), &record);
    std::lock_guard<std::recursive_mutex> hold(target.folderLock);
    CMailFolderIndex& copy = target.index;
    copy.OpenLocked();
    std::vector<SRefMapRecord>& copied = copy.live->Records();
    copied.erase(std::remove_if(copied.begin(), copied.end(),
                                [&source](const SRefMapRecord& r) { return source.count(r.Uid()) == 0; }),
                 copied.end());
    copy.live->Touch();
    for (const SRefMapRecord& record : index.live->Records()) {
        SRefMapRecord* mine = copy.RecordByUid(record.Uid());
        if (!mine) {
            // A message that cannot be copied is skipped and so is absent from the new directory.
            // A successful copy must keep the UID, because the new record is looked up by it and
            // used at once.
            if (folder.messages.CopyMessage(record.Uid(), &target, false, true) != kFolderOk)
                continue;
            mine = copy.RecordByUid(record.Uid());
        }
        mine->word[0] = record.word[0];
        mine->word[2] = record.word[2];
        mine->word[3] = record.word[3];
    }
    // The higher counter wins: 120 in the folder and 118 in the copy give 120. With the UID
    // validity kept too, UIDs that IMAP clients remember stay valid.
    copy.nextUid = std::max(copy.nextUid, index.nextUid);
    copy.uidValidity = index.uidValidity;
    copy.live->Sort();
    copy.changed = true;
    copy.ClearCaches();
}

// Two renames, old directory to backup and then work to the folder's path. If the first fails the
// folder was not touched; if the second fails the backup is renamed back. Either way work is
// deleted. A leftover backup goes first, as a rename onto a non-empty directory fails.
bool CMailFolderCompaction::SwapDirectoryLocked(const std::string& work, const std::string& backup)
{
    std::string current = WithoutSlash(folder.path);
    RemoveTree(backup);
    if (!RenameFileRetry(current.c_str(), WithoutSlash(backup).c_str())) {
        RemoveTree(work);
        return false;
    }
    if (!RenameFileRetry(WithoutSlash(work).c_str(), current.c_str())) {
        RenameFileRetry(WithoutSlash(backup).c_str(), current.c_str());
        RemoveTree(work);
        return false;
    }
    RemoveTree(backup);
    return true;
}

int64_t CMailFolderCompaction::Compact(CThread* thread, bool force)
{
    if (!NeedsCompaction() && !force)
        return 0;
    {
        std::lock_guard<std::mutex> compaction(compactionLock);
        if (compacting)
            return 0;
        compacting = true;
        compactionRequested = false;
    }
    // Clears the flag on every way out. Being declared before the folder lock, it is destroyed
    // after that lock and after the guard at the end of the function, so it can take
    // compactionLock again.
    struct SCompactingFlag {
        CMailFolderCompaction* owner;
        ~SCompactingFlag()
        {
            std::lock_guard<std::mutex> compaction(owner->compactionLock);
            owner->compacting = false;
        }
    } flag{this};

    std::unique_lock<std::recursive_mutex> hold(folder.folderLock);
    CMailFolderIndex& index = folder.index;
    index.OpenLocked();
    if (index.live->Count() == 0) {
        CompactEmptyLocked();
        return 0;
    }
    std::string work = WorkDirectory("compact");
    std::string backup = WorkDirectory("backup");
    // What an interrupted run left here would otherwise be opened as part of the new copy.
    RemoveTree(work);
    auto target = std::make_unique<CMailFolderStore>();
    target->SetFolder(work.c_str(), folder.name.c_str(), false, true, folder.compress);
    target->Index().SetNextUID(index.nextUid);

    int64_t copiedBytes = 0;
    uint32_t lastUid = 0;
    // Other threads may change or unload the index while the lock is free, so each turn opens and
    // sorts it again and looks for the first UID above lastUid. With UIDs 3, 5 and 9, if 5 is
    // removed after 3 was copied, the search goes on to 9.
    while (!(thread && thread->IsStopRequested())) {
        index.OpenLocked();
        index.live->Sort();
        const std::vector<SRefMapRecord>& records = index.live->Records();
        auto next = std::upper_bound(records.begin(), records.end(), lastUid,
                                     [](uint32_t uid, const SRefMapRecord& r) { return uid < r.Uid(); });
        if (next == records.end())
            break;
        // Taken by value, because the size is still needed after the lock is let go, when a
        // reference into the list could dangle.
        SRefMapRecord record = *next;
        lastUid = record.Uid();
        if (folder.messages.CopyMessage(record.Uid(), target.get(), false, true) == kFolderOk)
            copiedBytes += record.Size();
        hold.unlock();
        // A message of 51200 bytes gives a pause of 51200 / 1024 + 10 = 60 ms.
        if (thread)
            thread->Wait(static_cast<int32_t>(record.Size() / 1024 + 10));
        hold.lock();
    }
    if (thread && thread->IsStopRequested()) {
        // The store is destroyed before its directory is deleted, so it no longer works on those
        // files.
        target.reset();
        RemoveTree(work);
        return 0;
    }
    // Under the folder lock from here: what changed while the lock was let
    // go is carried over, then the copy takes the folder's place.
    index.OpenLocked();
    CarryOverLocked(*target);
    if (CDataACL* lines = folder.GetACL(); lines && lines->Lines()) {
        CDataACL* copy = target->GetACL();
        copy->SetEntries(*lines->Lines());
        copy->MarkChanged();
        copy->Save();
    }
    // The new index must be on disk before the swap. If it cannot be written, the copy is thrown
    // away and the folder stays as it was.
    bool saved = target->SaveMapNow();
    target->Close();
    target.reset();
    if (!saved) {
        RemoveTree(work);
        return 0;
    }
    folder.Close();
    if (!SwapDirectoryLocked(work, backup))
        return 0;
    // The folder loads its index and entries from the new directory on next
    // use; messages that could not be read are left behind, so nothing is
    // asked of the next pass for them.
    index.Unload();
    index.ClearCaches();
    std::lock_guard<std::mutex> compaction(compactionLock);
    compactionRequested = false;
    return copiedBytes;
}

// Walks the entry store in rising id order and never consults the index, so it works when the
// index is damaged. Nothing is done if the store cannot be opened, is empty or has no readable
// entry 1.
void CMailFolderCompaction::Repair()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    std::unique_ptr<CMessageEntryStore>& entries = folder.messages.entries;
    if (!entries)
        folder.messages.OpenEntryStore();
    if (!entries || entries->NextFreeId() <= 1)
        return;
    std::unique_ptr<CMessageCacheEntry> first = entries->Get(1);
    if (!first)
        return;
    std::string work = WorkDirectory("repair");
    std::string backup = WorkDirectory("backup");
    RemoveTree(work);
    auto repaired = std::make_unique<CMailFolderStore>();
    repaired->SetFolder(work.c_str(), folder.name.c_str(), false, true, folder.compress);
    uint64_t previousStart = 0;
    // Ids must rise from one chain to the next; a search result that does not move forward ends
    // the walk.
    while (first && first->id > previousStart) {
        previousStart = first->id;
        SFolderMessage message;
        message.sender = first->name;
        CStr piece;
        first->GetText(piece);
        message.raw.assign(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        // A copy follows the chain, because the first entry's time is still needed when the
        // message is added.
        std::unique_ptr<CMessageCacheEntry> last = std::make_unique<CMessageCacheEntry>(*first);
        while (last->link != 0) {
            // A link is a distance from the current entry, not an id: entry 5 with link 3
            // continues at entry 8, and link 0 ends the chain. If the next entry cannot be read,
            // the text gathered so far is kept.
            std::unique_ptr<CMessageCacheEntry> next = entries->Get(last->id + last->link);
            if (!next)
                break;
            next->GetText(piece);
            message.raw.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
            last = std::move(next);
        }
        repaired->Messages().AddEmail(static_cast<time_t>(first->time), &message, 0, false, false);
        // The search resumes after the last block of the chain's final entry: id 8 with 2 blocks
        // passes 8 + 2 - 1 = 9.
        first = entries->FindAfter(last->id + last->BlockCount() - 1);
    }
    repaired->SaveMapNow();
    repaired->Close();
    repaired.reset();
    folder.Close();
    entries.reset();
    // Cached state is dropped only once the new directory is in place. The access-control list
    // goes as well, since the rebuilt folder has none.
    if (SwapDirectoryLocked(work, backup)) {
        folder.index.Unload();
        folder.acl.reset();
        folder.index.ClearCaches();
        folder.SetFolder(folder.path.c_str(), folder.name.c_str(), folder.subscribed, false, folder.compress);
    }
}
