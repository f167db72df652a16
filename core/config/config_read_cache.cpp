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
