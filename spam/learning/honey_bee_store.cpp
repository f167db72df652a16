/*
 * Keeps learned spam and good counts per key, and per text too if the store holds texts, in one
 * vector that is saved to and loaded from a compact binary file. The low byte of a bee's value
 * counts spam and the next byte good mail. Lookups are binary searches, so they first restore key
 * order whenever the sorted flag says it is lost; code that reorders or appends has to keep that
 * flag true to the facts. The changed flag lets an ordinary save skip an unaltered store. Init
 * must supply path, capacity and age limit before these are used.
 */
#include "spam/learning/honey_bee_store.h"

#include "foundation/files/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

bool BeeKeyLess(const HoneyBee& a, const HoneyBee& b) { return a.key < b.key; }
bool BeeValueGreater(const HoneyBee& a, const HoneyBee& b) { return a.value > b.value; }

void PutLittle32(std::string& out, uint32_t value)
{
    // The lowest byte goes first whatever the machine's byte order: 0x01020304 is written as 04 03
    // 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetLittle32(const unsigned char* bytes)
{
    // The top byte is cast before the shift because a byte promotes to signed int, where a value
    // of 128 or more shifted by 24 would reach the sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A count grown by one, held at kMaxCount.
uint32_t Counted(uint32_t value, int shift)
{
    const uint32_t count = (value >> shift) & 0xFF;
    // A full count returns the value untouched, which also keeps it from carrying into the
    // neighbouring field.
    if (count >= CHoneyBeeStore::kMaxCount)
        return value;
    // With a good count below the limit, value 0x0203 and shift 8 give 0x0303: only the chosen
    // byte is replaced.
    return (value & ~(0xFFu << shift)) | ((count + 1) << shift);
}

}  // namespace

void CHoneyBeeStore::Init(const std::string& filePath, size_t storeCapacity, time_t ageLimit)
{
    path = filePath;
    capacity = storeCapacity;
    maxAge = ageLimit;
}

void CHoneyBeeStore::SortByKey()
{
    // The stable sort leaves bees with equal keys in their earlier order, so the first one stays
    // first for Find and MergeEqualKeys.
    if (!sorted)
        std::stable_sort(bees.begin(), bees.end(), BeeKeyLess);
    sorted = true;
}

std::vector<HoneyBee>::iterator CHoneyBeeStore::Find(uint32_t key, const std::string& text)
{
    SortByKey();
    HoneyBee probe;
    probe.key = key;
    auto [first, last] = std::equal_range(bees.begin(), bees.end(), probe, BeeKeyLess);
    // Without texts the key alone identifies a bee; with them, bees sharing a key are told apart
    // by comparing the text.
    if (!withText)
        return first == last ? bees.end() : first;
    auto found = std::find_if(first, last, [&text](const HoneyBee& bee) { return bee.text == text; });
    return found == last ? bees.end() : found;
}

// The returned pointer leads into the vector, so a later call that sorts, adds or prunes can make
// it invalid or point it at another bee.
HoneyBee* CHoneyBeeStore::Lookup(uint32_t key, const std::string& text, time_t now)
{
    auto found = Find(key, text);
    if (found == bees.end())
        return nullptr;
    found->SetTime(now);
    return &*found;
}

bool CHoneyBeeStore::Contains(uint32_t key, const std::string& text) { return Find(key, text) != bees.end(); }

bool CHoneyBeeStore::TeachExisting(uint32_t key, const std::string& text, bool spam, time_t now)
{
    auto found = Find(key, text);
    if (found == bees.end())
        return false;
    found->value = Counted(found->value, spam ? 0 : 8);
    found->SetTime(now);
    changed = true;
    return true;
}

void CHoneyBeeStore::Teach(uint32_t key, const std::string& text, bool spam, time_t now)
{
    if (TeachExisting(key, text, spam, now))
        return;
    HoneyBee bee;
    bee.key = key;
    // A new bee starts with a single count: 1 is one spam in the low byte, 0x100 one good in the
    // next.
    bee.value = spam ? 1 : 0x100;
    bee.SetTime(now);
    if (withText)
        bee.text = text;
    // This has to be tested before the push, while back() is still the old last bee. An equal or
    // larger key at the end keeps the order.
    if (!bees.empty() && bees.back().key > key)
        sorted = false;
    bees.push_back(std::move(bee));
    changed = true;
    Prune(now);
}

// Does nothing until the store exceeds capacity by more than kPruneSlack, then cuts it to at most
// capacity. The leading bees newer than the age limit stay; after the first older one, only bees
// with a good count are carried over, and only from within the first capacity places. With
// capacity 4 and two new bees followed by an old good one and an old spam-only one, three remain.
void CHoneyBeeStore::Prune(time_t now)
{
    if (bees.size() <= capacity + kPruneSlack)
        return;
    std::stable_sort(bees.begin(), bees.end(), BeeValueGreater);
    const int64_t oldest = static_cast<int64_t>(now) - maxAge;
    size_t fresh = 0;
    while (fresh < bees.size() && fresh < capacity && bees[fresh].Time() > oldest)
        ++fresh;
    size_t kept = fresh;
    for (size_t index = fresh; index < bees.size() && index < capacity; ++index)
        if (bees[index].GoodCount() != 0)
            bees[kept++] = std::move(bees[index]);
    bees.resize(kept);
    sorted = false;
}

void CHoneyBeeStore::MergeEqualKeys()
{
    SortByKey();
    std::vector<HoneyBee> merged;
    merged.reserve(bees.size());
    for (HoneyBee& bee : bees) {
        // Key order puts equal keys side by side, so comparing with the last merged bee is enough.
        if (merged.empty() || merged.back().key != bee.key) {
            merged.push_back(std::move(bee));
            continue;
        }
        HoneyBee& first = merged.back();
        for (int shift : {0, 8}) {
            const uint32_t sum = ((first.value >> shift) & 0xFF) + ((bee.value >> shift) & 0xFF);
            if (sum <= kMaxCount)
                first.value = (first.value & ~(0xFFu << shift)) | (sum << shift);
        }
    }
    bees = std::move(merged);
}

void CHoneyBeeStore::Load(const std::string& otherPath)
{
    // An empty path means the store's own file, which is read only into an empty store; a named
    // file is added to what is there and marks the store changed.
    if (otherPath.empty() && !bees.empty())
        return;
    std::ifstream file(otherPath.empty() ? path : otherPath, std::ios::binary);
    if (!file)
        return;
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The shortest record is key and value of four bytes each, plus a length byte if texts are
    // held.
    const size_t fixed = withText ? 9 : 8;
    size_t at = 0;
    while (data.size() - at >= fixed) {
        HoneyBee bee;
        bee.key = GetLittle32(bytes + at);
        bee.value = GetLittle32(bytes + at + 4);
        at += 8;
        if (withText) {
            const size_t length = bytes[at++];
            // A text cut off by the end of the file ends the loading, and its bee is dropped; the
            // records before it are kept.
            if (data.size() - at < length)
                break;
            bee.text.assign(data, at, length);
            at += length;
        }
        bees.push_back(std::move(bee));
    }
    sorted = false;
    MergeEqualKeys();
    if (!otherPath.empty())
        changed = true;
}

// Threshold -1 is the ordinary save of all bees. Any other value writes even an unchanged store,
// but only bees without a good count and with more spam than the threshold: at 3, a bee with 3 is
// left out and one with 4 is written.
int32_t CHoneyBeeStore::Save(int threshold, time_t now)
{
    if (threshold == -1 && !changed)
        return kSpamUnchanged;
    SortByKey();
    std::string out;
    out.reserve(bees.size() * 12);
    for (const HoneyBee& bee : bees) {
        HoneyBee written = bee;
        if (threshold != -1) {
            if (bee.GoodCount() != 0 || bee.SpamCount() <= static_cast<uint32_t>(threshold))
                continue;
            // The time is set on the copy, so the bee in memory keeps its own.
            written.SetTime(now);
        }
        PutLittle32(out, written.key);
        PutLittle32(out, written.value);
        if (withText) {
            // The length is stored in one byte, so at most 255 bytes of a text reach the file.
            const size_t length = std::min<size_t>(written.text.size(), 255);
            out.push_back(static_cast<char>(length));
            out.append(written.text, 0, length);
        }
    }
    // On failure changed stays as it was, so a store with unsaved changes is written again by the
    // next ordinary save.
    if (!WriteFileAtomic(path, out, 0644))
        return kSpamWriteFailed;
    changed = false;
    return kSpamOk;
}

bool CHoneyBeeStore::WriteText(std::string (*formatLine)(const HoneyBee& bee))
{
    std::stable_sort(bees.begin(), bees.end(), BeeValueGreater);
    // Without clearing the flag, the SortByKey below would do nothing and later searches would run
    // on value order.
    sorted = false;
    std::string out;
    for (const HoneyBee& bee : bees)
        out += formatLine(bee) + "\r\n";
    SortByKey();
    return WriteFileAtomic(path + ".txt", out, 0644);
}

int64_t CHoneyBeeStore::MemoryUse() const
{
    int64_t total = 72 + static_cast<int64_t>(path.capacity()) + 12;
    // Two bees with texts of 5 and 10 bytes add 22 and 27, so 49; without texts they add 24.
    for (const HoneyBee& bee : bees)
        total += withText ? 17 + static_cast<int64_t>(bee.text.size()) : 12;
    return total;
}
