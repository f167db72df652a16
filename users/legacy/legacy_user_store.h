// The older user store that a new user database is filled from: a keyed
// index "<name>i..." mapping each user name to the first record of its text
// in a blob entry store "<name>d..."; the records of one text are chained
// by their value field (the next record's id, 0 at the end). Read only.
#pragma once

#include "storage/entry_index.h"
#include "storage/entry_store.h"
#include "users/legacy/legacy_user_entry.h"

#include <cstdint>
#include <memory>
#include <string>

class CUserStore {
public:
    // The opening settings of the two parts, also used to write fixtures.
    static CEntryIndex::Settings IndexSettings();
    static CEntryStore::Settings DataSettings();

    CUserStore() = default;

    // Opens both parts in folder: kFolderOk, or kFolderNotCreated when the
    // index header "<name>idata.bih" is missing and create is false, or a
    // part failed to open.
    int32_t Open(const char* folder, const char* name, bool create);
    // The first active entry in the order of the index's records, or null.
    std::unique_ptr<CUserEntry> GetFirstEntry();
    // The next active entry after the last one returned, or null.
    std::unique_ptr<CUserEntry> GetNextEntry();

private:
    std::string folder;
    std::string name;
    std::unique_ptr<CEntryIndex> index;
    std::unique_ptr<CEntryStore> data;
    uint64_t position = 0;  // index record of the last entry returned

    // The text whose first record is id, or null when a record is missing
    // or the chain loops.
    std::unique_ptr<CUserEntry> ReadEntry(uint64_t id);
    std::unique_ptr<CUserEntry> ActiveFrom(CStoreEntry* record);
};
