// The table of one lookup shard: its entries by name, in one array probed
// from the name's keyed hash, so that a lookup reads the array and the entry
// it finds and nothing else (no division, no node of its own per name).
#pragma once

#include "net/lookup_entry.h"
#include "net/lookup_name.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CLookupIndex {
public:
    CLookupIndex();

    // The entry whose name is key, or null; hash is SeededHash of key.
    CLookupEntry* Find(std::string_view key, uint64_t hash) const;
    CLookupEntry* Find(const CLookupName& name) const { return Find(name.Key(), name.Hash()); }
    // Adds entry, whose hash is set (SeededHash of its name) and whose name
    // is not in the index yet. The entry must stay where it is until removed.
    void Add(CLookupEntry* entry);
    // Takes entry, which is in the index, out of it.
    void Remove(const CLookupEntry* entry);

    size_t GetCount() const { return count; }
    // Bytes of the slot array.
    size_t GetMemorySize() const { return slots.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint64_t hash = 0;
        CLookupEntry* entry = nullptr;  // null: a free slot
    };

    // Doubles the slot array and places every entry again.
    void Grow();
    void Place(const Slot& slot);

    std::vector<Slot> slots;  // a power of two long, at most half full
    size_t mask = 0;
    size_t count = 0;
};
