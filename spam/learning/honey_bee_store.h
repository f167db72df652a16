// One store of honeypot bees: small records of a trait seen in honeypot or
// good mail (key, counts and time), kept in key order, pruned past their
// capacity, and held in a bee file of its own.
#pragma once

#include "spam/spam_result.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// A bee: its key, its packed value (spam count in bits 0-7, good count in
// bits 8-15, the upper 16 bits of the time of its last use in bits 16-31)
// and, for subject bees, the normalised subject.
struct HoneyBee {
    uint32_t key = 0;
    uint32_t value = 0;
    std::string text;

    uint32_t SpamCount() const { return value & 0xFF; }
    uint32_t GoodCount() const { return (value >> 8) & 0xFF; }
    // The time of the bee's last use, to 65536 seconds.
    int64_t Time() const { return static_cast<int64_t>(value >> 16) << 16; }
    // Sets the time field from a time in seconds.
    void SetTime(time_t now) { value = (value & 0xFFFF) | (static_cast<uint32_t>(now >> 16) << 16); }
};

class CHoneyBeeStore {
public:
    // Counts never pass this.
    static constexpr uint32_t kMaxCount = 254;
    // Pruning waits until the store holds this many bees above its capacity.
    static constexpr size_t kPruneSlack = 4096;

    // A store whose bees carry a text (subject bees) or not.
    explicit CHoneyBeeStore(bool withText = false) : withText(withText) {}

    // Sets the file, the capacity and the age (seconds) after which bees
    // may be pruned.
    void Init(const std::string& filePath, size_t storeCapacity, time_t ageLimit);

    // The bee of key (with text, for a text store, equal to it), or null.
    // A found bee's time becomes now in memory; the store stays unchanged.
    HoneyBee* Lookup(uint32_t key, const std::string& text, time_t now);
    // Whether a bee of key (and text) exists, without touching it.
    bool Contains(uint32_t key, const std::string& text);
    // Counts the trait once more, as spam or as good, dated now: an existing
    // bee's count grows up to kMaxCount, otherwise a new bee starts at 1 (and
    // the store is pruned). The store is marked changed.
    void Teach(uint32_t key, const std::string& text, bool spam, time_t now);
    // Updates an existing bee as Teach would; false when there is none.
    bool TeachExisting(uint32_t key, const std::string& text, bool spam, time_t now);

    // Reads a bee file: with an empty path the store's own file and only
    // while the store is empty (leaving it unchanged); a given path merges its
    // bees into the store and marks it changed. Bees of equal key merge into
    // the first: each count adds when the sum stays within kMaxCount.
    void Load(const std::string& otherPath = std::string());
    // Writes the store's file. With threshold -1 only a changed store is
    // written, with all its bees; otherwise it is written always, holding its
    // bees without a good count and a spam count above threshold, dated now.
    // kSpamOk when the file was written (the changed flag is cleared),
    // kSpamUnchanged when nothing needed writing, kSpamWriteFailed when the
    // write failed (the store stays changed, so the next save tries again).
    int32_t Save(int threshold, time_t now);
    // The text dump of the bees, largest value first, one line each from
    // formatLine, written to the file's path + ".txt".
    bool WriteText(std::string (*formatLine)(const HoneyBee& bee));

    size_t Size() const { return bees.size(); }
    bool Changed() const { return changed; }
    const std::string& Path() const { return path; }
    // Estimated bytes held.
    int64_t MemoryUse() const;

private:
    // Puts the bees back in key order when an insertion left them out of it.
    void SortByKey();
    // Drops aged bees once the store passed its capacity by kPruneSlack.
    void Prune(time_t now);
    // Merges runs of equal keys into their first bee.
    void MergeEqualKeys();
    std::vector<HoneyBee>::iterator Find(uint32_t key, const std::string& text);

    bool withText;
    std::string path = "data/hive/beesunknown.dat";
    size_t capacity = 2048;
    time_t maxAge = 86400;
    std::vector<HoneyBee> bees;
    bool sorted = true;
    bool changed = false;
};
