// The system responders by the address they serve: exact names found
// without case, then wildcard names ("*", "?") in the order added. Further
// names can lead to an entry as aliases.
#pragma once

#include "mailcore/responder/responder_entry.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CResponderTable {
public:
    // The entry under name: the exact name (any case) first, else the first
    // wildcard name that matches it (without case); an alias gives its
    // entry. Null when none.
    CResponderEntry* Find(const char* name) const;
    // Takes the entry and files it under its name.
    CResponderEntry* Add(std::unique_ptr<CResponderEntry> entry);
    // Add, then each recipient pattern after the first of each of its rules
    // as an alias of it.
    CResponderEntry* AddWithAliases(std::unique_ptr<CResponderEntry> entry);
    // Files name as a further name of entry (owned by the table).
    void AddAlias(const char* name, CResponderEntry* entry);
    // Removes every name (entry or alias) equal to name, and the entries
    // filed under it with their aliases.
    void Remove(const char* name);
    void Clear();

    // The entries themselves (no aliases), in the order added.
    const std::vector<std::unique_ptr<CResponderEntry>>& Entries() const { return entries_; }

private:
    void File(const std::string& name, CResponderEntry* entry);

    std::vector<std::unique_ptr<CResponderEntry>> entries_;
    std::unordered_map<std::string, CResponderEntry*> exact_;
    std::vector<std::pair<std::string, CResponderEntry*>> wildcards_;
};
