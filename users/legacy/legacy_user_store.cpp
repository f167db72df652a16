/*
 * Walks the index records of the legacy store and rebuilds each user's text from its chain of data
 * records. GetFirstEntry starts the walk at record 1 and GetNextEntry resumes it from position;
 * both go through ActiveFrom, which passes over unreadable and inactive entries. Open must have
 * succeeded, otherwise both return null.
 */
#include "users/legacy/legacy_user_store.h"

#include "users/mailfolder/mailfolder_result.h"

#include <set>
#include <unistd.h>

CEntryIndex::Settings CUserStore::IndexSettings()
{
    CEntryIndex::Settings settings;
    settings.slotSize = 32;
    settings.capacity = 50000000;
    settings.cacheItems = 25000;
    settings.cacheBytes = 0x100000;
    settings.keyWidth = 28;
    return settings;
}

CEntryStore::Settings CUserStore::DataSettings()
{
    CEntryStore::Settings settings;
    settings.requestedSlotSize = 128;
    settings.capacity = 50000000;
    settings.tag = 0xFEFEFAFA;
    settings.cacheItems = 25000;
    settings.cacheBytes = 0x400000;
    settings.presizeBudget = 0x100000;
    settings.kind = EntryKind::kBlob;
    return settings;
}

int32_t CUserStore::Open(const char* folderArg, const char* nameArg, bool create)
{
    folder = folderArg ? folderArg : ".";
    name = nameArg ? nameArg : "";
    std::string header = folder + "/" + name + "idata.bih";
    if (!create && access(header.c_str(), F_OK) != 0)
        return kFolderNotCreated;
    index = std::make_unique<CEntryIndex>();
    data = std::make_unique<CEntryStore>();
    if (index->Open(folder.c_str(), (name + "i").c_str(), IndexSettings()) < 0 ||
        data->Open(folder.c_str(), (name + "d").c_str(), DataSettings()) < 0) {
        index.reset();
        data.reset();
        return kFolderNotCreated;
    }
    return kFolderOk;
}

std::unique_ptr<CUserEntry> CUserStore::ReadEntry(uint64_t id)
{
    std::string text;
    std::set<uint64_t> seen;
    while (id != 0) {
        // An id met twice means the chain loops; without this check the text would grow without
        // end.
        if (!seen.insert(id).second)
            return nullptr;
        CStoreEntry* record = data->Get(id);
        if (!record)
            return nullptr;
        // The pieces are joined with nothing between them, so a line may run across two records.
        text += record->data;
        id = record->value;
    }
    return std::make_unique<CUserEntry>(text);
}

std::unique_ptr<CUserEntry> CUserStore::ActiveFrom(CStoreEntry* record)
{
    while (record) {
        // Set before the entry is read, so that a skipped record is also left behind and the
        // search moves on.
        position = record->id;
        std::unique_ptr<CUserEntry> entry = ReadEntry(record->value);
        if (entry && entry->IsActive())
            return entry;
        record = index->Store().NextEntry(position);
    }
    return nullptr;
}

std::unique_ptr<CUserEntry> CUserStore::GetFirstEntry()
{
    if (!index)
        return nullptr;
    return ActiveFrom(index->Store().Get(1));
}

std::unique_ptr<CUserEntry> CUserStore::GetNextEntry()
{
    // Position 0 means that no record has been visited yet: GetFirstEntry has to come first.
    if (!index || position == 0)
        return nullptr;
    return ActiveFrom(index->Store().NextEntry(position));
}
