// A thread's own copies of the answers a lookup pool gave it, so that a name
// asked again is answered without a shard's lock and without writing memory
// that other threads read: the answer path of a busy server scales with its
// threads. The copies follow the pool: each keeps its answer's expiry and
// the pool's count of changes to answered entries when it was taken, and is
// used only while both still hold.
#pragma once

#include "foundation/text/binstr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

class CLookupFrontCache {
public:
    // Sets of slots, slots per set: a name goes to one set, chosen by a
    // hash of its bytes, and takes a slot there, so that a look-up compares
    // at most kWays slots whatever names were asked before (names that all
    // fall into one set only push each other out).
    static constexpr size_t kSets = 256;
    static constexpr size_t kWays = 8;
    // Longer names and answers are never copied, so that a thread holds at
    // most kSets * kWays * (kNameLimit + kValueLimit) bytes of them.
    static constexpr size_t kNameLimit = 255;
    static constexpr size_t kValueLimit = 1024;

    // The calling thread's copies of the answers of the pool numbered
    // poolId; a thread that served another pool before starts empty.
    static CLookupFrontCache& ForThread(uint64_t poolId);

    // The copied answer of kind for name (its bytes as asked, case and
    // all): true with the answer in text when a copy exists that was taken
    // at generation, no later than now, and whose expiry (0: none) is not
    // before now. text is left alone otherwise.
    bool Find(int kind, std::string_view name, uint64_t generation, time_t now, CStr& text) const;
    // Keeps value as the answer of kind for name, taken at now when the
    // pool's count of changes was generation, valid until expiry (0: no
    // end); nothing when name or value is past its limit.
    void Keep(int kind, std::string_view name, std::string_view value, uint64_t generation, time_t now,
              time_t expiry);

private:
    // Name and answer bytes a slot holds in itself; longer ones go to the
    // heap.
    static constexpr size_t kLocalBytes = 88;
    struct alignas(64) Slot {
        uint64_t generation = 0;
        time_t takenAt = 0;
        time_t expiry = 0;
        int kind = 0;
        uint16_t nameLength = 0;
        uint16_t valueLength = 0;
        std::unique_ptr<char[]> spilled;  // the bytes when past kLocalBytes
        char local[kLocalBytes];          // the name, then the answer

        const char* Bytes() const { return spilled ? spilled.get() : local; }
    };
    // A set's hashes lie together (0: a free slot), so that a look-up reads
    // one line of them and then only the slot whose hash matches.
    struct Set {
        std::array<uint64_t, kWays> hashes{};
        std::array<Slot, kWays> slots;
    };

    // A hash of name's bytes under a key drawn once per process; never 0.
    static uint64_t HashOf(std::string_view name);
    Set& SetOf(uint64_t hash) const { return (*sets)[hash % kSets]; }
    static bool Holds(const Slot& slot, int kind, std::string_view name);

    uint64_t pool = 0;
    std::unique_ptr<std::array<Set, kSets>> sets;  // made on the first Keep
    size_t nextVictim = 0;  // the slot a full set gives up next
};
