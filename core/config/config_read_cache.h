// Where typed settings reads found their lines, remembered per thread: a
// read by descriptor key looks its line up in the settings store once, and
// again only after the store changed (CConfigStore::Version).
#pragma once

#include <cstdint>

class CConfigItem;
class CConfigStore;
struct CConfigEntry;

class CConfigReadCache {
public:
    // The line remembered for entry (with its record numbers) in store at
    // the store's current version: true with *item (null when the store has
    // no such line), false when nothing valid is remembered.
    static bool Find(const CConfigStore* store, const CConfigEntry* entry, int32_t record, int32_t subrecord,
                     const CConfigItem** item);
    // Remembers the line a look-up found (null for none) at the store's
    // current version, replacing what the same slot held.
    static void Remember(const CConfigStore* store, const CConfigEntry* entry, int32_t record, int32_t subrecord,
                         const CConfigItem* item);
};
