/*
 * Keeps address routes in two stores: a hash map of exact keys under their lower-case form, and a
 * list of wildcard patterns in the order added. Add and Remove choose the store by the same test,
 * IsPattern, so a key is removed from where it was put. Find tries the map first, so an exact key
 * wins over a pattern added earlier.
 */
#include "retrieval/route_table.h"

#include "foundation/rules/wildmatch.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"

#include <algorithm>

std::string CRouteTable::Fold(const std::string& text)
{
    return AsciiLowerCopy(text);
}

static bool IsPattern(const std::string& key)
{
    return key.find_first_of("*?") != std::string::npos;
}

void CRouteTable::Add(const std::string& key, std::vector<std::string> destinations)
{
    if (IsPattern(key)) {
        patterns.push_back({key, std::move(destinations)});
        return;
    }
    // emplace leaves an entry already present untouched, so for "A@x" and then "a@x" the first
    // destinations stay. Patterns have no such check: a repeated one is stored again, but Find
    // reaches the first.
    exact.emplace(Fold(key), CRouteEntry{key, std::move(destinations)});
}

bool CRouteTable::Remove(const std::string& key)
{
    if (!IsPattern(key))
        return exact.erase(Fold(key)) > 0;
    auto found = std::find_if(patterns.begin(), patterns.end(), [&](const CRouteEntry& e) { return e.key == key; });
    if (found == patterns.end())
        return false;
    patterns.erase(found);
    return true;
}

void CRouteTable::Clear()
{
    exact.clear();
    patterns.clear();
}

const CRouteEntry* CRouteTable::Find(const std::string& text) const
{
    auto found = exact.find(Fold(text));
    if (found != exact.end())
        return &found->second;
    for (const CRouteEntry& entry : patterns)
        if (WildMatchAll(entry.key.c_str(), text.c_str(), 0))
            return &entry;
    return nullptr;
}

CRouteTable CRouteTable::FromItems(const std::vector<std::string>& items)
{
    CRouteTable table;
    for (const std::string& item : items) {
        const size_t colon = item.find(':');
        // Skips an item with no colon or with nothing after it, such as "a@x:".
        if (colon == std::string::npos || colon + 1 >= item.size())
            continue;
        std::vector<std::string> destinations;
        size_t start = colon + 1;
        // For "a@x: b@y, ,c@z" this yields "b@y" and "c@z", the blank piece being dropped. The
        // last piece sets start to size + 1, which ends the loop; after a trailing comma start
        // equals size, still a valid position for substr.
        while (start <= item.size()) {
            size_t comma = item.find(',', start);
            if (comma == std::string::npos)
                comma = item.size();
            const std::string_view one =
                TrimmedView(std::string_view(item).substr(start, comma - start), kTrimSpaceTab);
            if (!one.empty())
                destinations.emplace_back(one);
            start = comma + 1;
        }
        const std::string key(TrimmedView(std::string_view(item).substr(0, colon), kTrimSpaceTab));
        if (!destinations.empty())
            table.Add(key, std::move(destinations));
    }
    return table;
}
