// A table of address routes of a fetching account: each entry maps a key
// (an address, a subject or a sender name) to the destinations a message
// matching it is sent to. Exact keys are found without regard to case;
// keys holding '*' or '?' are wildcard patterns, tried in the order added
// when no exact key matches.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct CRouteEntry {
    std::string key;
    std::vector<std::string> destinations;
};

class CRouteTable {
public:
    // Adds an entry; an exact key already present keeps its first entry.
    void Add(const std::string& key, std::vector<std::string> destinations);
    // Removes the entry of key (compared as Find compares an exact key, or
    // as written for a pattern); false when there was none.
    bool Remove(const std::string& key);
    void Clear();
    // The exact entry of text, else the first pattern that matches all of
    // text (without regard to case); null when none.
    const CRouteEntry* Find(const std::string& text) const;
    bool Empty() const { return exact.empty() && patterns.empty(); }
    size_t Size() const { return exact.size() + patterns.size(); }

    // Builds a table from route items "key:destination,destination,...",
    // split at the first ':'; an item without ':' or without destinations
    // is ignored, as are empty destinations.
    static CRouteTable FromItems(const std::vector<std::string>& items);

private:
    static std::string Fold(const std::string& text);

    std::unordered_map<std::string, CRouteEntry> exact;  // by the key in lower case
    std::vector<CRouteEntry> patterns;
};
