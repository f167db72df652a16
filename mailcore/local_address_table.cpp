/*
 * Keeps accepted addresses in two containers split by one test, whether the lower-cased text holds
 * '*' or '?': plain ones go into a hash map, patterns into a vector in the order added. Add and
 * Remove look for the literal text, so there a pattern is found only by its own spelling, while
 * Find lets patterns match the address it is given. The split must be the same on every path, or
 * an entry filed in one container would be sought in the other.
 */
#include "mailcore/local_address_table.h"

#include "foundation/text/ascii_case.h"
#include "foundation/rules/wildmatch.h"

#include <algorithm>

namespace {

std::string LowerAddress(std::string_view address)
{
    std::string lower(address);
    for (char& c : lower)
        c = AsciiToLower(c);
    return lower;
}

bool IsWildcard(std::string_view address)
{
    return address.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

const char* LocalAddressTypeName(int32_t type)
{
    switch (type) {
    case kLocalGroup:
        return "Group";
    case kLocalRoute:
        return "Route";
    case kLocalResponder:
        return "Responder";
    case kLocalChallengeSender:
        return "Challenge sender";
    case kLocalHoneypot:
        return "Honeypot";
    default:
        return "User";
    }
}

LocalAddressEntry* CLocalAddressTable::FindWildcard(const std::string& lower)
{
    for (Wildcard& wildcard : wildcards_) {
        if (wildcard.entry.address == lower)
            return &wildcard.entry;
    }
    return nullptr;
}

LocalAddressEntry* CLocalAddressTable::Lookup(const std::string& lower)
{
    if (IsWildcard(lower))
        return FindWildcard(lower);
    auto found = exact_.find(lower);
    return found == exact_.end() ? nullptr : &found->second;
}

void CLocalAddressTable::Add(const char* address, int32_t type)
{
    if (!address || !*address)
        return;
    std::string lower = LowerAddress(address);
    if (LocalAddressEntry* entry = Lookup(lower)) {
        // Adding with types 2, 2 and 3 in turn leaves one entry with type 2 and count 2.
        if (entry->type != type)
            entry->count++;
        return;
    }
    LocalAddressEntry entry{lower, type, 1};
    if (IsWildcard(lower)) {
        // For "ab*c?de" the head is 2 ("ab") and the tail is 7 - 1 - 4 = 2 ("de").
        size_t head = lower.find_first_of("*?");
        size_t tail = lower.size() - 1 - lower.find_last_of("*?");
        wildcards_.push_back(Wildcard{std::move(entry), head, tail});
    } else {
        exact_.emplace(lower, std::move(entry));
    }
}

void CLocalAddressTable::Remove(const char* address)
{
    if (!address || !*address)
        return;
    std::string lower = LowerAddress(address);
    LocalAddressEntry* entry = Lookup(lower);
    if (!entry)
        return;
    if (--entry->count > 0)
        return;
    if (IsWildcard(lower)) {
        // The element is found by its place in memory, as entry points into this vector; entry is
        // invalid after the erase.
        wildcards_.erase(std::find_if(wildcards_.begin(), wildcards_.end(),
                                      [entry](const Wildcard& wildcard) { return &wildcard.entry == entry; }));
    } else {
        exact_.erase(lower);
    }
}

const LocalAddressEntry* CLocalAddressTable::Find(std::string_view address) const
{
    char buffer[256];
    std::string longer;
    std::string_view lower;
    // Up to 255 characters fit, leaving one byte for the terminator, so common look-ups need no
    // allocation.
    if (address.size() < sizeof buffer) {
        for (size_t i = 0; i < address.size(); i++)
            buffer[i] = AsciiToLower(address[i]);
        buffer[address.size()] = 0;
        lower = std::string_view(buffer, address.size());
    } else {
        longer = LowerAddress(address);
        lower = longer;
    }
    auto found = exact_.find(lower);
    if (found != exact_.end())
        return &found->second;
    for (const Wildcard& wildcard : wildcards_) {
        const std::string& pattern = wildcard.entry.address;
        // The length test comes first: it keeps the tail's start from going below zero and stops
        // head and tail from sharing characters, so "ab*ba" rejects "aba" (3 < 4).
        if (lower.size() < wildcard.head + wildcard.tail ||
            lower.compare(0, wildcard.head, pattern, 0, wildcard.head) != 0 ||
            lower.compare(lower.size() - wildcard.tail, wildcard.tail, pattern, pattern.size() - wildcard.tail,
                          wildcard.tail) != 0)
            continue;
        // WildMatch gets no length, so lower must end in a null byte, which both branches above
        // ensure.
        if (WildMatch(pattern.c_str(), lower.data(), 0))
            return &wildcard.entry;
    }
    return nullptr;
}

void CLocalAddressTable::Clear()
{
    exact_.clear();
    wildcards_.clear();
}

void CLocalAddressTable::AppendAll(std::string& text, const char* separator) const
{
    // The hash map gives its addresses in no fixed order.
    for (const auto& [address, entry] : exact_)
        text += address + separator;
    for (const Wildcard& wildcard : wildcards_)
        text += wildcard.entry.address + separator;
}
