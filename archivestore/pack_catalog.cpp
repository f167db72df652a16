// The in-memory catalog of the packs.
#include "archivestore/pack_catalog.h"

#include "archivestore/pack_format.h"

void CPackCatalog::Clear()
{
    // One hold of the lock covers all three containers, so no other call sees some emptied and
    // others not.
    std::lock_guard<std::mutex> guard(lock);
    blobs.clear();
    arrivals.clear();
    attachments.clear();
}

// For a blob key already present, emplace keeps the first place, so a later copy in another pack
// does not move it. Records of other types than the three are ignored.
void CPackCatalog::Add(uint32_t pack, const PackRecordInfo& info)
{
    std::lock_guard<std::mutex> guard(lock);
    if (info.type == kPackBlob)
        blobs.emplace(info.key, BlobPlace{pack, info.offset});
    else if (info.type == kPackArrival)
        arrivals.insert(info.key);
    else if (info.type == kPackAttachment)
        attachments.insert(info.key);
}

bool CPackCatalog::Has(char type, const StoreKey& key) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (type == kPackBlob)
        return blobs.count(key) != 0;
    if (type == kPackArrival)
        return arrivals.count(key) != 0;
    // Every type other than blob and arrival is answered from the attachment keys.
    return attachments.count(key) != 0;
}

bool CPackCatalog::FindBlob(const StoreKey& key, BlobPlace& place) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = blobs.find(key);
    if (found == blobs.end())
        return false;
    // The place is copied out under the lock, so the caller can use it afterwards; when the key is
    // missing, place is left untouched.
    place = found->second;
    return true;
}

int64_t CPackCatalog::Blobs() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Counts distinct keys: a blob recorded twice counts once.
    return static_cast<int64_t>(blobs.size());
}

int64_t CPackCatalog::Arrivals() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int64_t>(arrivals.size());
}

int64_t CPackCatalog::Attachments() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int64_t>(attachments.size());
}
