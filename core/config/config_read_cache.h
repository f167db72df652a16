// What typed settings reads found, remembered per thread. A read by
// descriptor key looks its line up in the settings store once, and again
// only after the store changed (CConfigStore::Version). A read by a fixed
// key (config_key.h) remembers its whole answer by the key's address, the
// descriptor table's serial number and the store's version, so that a
// repeated read needs neither the table's look-up nor the store's.
#pragma once

#include <cstdint>

class CConfigItem;
class CConfigStore;
struct CConfigEntry;

// The kinds of read a fixed key's answer is remembered for: the line of a
// text read, or the number a number read gives.
enum ConfigReadKind : int32_t {
    kConfigReadLine,
    kConfigReadInt,
    kConfigReadLong,
    kConfigReadBool,
};

// A read's answer by fixed key.
struct CConfigKeyRead {
    const CConfigEntry* entry = nullptr;  // kConfigReadLine: the key's entry; null for a bad key
    const CConfigItem* item = nullptr;    // kConfigReadLine: the line found; null for none
    int32_t result = 0;                   // number reads: the read's result
    int32_t number = 0;                   // number reads: the value it gives
};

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

    // The answer remembered for a read of kind by the fixed key text, in a
    // store at version (store versions are never reused, so the version
    // names the store too), on the descriptor table of serial number table;
    // null when none is. The answer stays valid until the next RememberKey
    // on this thread.
    static const CConfigKeyRead* FindKey(const char* key, uint64_t version, uint64_t table, int32_t record,
                                         int32_t subrecord, ConfigReadKind kind);
    // Remembers read as that answer.
    static void RememberKey(const char* key, uint64_t version, uint64_t table, int32_t record, int32_t subrecord,
                            ConfigReadKind kind, const CConfigKeyRead& read);
};
