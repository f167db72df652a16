#include "users/mailfolder/mail_folder_store.h"

#include "foundation/files/file_ops.h"
#include "foundation/files/path_names.h"
#include "platform/thread.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>
#include <cstdio>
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

bool DirectoryExists(const std::string& folder)
{
    std::error_code error;
    return std::filesystem::is_directory(WithoutSlash(folder), error);
}

}  // namespace

std::string CMailFolderStore::WorkDirectory(const char* word) const
{
    return WithoutSlash(path) + word + '/';
}

bool CMailFolderStore::NeedsCompaction()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    {
        std::lock_guard<std::mutex> compaction(compactionLock);
        if (compactionRequested)
            return true;
    }
    OpenLocked();
    if (removed->Count() < kCompactMinRecords)
        return false;
    uint64_t bytes = 0;
    for (const SRefMapRecord& record : removed->Records())
        bytes += record.Size();
    return bytes > kCompactMinBytes;
}

bool CMailFolderStore::IsBeingCompacted()
{
    std::lock_guard<std::mutex> compaction(compactionLock);
    return compacting;
}

void CMailFolderStore::CompactEmptyLocked()
{
    removed->Clear();
    entries.reset();
    entriesPending = false;
    CDataACL* list = GetACL();
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!it->is_directory(kind))
            std::filesystem::remove(it->path(), kind);
    }
    if (list) {
        list->MarkChanged();
        list->Save();
    }
    // The index is written again with its UID validity and next UID, so no
    // UID is handed out twice under one validity.
    changed = true;
    Close();
}

void CMailFolderStore::CarryOverLocked(CMailFolderStore& target)
{
    live->Sort();
    std::unordered_map<uint32_t, const SRefMapRecord*> source;
    for (const SRefMapRecord& record : live->Records())
        source.emplace(record.Uid(), &record);
    std::lock_guard<std::recursive_mutex> hold(target.folderLock);
    target.OpenLocked();
    std::vector<SRefMapRecord>& copied = target.live->Records();
    copied.erase(std::remove_if(copied.begin(), copied.end(),
                                [&source](const SRefMapRecord& r) { return source.count(r.Uid()) == 0; }),
                 copied.end());
    target.live->Touch();
    for (const SRefMapRecord& record : live->Records()) {
        SRefMapRecord* mine = target.RecordByUid(record.Uid());
        if (!mine) {
            if (CopyMessage(record.Uid(), &target, false, true) != kFolderOk)
                continue;
            mine = target.RecordByUid(record.Uid());
        }
        mine->word[0] = record.word[0];
        mine->word[2] = record.word[2];
        mine->word[3] = record.word[3];
    }
    target.nextUid = std::max(target.nextUid, nextUid);
    target.uidValidity = uidValidity;
    target.live->Sort();
    target.changed = true;
    target.ClearCaches();
}

bool CMailFolderStore::SwapDirectoryLocked(const std::string& work, const std::string& backup)
{
    std::string folder = WithoutSlash(path);
    RemoveTree(backup);
    if (!RenameFileRetry(folder.c_str(), WithoutSlash(backup).c_str())) {
        RemoveTree(work);
        return false;
    }
    if (!RenameFileRetry(WithoutSlash(work).c_str(), folder.c_str())) {
        RenameFileRetry(WithoutSlash(backup).c_str(), folder.c_str());
        RemoveTree(work);
        return false;
    }
    RemoveTree(backup);
    return true;
}

int64_t CMailFolderStore::Compact(CThread* thread, bool force)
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
    struct SCompactingFlag {
        CMailFolderStore* folder;
        ~SCompactingFlag()
        {
            std::lock_guard<std::mutex> compaction(folder->compactionLock);
            folder->compacting = false;
        }
    } flag{this};

    std::unique_lock<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    if (live->Count() == 0) {
        CompactEmptyLocked();
        return 0;
    }
    std::string work = WorkDirectory("compact");
    std::string backup = WorkDirectory("backup");
    RemoveTree(work);
    auto target = std::make_unique<CMailFolderStore>();
    target->SetFolder(work.c_str(), name.c_str(), false, true, compress);
    target->SetNextUID(nextUid);

    int64_t copiedBytes = 0;
    uint32_t lastUid = 0;
    while (!(thread && thread->IsStopRequested())) {
        OpenLocked();
        live->Sort();
        const std::vector<SRefMapRecord>& records = live->Records();
        auto next = std::upper_bound(records.begin(), records.end(), lastUid,
                                     [](uint32_t uid, const SRefMapRecord& r) { return uid < r.Uid(); });
        if (next == records.end())
            break;
        SRefMapRecord record = *next;
        lastUid = record.Uid();
        if (CopyMessage(record.Uid(), target.get(), false, true) == kFolderOk)
            copiedBytes += record.Size();
        hold.unlock();
        if (thread)
            thread->Wait(static_cast<int32_t>(record.Size() / 1024 + 10));
        hold.lock();
    }
    if (thread && thread->IsStopRequested()) {
        target.reset();
        RemoveTree(work);
        return 0;
    }
    // Under the folder lock from here: what changed while the lock was let
    // go is carried over, then the copy takes the folder's place.
    OpenLocked();
    CarryOverLocked(*target);
    if (CDataACL* lines = GetACL(); lines && lines->Lines()) {
        CDataACL* copy = target->GetACL();
        copy->SetEntries(*lines->Lines());
        copy->MarkChanged();
        copy->Save();
    }
    bool saved = target->SaveMapNow();
    target->Close();
    target.reset();
    if (!saved) {
        RemoveTree(work);
        return 0;
    }
    Close();
    if (!SwapDirectoryLocked(work, backup))
        return 0;
    // The folder loads its index and entries from the new directory on next
    // use; messages that could not be read are left behind, so nothing is
    // asked of the next pass for them.
    live.reset();
    removed.reset();
    changed = false;
    ClearCaches();
    std::lock_guard<std::mutex> compaction(compactionLock);
    compactionRequested = false;
    return copiedBytes;
}

