// The addresses a process sends a message on to, each once: kept in the
// order they were added and found without regard to case.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

class CDestinationSet {
public:
    // Adds name unless it is there already (any case); true when added.
    // A null or empty name adds nothing.
    bool Add(const char* name);
    bool Contains(const char* name) const;
    bool Empty() const { return names_.empty(); }
    // In the order added, as given.
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> lowered_;
};
