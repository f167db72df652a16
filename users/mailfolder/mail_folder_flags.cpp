#include "users/mailfolder/mail_folder_store.h"

#include "users/mailfolder/mailfolder_result.h"

template <typename Change>
int32_t CMailFolderStore::ChangeByUid(uint32_t uid, bool writeNow, Change change)
{
    SRefMapRecord* record = RecordByUid(uid);
    if (!record)
        return kFolderNotFound;
    const uint8_t before = record->Flags();
    change(*record);
    ClearCaches();
    // An index on disk as it is here but for this record's flags takes
    // the new flag byte in place; anything else rewrites it whole.
    if (writeNow && !changed && (record->Flags() == before || WriteFlagsInPlace(*record)))
        return kFolderOk;
    changed = true;
    if (writeNow)
        SaveMapLocked();
    return kFolderOk;
}

template <typename Change>
int32_t CMailFolderStore::ChangeBySeq(int32_t seq, Change change)
{
    SRefMapRecord* record = RecordBySeq(seq);
    if (!record)
        return kFolderNotFound;
    change(*record);
    changed = true;
    ClearCaches();
    return kFolderOk;
}

int64_t CMailFolderStore::GetSize(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordBySeq(seq);
    return record ? int64_t{record->Size()} : int64_t{kFolderNotFound};
}

int64_t CMailFolderStore::GetSizeByUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordByUid(uid);
    return record ? int64_t{record->Size()} : int64_t{kFolderNotFound};
}

int64_t CMailFolderStore::GetValue(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordBySeq(seq);
    return record ? int64_t{record->Attributes()} : int64_t{kFolderNotFound};
}

int64_t CMailFolderStore::GetValueByUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordByUid(uid);
    return record ? int64_t{record->Attributes()} : int64_t{kFolderNotFound};
}

int32_t CMailFolderStore::GetFlags(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordBySeq(seq);
    return record ? int32_t{record->Flags()} : int32_t{kFolderNotFound};
}

int32_t CMailFolderStore::GetFlagsByUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordByUid(uid);
    return record ? int32_t{record->Flags()} : int32_t{kFolderNotFound};
}

int32_t CMailFolderStore::SetValueByUID(uint32_t uid, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, false, [value](SRefMapRecord& r) { r.word[3] = value; });
}

int32_t CMailFolderStore::SetFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(flags); });
}

int32_t CMailFolderStore::SetFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(flags); });
}

int32_t CMailFolderStore::AddFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() | flags); });
}

int32_t CMailFolderStore::AddFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() | flags); });
}

int32_t CMailFolderStore::ClearFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~flags); });
}

int32_t CMailFolderStore::ClearFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~flags); });
}

int32_t CMailFolderStore::MarkDeleted(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() | kMessageDeleted); });
}

int32_t CMailFolderStore::Undelete(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~kMessageDeleted); });
}

int32_t CMailFolderStore::MarkSeenByUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() | kMessageSeen); });
}

int32_t CMailFolderStore::ClearRecent()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    for (SRefMapRecord& record : live->Records())
        record.SetFlags(record.Flags() & ~kMessageRecent);
    changed = true;
    SaveMapLocked();
    return kFolderOk;
}

int32_t CMailFolderStore::UndeleteAll()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    for (SRefMapRecord& record : live->Records())
        record.SetFlags(record.Flags() & ~kMessageDeleted);
    changed = true;
    ClearCaches();
    SaveMapLocked();
    return kFolderOk;
}
