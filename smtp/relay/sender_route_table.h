// The relay's sender routes: exact sender addresses in 1024 buckets and
// wildcard patterns in the order they were added. An exact address wins
// over every pattern; among patterns the first added wins.
#pragma once

#include "smtp/relay/sender_route_table_entry.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSenderRouteTable {
public:
    static constexpr uint32_t kBucketCount = 1024;

    CSenderRouteTable();
    CSenderRouteTable(const CSenderRouteTable&) = delete;
    CSenderRouteTable& operator=(const CSenderRouteTable&) = delete;

    // Takes the route, lower-casing its pattern; a wildcard pattern goes to
    // the end of the patterns, an exact one to the end of its bucket.
    void Add(std::unique_ptr<CSenderRoute> route);
    // The route for a sender address: the exact pattern equal to it
    // (ignoring case; of equal ones the last added), else the first
    // wildcard pattern that matches it (ignoring case). Null for an empty
    // or null address and when none matches.
    const CSenderRoute* Find(const char* address) const;
    // Removes the first route whose pattern equals pattern (ignoring case);
    // 1 when one went.
    int Remove(const char* pattern);
    void Clear();
    // The number of routes held.
    int32_t Count() const;

private:
    std::vector<std::vector<std::unique_ptr<CSenderRoute>>> buckets_;
    std::vector<std::unique_ptr<CSenderRoute>> wildcards_;
};
