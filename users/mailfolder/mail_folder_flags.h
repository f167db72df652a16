// A mail folder's per-message values in its index: sizes, attribute words
// and flag bytes, read and changed by sequence number or UID. Every
// operation takes the folder lock; absent messages answer kFolderNotFound.
#pragma once

#include <cstdint>

class CMailFolderStore;
struct SRefMapRecord;

class CMailFolderFlags {
public:
    explicit CMailFolderFlags(CMailFolderStore& folder) : folder(folder) {}
    CMailFolderFlags(const CMailFolderFlags&) = delete;
    CMailFolderFlags& operator=(const CMailFolderFlags&) = delete;

    int64_t GetSize(int32_t seq);
    int64_t GetSizeByUID(uint32_t uid);
    int64_t GetValue(int32_t seq);
    int64_t GetValueByUID(uint32_t uid);
    int32_t GetFlags(int32_t seq);
    int32_t GetFlagsByUID(uint32_t uid);
    int32_t SetValueByUID(uint32_t uid, uint32_t value);
    // These change the index in memory; the next SaveMap writes it.
    int32_t SetFlags(int32_t seq, uint8_t flags);
    int32_t SetFlagsByUID(uint32_t uid, uint8_t flags);
    int32_t AddFlags(int32_t seq, uint8_t flags);
    int32_t AddFlagsByUID(uint32_t uid, uint8_t flags);
    int32_t ClearFlags(int32_t seq, uint8_t flags);
    int32_t ClearFlagsByUID(uint32_t uid, uint8_t flags);
    // These write the index at once.
    int32_t MarkDeleted(uint32_t uid);
    int32_t Undelete(uint32_t uid);
    int32_t MarkSeenByUID(uint32_t uid);
    int32_t ClearRecent();
    int32_t UndeleteAll();

private:
    CMailFolderStore& folder;

    // The field of the record of a UID (byUid) or sequence number key, read
    // under the folder lock; kFolderNotFound when there is none.
    template <typename Field>
    int64_t Read(bool byUid, int64_t key, Field field);
    // Applies change to the record of a UID or sequence number.
    template <typename Change>
    int32_t ChangeByUid(uint32_t uid, bool writeNow, Change change);
    template <typename Change>
    int32_t ChangeBySeq(int32_t seq, Change change);
};
