// A component's counters: looked up by name in the statistics once, added
// to by their place in the list of names after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CStatistic;
class CStatistics;

class CNamedCounters {
public:
    // names outlives the object (a static list of the component's).
    explicit CNamedCounters(std::span<const char* const> names) : names(names), counters(names.size()) {}

    // Looks every name up as a counter in statistics; without statistics
    // (null), nothing is counted.
    void Register(CStatistics* statistics);
    // Adds amount to the counter of names[which]; nothing before Register.
    void Add(size_t which, int64_t amount = 1) const;
    // The counter of names[which]; null before Register or without one.
    CStatistic* Get(size_t which) const { return which < counters.size() ? counters[which] : nullptr; }

private:
    std::span<const char* const> names;
    std::vector<CStatistic*> counters;
};