void CMailFolderStore::Repair()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (!entries)
        OpenEntryStore();
    if (!entries || entries->NextFreeId() <= 1)
        return;
    std::unique_ptr<CMessageCacheEntry> first = entries->Get(1);
    if (!first)
        return;
    std::string work = WorkDirectory("repair");
    std::string backup = WorkDirectory("backup");
    RemoveTree(work);
    auto repaired = std::make_unique<CMailFolderStore>();
    repaired->SetFolder(work.c_str(), name.c_str(), false, true, compress);
    uint64_t previousStart = 0;
    while (first && first->id > previousStart) {
        previousStart = first->id;
        SFolderMessage message;
        message.sender = first->name;
        CStr piece;
        first->GetText(piece);
        message.raw.assign(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
        std::unique_ptr<CMessageCacheEntry> last = std::make_unique<CMessageCacheEntry>(*first);
        while (last->link != 0) {
            std::unique_ptr<CMessageCacheEntry> next = entries->Get(last->id + last->link);
            if (!next)
                break;
            next->GetText(piece);
            message.raw.append(piece.data ? piece.data : "", static_cast<size_t>(piece.length));
            last = std::move(next);
        }
        repaired->AddEmail(static_cast<time_t>(first->time), &message, 0, false, false);
        first = entries->FindAfter(last->id + last->BlockCount() - 1);
    }
    repaired->SaveMapNow();
    repaired->Close();
    repaired.reset();
    Close();
    entries.reset();
    if (SwapDirectoryLocked(work, backup)) {
        live.reset();
        removed.reset();
        changed = false;
        acl.reset();
        ClearCaches();
        SetFolder(path.c_str(), name.c_str(), subscribed, false, compress);
    }
}

int32_t CMailFolderStore::Export(const std::string& target, bool prefixWithName, bool asEml)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (OpenLocked() != kFolderOk && !live)
        return kFolderNotFound;
    std::error_code error;
    std::string folder = target;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    int32_t count = GetCount();
    int32_t written = 0;
    if (asEml) {
        std::filesystem::create_directories(folder, error);
        if (!DirectoryExists(folder))
            return kFolderWriteFailed;
        std::string prefix;
        if (prefixWithName) {
            prefix = name;
            SanitizeFileNameIn(prefix.data(), static_cast<int32_t>(prefix.size()), 1, 1, 1);
            prefix += '_';
        }
        for (int32_t seq = 1; seq <= count; ++seq) {
            std::unique_ptr<CMessageCacheEntry> first;
            if (GetEntry(seq, first) != kFolderOk)
                continue;
            CStr text;
            LoadMessageText(*first, nullptr, text);
            std::string file = folder + prefix + std::to_string(seq) + ".eml";
            FILE* out = std::fopen(file.c_str(), "wb+");
            if (!out)
                continue;
            bool ok = text.length == 0 || std::fwrite(text.data, 1, static_cast<size_t>(text.length), out) ==
                                              static_cast<size_t>(text.length);
            ok = std::fclose(out) == 0 && ok;
            if (ok)
                ++written;
        }
        return written;
    }
    std::string storeName = name;
    SanitizeFileNameIn(storeName.data(), static_cast<int32_t>(storeName.size()), 1, 1, 1);
    std::string storeFolder = folder + storeName + '/';
    if (DirectoryExists(storeFolder))
        return 0;
    std::filesystem::create_directories(storeFolder, error);
    if (!DirectoryExists(storeFolder))
        return kFolderWriteFailed;
    CEmailStore store(nullptr, false);
    store.Open("folder", storeFolder.c_str(), false, -1);
    for (int32_t seq = 1; seq <= count; ++seq) {
        std::unique_ptr<CMessageCacheEntry> first;
        if (OpenMessage(GetMessageRef(seq), first) != kFolderOk)
            continue;
        if (LoadEmail(&store, "ex", static_cast<uint32_t>(seq), first.get(), nullptr))
            ++written;
    }
    return written;
}
