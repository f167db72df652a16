#include "core/config/config_read_cache.h"

#include "core/config/config_store.h"
#include "core/config/config_table.h"

#include <array>
#include <cstddef>

namespace {

struct RememberedLine {
    const CConfigStore* store = nullptr;
    uint64_t version = 0;
    const CConfigEntry* entry = nullptr;
    uint64_t table = 0;
    int32_t record = 0;
    int32_t subrecord = 0;
    const CConfigItem* item = nullptr;
};

constexpr size_t kSlots = 256;

// Each thread's own slots, so that reads take no lock. Neither a store's
// version nor a table's serial number is ever reused, so a slot of a changed
// or deleted store, or of a descriptor read again, is never taken for a
// current one, whatever address the new one has.
thread_local std::array<RememberedLine, kSlots> t_lines;

RememberedLine& SlotOf(const CConfigEntry* entry, int32_t record, int32_t subrecord)
{
    auto bits = reinterpret_cast<uintptr_t>(entry) / alignof(CConfigEntry*);
    bits ^= static_cast<uintptr_t>(static_cast<uint32_t>(record)) * 0x9E3779B1u ^
            static_cast<uintptr_t>(static_cast<uint32_t>(subrecord)) * 0x85EBCA77u;
    return t_lines[(bits ^ bits >> 9) % kSlots];
}

struct RememberedKeyRead {
    const char* key = nullptr;
    uint64_t version = 0;
    uint64_t table = 0;
    int32_t record = 0;
    int32_t subrecord = 0;
    ConfigReadKind kind = kConfigReadLine;
    CConfigKeyRead read;

    bool IsFor(const char* text, int32_t recordNumber, int32_t subrecordNumber, ConfigReadKind readKind) const
    {
        return key == text && record == recordNumber && subrecord == subrecordNumber && kind == readKind;
    }
};

// Two ways per set, the last remembered first: the keys a thread reads over
// and over seldom push each other out.
constexpr int kKeySetBits = 8;
using KeySet = std::array<RememberedKeyRead, 2>;
thread_local std::array<KeySet, size_t{1} << kKeySetBits> t_keyReads;

KeySet& SetOf(const char* key, int32_t record, int32_t subrecord, ConfigReadKind kind)
{
    uint64_t bits = reinterpret_cast<uintptr_t>(key);
    bits ^= static_cast<uint64_t>(static_cast<uint32_t>(record)) << 20 ^
            static_cast<uint64_t>(static_cast<uint32_t>(subrecord)) << 40 ^ static_cast<uint64_t>(kind) << 60;
    return t_keyReads[(bits * 0x9E3779B97F4A7C15u) >> (64 - kKeySetBits)];
}

}  // namespace

bool CConfigReadCache::Find(const CConfigStore* store, const CConfigEntry* entry, int32_t record,
                            int32_t subrecord, const CConfigItem** item)
{
    const RememberedLine& slot = SlotOf(entry, record, subrecord);
    if (slot.store != store || slot.entry != entry || slot.table != entry->table || slot.record != record ||
        slot.subrecord != subrecord || slot.version != store->Version())
        return false;
    *item = slot.item;
    return true;
}

void CConfigReadCache::Remember(const CConfigStore* store, const CConfigEntry* entry, int32_t record,
                                int32_t subrecord, const CConfigItem* item)
{
    SlotOf(entry, record, subrecord) = {store, store->Version(), entry, entry->table, record, subrecord, item};
}

const CConfigKeyRead* CConfigReadCache::FindKey(const char* key, uint64_t version, uint64_t table, int32_t record,
                                                int32_t subrecord, ConfigReadKind kind)
{
    for (const RememberedKeyRead& way : SetOf(key, record, subrecord, kind)) {
        if (way.IsFor(key, record, subrecord, kind) && way.version == version && way.table == table)
            return &way.read;
    }
    return nullptr;
}

void CConfigReadCache::RememberKey(const char* key, uint64_t version, uint64_t table, int32_t record,
                                   int32_t subrecord, ConfigReadKind kind, const CConfigKeyRead& read)
{
    KeySet& set = SetOf(key, record, subrecord, kind);
    // An older answer for the same read is replaced, never kept beside it.
    if (!set[0].IsFor(key, record, subrecord, kind))
        set[1] = set[0];
    set[0] = {key, version, table, record, subrecord, kind, read};
}
