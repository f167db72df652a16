/*
 * An open-addressed hash table with linear probing: a search walks from the hash's home slot to
 * the first free one, so no free slot may lie between an entry and its home. Add leaves free slots
 * by growing in time, and Remove closes the gap it makes. The entries themselves are never deleted
 * here.
 */
#include "net/lookup_index.h"

namespace {

constexpr size_t kInitialSlots = 256;

}  // namespace

CLookupIndex::CLookupIndex() : slots(kInitialSlots), mask(kInitialSlots - 1)
{
}

CLookupEntry* CLookupIndex::Find(std::string_view key, uint64_t hash) const
{
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (!slot.entry)
            return nullptr;
        if (slot.hash == hash && slot.entry->name == key)
            return slot.entry;
    }
}

void CLookupIndex::Add(CLookupEntry* entry)
{
    // With 256 slots the 128th entry still fits (256 > 256 fails); the 129th doubles the array
    // first.
    if ((count + 1) * 2 > slots.size())
        Grow();
    Place({entry->hash, entry});
    ++count;
}

void CLookupIndex::Place(const Slot& slot)
{
    size_t at = slot.hash & mask;
    while (slots[at].entry)
        at = (at + 1) & mask;
    slots[at] = slot;
}

void CLookupIndex::Grow()
{
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    mask = slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry)
            Place(slot);
    }
}

void CLookupIndex::Remove(const CLookupEntry* entry)
{
    size_t gap = entry->hash & mask;
    while (slots[gap].entry != entry)
        gap = (gap + 1) & mask;
    // Later slots of the same run move back into the gap unless that would
    // put them before their home slot, so that no search stops short.
    for (size_t at = (gap + 1) & mask; slots[at].entry; at = (at + 1) & mask) {
        const size_t home = slots[at].hash & mask;
        // Distances wrap: with mask 255, gap 254 and at 1, home 254 moves (3 >= 3), home 255 stays
        // (2 < 3).
        if (((at - home) & mask) >= ((at - gap) & mask)) {
            slots[gap] = slots[at];
            gap = at;
        }
    }
    slots[gap] = Slot{};
    --count;
}
