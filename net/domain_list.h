// The built-in list of well-known domains of large, legitimate senders
// (net/data/domain_list.txt): a name in one of them is not worth a
// block-list query or a suspicion. Every owner builds its own copy; a list
// is read-only once built, so any thread may ask it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDomainList {
public:
    // The list of the compiled-in data file, in the file's order.
    CDomainList();
    // A list of the given domains alone, in their order.
    explicit CDomainList(std::vector<std::string_view> domains);

    // Adds a domain (kept lower-case). Empty texts and domains already in
    // the list add nothing.
    void Add(std::string_view domain);

    // 1 when the length bytes of text (one trailing dot is ignored) are one
    // of the domains, or a name inside one of them (the domain preceded by a
    // dot), without regard to ASCII case; else 0, also for an empty or null
    // text. "mail.example.com" is inside "example.com"; "badexample.com"
    // is not.
    int Contains(int length, const char* text) const;

    int GetCount() const { return static_cast<int>(domains.size()); }
    const std::string& GetDomain(int index) const { return domains[static_cast<size_t>(index)]; }

private:
    // One slot of the open-addressed index: the domain's hash and its index
    // plus one (0 for an empty slot).
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };

    // The index entry of the text's last length bytes hashed to hash, or -1.
    int Find(uint32_t hash, const char* text, size_t length) const;
    void Rebuild();
    void Insert(uint32_t hash, uint32_t entry);

    std::vector<std::string> domains;
    std::vector<Slot> slots;  // a power of two, at most a quarter used
    size_t longest = 0;
};
