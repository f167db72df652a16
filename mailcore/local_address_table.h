// The addresses the server accepts as local destinations, each with a type
// and a count of the sources that added it; exact addresses in a hash and
// wildcard addresses ("*", "?") in a list tried after it. Addresses are
// kept in lower case and found without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum LocalAddressType : int32_t {
    kLocalUser = 1,
    kLocalGroup = 2,
    kLocalRoute = 3,
    kLocalResponder = 4,
    kLocalChallengeSender = 5,
    kLocalHoneypot = 6,
};

// "Group", "Route", "Responder", "Challenge sender", "Honeypot"; "User" for
// any other.
const char* LocalAddressTypeName(int32_t type);

struct LocalAddressEntry {
    std::string address;
    int32_t type = kLocalUser;
    int32_t count = 1;
};

class CLocalAddressTable {
public:
    // A new address gets count 1 and the type; a present one gains a count
    // only when the type differs, keeping its stored type. Null or empty:
    // nothing.
    void Add(const char* address, int32_t type);
    // Lowers the count; the entry goes with its last count.
    void Remove(const char* address);
    // The entry equal to address (any case), else the first wildcard entry
    // matching it, else null. Valid until the table changes.
    const LocalAddressEntry* Find(std::string_view address) const;
    void Clear();
    // Every address followed by separator: exact ones, then wildcards.
    void AppendAll(std::string& text, const char* separator) const;
    int32_t Count() const { return static_cast<int32_t>(exact_.size() + wildcards_.size()); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    // The entry slot of an address already lower-cased.
    LocalAddressEntry* Lookup(const std::string& lower);

    // A wildcard entry with the lengths of its literal head (before the
    // first '*' or '?') and tail (after the last), which a matching address
    // must begin and end with: most patterns are ruled out by those alone.
    struct Wildcard {
        LocalAddressEntry entry;
        size_t head = 0;
        size_t tail = 0;
    };
    LocalAddressEntry* FindWildcard(const std::string& lower);

    std::unordered_map<std::string, LocalAddressEntry, Hash, std::equal_to<>> exact_;
    std::vector<Wildcard> wildcards_;
};
