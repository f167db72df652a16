/*
 * Keeps responder entries and finds the one that serves an address. The table owns the entries in
 * one vector, while an exact-name map and an ordered wildcard list hold plain pointers to them,
 * several names to one entry if need be. Names are lowered both when filed and when looked up. A
 * removal must therefore take out the names that lead to an entry along with the entry.
 */
#include "mailcore/responder/responder_table.h"

#include "foundation/text/ascii_case.h"

#include "foundation/rules/wildmatch.h"
#include "foundation/rules/wild_list.h"

#include <algorithm>

namespace {

bool IsWildcardName(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

CResponderEntry* CResponderTable::Find(const char* name) const
{
    if (!name || !*name)
        return nullptr;
    const std::string lowered = AsciiLowerCopy(name);
    auto found = exact_.find(lowered);
    if (found != exact_.end())
        return found->second;
    for (const auto& [pattern, entry] : wildcards_)
        if (WildMatch(pattern.c_str(), lowered.c_str(), 0))
            return entry;
    return nullptr;
}

// An exact name already filed keeps its first entry, since emplace does not replace. A repeated
// wildcard is stored again, but Find stops at the earlier one.
void CResponderTable::File(const std::string& name, CResponderEntry* entry)
{
    if (name.empty())
        return;
    if (IsWildcardName(name))
        wildcards_.emplace_back(name, entry);
    else
        exact_.emplace(name, entry);
}

CResponderEntry* CResponderTable::Add(std::unique_ptr<CResponderEntry> entry)
{
    if (!entry)
        return nullptr;
    // Taken before the move empties entry; it stays good when the vector grows, as the object
    // itself does not move.
    CResponderEntry* kept = entry.get();
    entries_.push_back(std::move(entry));
    File(AsciiLowerCopy(kept->name.data ? kept->name.data : ""), kept);
    return kept;
}

CResponderEntry* CResponderTable::AddWithAliases(std::unique_ptr<CResponderEntry> entry)
{
    CResponderEntry* kept = Add(std::move(entry));
    if (!kept)
        return nullptr;
    for (const auto& rule : kept->rules) {
        const CWildList* patterns = rule->RecipientPatterns();
        for (int32_t i = 1; patterns && i < patterns->count; ++i)
            AddAlias(patterns->items[i], kept);
    }
    return kept;
}

void CResponderTable::AddAlias(const char* name, CResponderEntry* entry)
{
    File(AsciiLowerCopy(name ? name : ""), entry);
}

void CResponderTable::Remove(const char* name)
{
    const std::string lowered = AsciiLowerCopy(name ? name : "");
    std::vector<CResponderEntry*> gone;
    for (const auto& entry : entries_)
        if (AsciiLowerCopy(entry->name.data ? entry->name.data : "") == lowered)
            gone.push_back(entry.get());
    auto drops = [&](const std::string& filed, CResponderEntry* entry) {
        return filed == lowered || std::find(gone.begin(), gone.end(), entry) != gone.end();
    };
    for (auto it = exact_.begin(); it != exact_.end();)
        it = drops(it->first, it->second) ? exact_.erase(it) : std::next(it);
    wildcards_.erase(std::remove_if(wildcards_.begin(), wildcards_.end(),
                                    [&](const auto& item) { return drops(item.first, item.second); }),
                     wildcards_.end());
    // Freed last, because the map and the list held pointers to these entries.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) {
                                      return std::find(gone.begin(), gone.end(), entry.get()) != gone.end();
                                  }),
                   entries_.end());
}

void CResponderTable::Clear()
{
    exact_.clear();
    wildcards_.clear();
    entries_.clear();
}
