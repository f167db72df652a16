/*
 * Keeps a set of domains and tells whether a name equals one of them or lies inside one. Add
 * stores the lower-case text in domains and its hash in slots, an open-addressed index with linear
 * probing. Hashes run from the last character to the first, so Contains walks a name once from its
 * end and has the hash of each suffix ready. Add, Rebuild and Contains must therefore share the
 * same seed and hash step.
 */
#include "net/domain_list.h"

#include "foundation/text/ascii_case.h"
#include "net/net_result.h"

#include <algorithm>

extern const unsigned char kDomainListText[];
extern const int32_t kDomainListTextLength;

namespace {

constexpr uint32_t kHashSeed = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;

// One step of the hash of a name read from its end, so that every suffix
// of a name is hashed on the way to the next one.
constexpr uint32_t HashStep(uint32_t hash, char c)
{
    // Folding the case here gives "COM" and "com" one hash, which the case-blind comparison in
    // Find relies on.
    return (hash ^ static_cast<unsigned char>(AsciiToLower(c))) * kHashPrime;
}

uint32_t HashFromEnd(std::string_view text)
{
    uint32_t hash = kHashSeed;
    for (size_t i = text.size(); i-- > 0;)
        hash = HashStep(hash, text[i]);
    return hash;
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

}  // namespace

CDomainList::CDomainList()
{
    std::string_view text(reinterpret_cast<const char*>(kDomainListText), static_cast<size_t>(kDomainListTextLength));
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end));
        // A last line without a line feed takes the whole rest; otherwise end + 1 removes the line
        // feed too, so each pass shortens the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.front() != '#')
            Add(line);
    }
}

CDomainList::CDomainList(std::vector<std::string_view> list)
{
    for (std::string_view domain : list)
        Add(domain);
}

void CDomainList::Add(std::string_view domain)
{
    if (domain.empty())
        return;
    uint32_t hash = HashFromEnd(domain);
    if (Find(hash, domain.data(), domain.size()) >= 0)
        return;
    std::string lower(domain);
    for (char& c : lower)
        c = AsciiToLower(c);
    domains.push_back(std::move(lower));
    longest = std::max(longest, domain.size());
    // Staying at most a quarter full guarantees the probe loops in Insert and Find an empty slot
    // to stop at. The first domain creates 64 slots, and the 17th (68 > 64) doubles them to 128.
    // Rebuild enters the new domain itself, hence the else.
    if (domains.size() * 4 > slots.size())
        Rebuild();
    else
        Insert(hash, static_cast<uint32_t>(domains.size()));
}

void CDomainList::Rebuild()
{
    size_t size = 64;
    while (size < domains.size() * 4)
        size *= 2;
    slots.assign(size, Slot{});
    for (size_t i = 0; i < domains.size(); ++i)
        Insert(HashFromEnd(domains[i]), static_cast<uint32_t>(i + 1));
}

void CDomainList::Insert(uint32_t hash, uint32_t entry)
{
    // The size is a power of two, so the mask picks the slot and wraps the probe from the last
    // slot to the first.
    const size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    while (slots[at].entry != 0)
        at = (at + 1) & mask;
    slots[at] = Slot{hash, entry};
}

int CDomainList::Find(uint32_t hash, const char* text, size_t length) const
{
    if (slots.empty())
        return kNetNotFound;
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask; slots[at].entry != 0; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.hash != hash)
            continue;
        const std::string& domain = domains[slot.entry - 1];
        if (domain.size() == length && AsciiEqualNoCase(domain.data(), text, length))
            return static_cast<int>(slot.entry - 1);
    }
    return kNetNotFound;
}

int CDomainList::Contains(int length, const char* text) const
{
    if (!text || length <= 0)
        return 0;
    size_t end = static_cast<size_t>(length);
    if (text[end - 1] == '.')
        --end;
    // Each suffix that starts a label is looked up, the shortest first; the
    // hash of the suffix grows as the walk moves to the left.
    uint32_t hash = kHashSeed;
    for (size_t start = end; start-- > 0;) {
        // Suffixes only grow from here, so none can match any more. An empty list has longest 0
        // and stops at once.
        if (end - start > longest)
            return 0;
        hash = HashStep(hash, text[start]);
        if ((start == 0 || text[start - 1] == '.') && Find(hash, text + start, end - start) >= 0)
            return 1;
    }
    return 0;
}
