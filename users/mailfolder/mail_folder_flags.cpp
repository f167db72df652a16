/*
 * Reads and changes single fields of a message's index record under the folder lock. The public
 * methods are thin: getters hand a member function to Read, setters hand a small lambda to
 * ChangeByUid or ChangeBySeq, which find the record, apply it and mark the index for saving or
 * write it. The two operations on the whole list change all records first and write the index
 * once.
 */
#include "users/mailfolder/mail_folder_flags.h"

#include "users/mailfolder/mail_folder_store.h"

#include "users/mailfolder/mailfolder_result.h"

// The caller holds the folder lock. With writeNow, an unchanged flag byte costs no write if the
// index is otherwise saved; failing that, one byte is written in place, or else the whole index.
// If the whole write fails, changed stays set and a later save tries again.
template <typename Change>
int32_t CMailFolderFlags::ChangeByUid(uint32_t uid, bool writeNow, Change change)
{
    SRefMapRecord* record = folder.index.RecordByUid(uid);
    if (!record)
        return kFolderNotFound;
    // Only the flag byte is compared, so writeNow suits changes to flags alone; a change to
    // another word would look like no change and not be saved. SetValueByUID therefore passes
    // false.
    const uint8_t before = record->Flags();
    change(*record);
    folder.index.ClearCaches();
    // An index on disk as it is here but for this record's flags takes
    // the new flag byte in place; anything else rewrites it whole.
    if (writeNow && !folder.index.changed && (record->Flags() == before || folder.index.WriteFlagsInPlace(*record)))
        return kFolderOk;
    folder.index.changed = true;
    if (writeNow)
        folder.index.SaveMapLocked();
    return kFolderOk;
}

// A sequence number is a position in UID order, so it shifts when an earlier message is removed:
// after 2 goes, the old 3 is 2. This path never writes the file.
template <typename Change>
int32_t CMailFolderFlags::ChangeBySeq(int32_t seq, Change change)
{
    SRefMapRecord* record = folder.index.RecordBySeq(seq);
    if (!record)
        return kFolderNotFound;
    change(*record);
    folder.index.changed = true;
    folder.index.ClearCaches();
    return kFolderOk;
}

template <typename Field>
int64_t CMailFolderFlags::Read(bool byUid, int64_t key, Field field)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    const SRefMapRecord* record = byUid ? folder.index.RecordByUid(static_cast<uint32_t>(key))
                                        : folder.index.RecordBySeq(static_cast<int32_t>(key));
    // The braces let the compiler reject a field type whose values might not fit in int64_t.
    return record ? int64_t{(record->*field)()} : int64_t{kFolderNotFound};
}

int64_t CMailFolderFlags::GetSize(int32_t seq) { return Read(false, seq, &SRefMapRecord::Size); }

int64_t CMailFolderFlags::GetSizeByUID(uint32_t uid) { return Read(true, uid, &SRefMapRecord::Size); }

int64_t CMailFolderFlags::GetValue(int32_t seq) { return Read(false, seq, &SRefMapRecord::Attributes); }

int64_t CMailFolderFlags::GetValueByUID(uint32_t uid) { return Read(true, uid, &SRefMapRecord::Attributes); }

int32_t CMailFolderFlags::GetFlags(int32_t seq)
{
    return static_cast<int32_t>(Read(false, seq, &SRefMapRecord::Flags));
}

int32_t CMailFolderFlags::GetFlagsByUID(uint32_t uid)
{
    return static_cast<int32_t>(Read(true, uid, &SRefMapRecord::Flags));
}

int32_t CMailFolderFlags::SetValueByUID(uint32_t uid, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // Replaces the whole attribute word; bits absent from value are lost.
    return ChangeByUid(uid, false, [value](SRefMapRecord& r) { r.word[3] = value; });
}

int32_t CMailFolderFlags::SetFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(flags); });
}

int32_t CMailFolderFlags::SetFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(flags); });
}

int32_t CMailFolderFlags::AddFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // Flags already set stay: 1 with 4 added gives 5.
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() | flags); });
}

int32_t CMailFolderFlags::AddFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() | flags); });
}

int32_t CMailFolderFlags::ClearFlags(int32_t seq, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // Flags not named stay: 5 with 4 cleared gives 1, and clearing a flag that is not set changes
    // nothing.
    return ChangeBySeq(seq, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~flags); });
}

int32_t CMailFolderFlags::ClearFlagsByUID(uint32_t uid, uint8_t flags)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, false, [flags](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~flags); });
}

// Only sets a flag: the record stays in the live list and keeps its sequence number, which is why
// Undelete can reverse it. GetLiveCount and GetLiveSize stop counting the message.
int32_t CMailFolderFlags::MarkDeleted(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() | kMessageDeleted); });
}

int32_t CMailFolderFlags::Undelete(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() & ~kMessageDeleted); });
}

int32_t CMailFolderFlags::MarkSeenByUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return ChangeByUid(uid, true, [](SRefMapRecord& r) { r.SetFlags(r.Flags() | kMessageSeen); });
}

// The cached count and size depend on the deleted flag alone, so they remain right here without
// being cleared.
int32_t CMailFolderFlags::ClearRecent()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    for (SRefMapRecord& record : folder.index.live->Records())
        record.SetFlags(record.Flags() & ~kMessageRecent);
    folder.index.changed = true;
    folder.index.SaveMapLocked();
    return kFolderOk;
}

// Messages that were flagged deleted count again, so the cached count and size must be dropped.
int32_t CMailFolderFlags::UndeleteAll()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    for (SRefMapRecord& record : folder.index.live->Records())
        record.SetFlags(record.Flags() & ~kMessageDeleted);
    folder.index.changed = true;
    folder.index.ClearCaches();
    folder.index.SaveMapLocked();
    return kFolderOk;
}
