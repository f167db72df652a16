#include "net/lookup_front_cache.h"

#include "foundation/containers/seeded_hash.h"

#include <cstring>

CLookupFrontCache& CLookupFrontCache::ForThread(uint64_t poolId)
{
    thread_local CLookupFrontCache cache;
    if (cache.pool != poolId) {
        cache.sets.reset();
        cache.pool = poolId;
    }
    return cache;
}

uint64_t CLookupFrontCache::HashOf(std::string_view name)
{
    // A slot holds one name, so names made to share a set cost misses and
    // nothing more: a quick multiply hash suffices, keyed so that the sets
    // names fall into differ from one process to the next.
    static const uint64_t key = SeededHash("lookup front cache") | 1;
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const size_t size = name.size();
    const char* bytes = name.data();
    auto word = [bytes](size_t at) {
        uint64_t read;
        std::memcpy(&read, bytes + at, sizeof read);
        return read;
    };
    uint64_t hash = key ^ size;
    if (size >= 8) {
        // Whole words, the last one reaching back over bytes already taken.
        for (size_t at = 0; at + 8 < size; at += 8)
            hash = (hash ^ word(at)) * kMultiplier;
        hash = (hash ^ word(size - 8)) * kMultiplier;
    } else {
        uint64_t tail = 0;
        for (size_t at = 0; at < size; ++at)
            tail = (tail << 8) | static_cast<unsigned char>(bytes[at]);
        hash = (hash ^ tail) * kMultiplier;
    }
    hash = (hash ^ (hash >> 32)) * key;
    hash ^= hash >> 29;
    return hash ? hash : 1;
}

bool CLookupFrontCache::Holds(const Slot& slot, int kind, std::string_view name)
{
    if (slot.kind != kind || slot.nameLength != name.size())
        return false;
    // Names are a few words long: compared here a word at a time, the last
    // word reaching back over bytes already compared, they cost less than a
    // call to memcmp.
    const size_t size = name.size();
    const char* held = slot.Bytes();
    const char* asked = name.data();
    auto same = [held, asked](size_t at) {
        uint64_t left;
        uint64_t right;
        std::memcpy(&left, held + at, sizeof left);
        std::memcpy(&right, asked + at, sizeof right);
        return left == right;
    };
    if (size < 8)
        return std::memcmp(held, asked, size) == 0;
    for (size_t at = 0; at + 8 < size; at += 8) {
        if (!same(at))
            return false;
    }
    return same(size - 8);
}

bool CLookupFrontCache::Find(int kind, std::string_view name, uint64_t generation, time_t now, CStr& text) const
{
    if (!sets)
        return false;
    const uint64_t hash = HashOf(name);
    const Set& set = SetOf(hash);
    // The ways whose hash matches, found together.
    unsigned matches = 0;
    for (size_t way = 0; way < kWays; ++way)
        matches |= static_cast<unsigned>(set.hashes[way] == hash) << way;
    for (; matches != 0; matches &= matches - 1) {
        const Slot& slot = set.slots[static_cast<size_t>(__builtin_ctz(matches))];
        if (!Holds(slot, kind, name))
            continue;
        // A clock set back before the copy was taken finds no copy either.
        if (slot.generation != generation || now < slot.takenAt || (slot.expiry != 0 && slot.expiry < now))
            return false;
        text.Set(slot.valueLength, slot.Bytes() + slot.nameLength);
        return true;
    }
    return false;
}

void CLookupFrontCache::Keep(int kind, std::string_view name, std::string_view value, uint64_t generation,
                             time_t now, time_t expiry)
{
    if (name.empty() || name.size() > kNameLimit || value.size() > kValueLimit)
        return;
    if (!sets)
        sets = std::make_unique<std::array<Set, kSets>>();
    const uint64_t hash = HashOf(name);
    Set& set = SetOf(hash);
    // The name's own slot, else a free or stale one, else the set's next
    // in turn.
    size_t chosen = kWays;
    for (size_t way = 0; way < kWays && chosen == kWays; ++way) {
        if (set.hashes[way] == hash && Holds(set.slots[way], kind, name))
            chosen = way;
    }
    for (size_t way = 0; way < kWays && chosen == kWays; ++way) {
        const Slot& slot = set.slots[way];
        if (set.hashes[way] == 0 || slot.generation != generation || (slot.expiry != 0 && slot.expiry < now))
            chosen = way;
    }
    if (chosen == kWays)
        chosen = nextVictim++ % kWays;
    Slot& slot = set.slots[chosen];
    set.hashes[chosen] = hash;
    slot.generation = generation;
    slot.takenAt = now;
    slot.expiry = expiry;
    slot.kind = kind;
    slot.nameLength = static_cast<uint16_t>(name.size());
    slot.valueLength = static_cast<uint16_t>(value.size());
    char* bytes = slot.local;
    slot.spilled.reset();
    if (name.size() + value.size() > kLocalBytes) {
        slot.spilled = std::make_unique_for_overwrite<char[]>(name.size() + value.size());
        bytes = slot.spilled.get();
    }
    std::memcpy(bytes, name.data(), name.size());
    if (!value.empty())
        std::memcpy(bytes + name.size(), value.data(), value.size());
}
