// A search of the single-instance file store: patterns, size and time
// bounds, flag masks, the page wanted (start, count) and the result.
#pragma once

#include "storage/bin_store_entry.h"

#include <cstdint>
#include <string>
#include <vector>

struct CBinStoreQuery {
    std::string namePattern;   // instance names (wildcards, " + " parts, no case)
    std::string filePattern;   // ".meta" paths
    uint64_t minSize = 0;      // 0: no bound
    uint64_t maxSize = 0;
    int64_t minTime = 0;       // instance modification times; 0: no bound
    int64_t maxTime = 0;
    std::string textPattern;   // instance texts
    int32_t requiredFlags = 0; // any of these bits (0: no requirement)
    int32_t excludedFlags = 0; // none of these bits
    int32_t start = 0;
    int32_t count = 0;
    int32_t counted = 0;       // entries that qualified
    std::vector<CBinStoreEntry> results;

    // True when the query names something to search by (flag masks alone do not).
    bool HasCriteria() const
    {
        return !namePattern.empty() || !filePattern.empty() || minSize || maxSize || minTime || maxTime ||
               !textPattern.empty();
    }
};
