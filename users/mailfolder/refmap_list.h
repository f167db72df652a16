// A list of a folder's message records (16 bytes each: UID and flag byte,
// first entry id, size, attributes) with a sorted flag: searches sort the
// list first when an append or replacement may have disordered it. The live
// list is kept by UID, the removed list by entry id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SRefMapRecord {
    uint32_t word[4] = {0, 0, 0, 0};

    uint32_t Uid() const { return word[0] & 0xFFFFFF; }
    uint8_t Flags() const { return static_cast<uint8_t>(word[0] >> 24); }
    void SetFlags(uint8_t flags) { word[0] = (word[0] & 0xFFFFFF) | (static_cast<uint32_t>(flags) << 24); }
    void SetUid(uint32_t uid) { word[0] = (word[0] & 0xFF000000) | (uid & 0xFFFFFF); }
    uint32_t EntryId() const { return word[1]; }
    uint32_t Size() const { return word[2]; }
    uint32_t Attributes() const { return word[3]; }
};

class CRefMapList {
public:
    enum class Order { kByUid, kByEntryId };

    explicit CRefMapList(Order order) : order(order) {}

    size_t Count() const { return records.size(); }
    SRefMapRecord& At(size_t index) { return records[index]; }
    const SRefMapRecord& At(size_t index) const { return records[index]; }
    void Append(const SRefMapRecord& record);
    // Takes the record at index out; later records move down.
    SRefMapRecord RemoveAt(size_t index);
    void Clear() { records.clear(); sorted = true; }
    void Sort();
    // Index of the record with that key (UID or entry id), or kFolderNoEntry.
    int64_t Find(uint32_t key);
    // Marks the list as possibly out of order.
    void Touch() { sorted = false; }
    std::vector<SRefMapRecord>& Records() { return records; }
    const std::vector<SRefMapRecord>& Records() const { return records; }

private:
    Order order;
    bool sorted = true;
    std::vector<SRefMapRecord> records;

    uint32_t KeyOf(const SRefMapRecord& record) const
    {
        return order == Order::kByUid ? record.Uid() : record.EntryId();
    }
};
