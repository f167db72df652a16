/*
 * Looks up a sender's route in two stages: one hash bucket of exact patterns, then a linear pass
 * over the wildcards. Add lower-cases the pattern before filing the route on one side or the
 * other. The table owns its routes, so a pointer from Find lasts only until that route is removed
 * or the table is cleared or destroyed.
 */
#include "smtp/relay/sender_route_table.h"

#include "foundation/codecs/checksum.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/text/ascii_case.h"

CSenderRouteTable::CSenderRouteTable() : buckets_(kBucketCount) {}

void CSenderRouteTable::Add(std::unique_ptr<CSenderRoute> route)
{
    if (!route)
        return;
    route->pattern = AsciiLowerCopy(route->pattern);
    if (route->IsWildcard()) {
        wildcards_.push_back(std::move(route));
        return;
    }
    buckets_[HashString(route->pattern.c_str(), 0, kBucketCount)].push_back(std::move(route));
}

const CSenderRoute* CSenderRouteTable::Find(const char* address) const
{
    if (!address || !*address)
        return nullptr;
    const auto& bucket = buckets_[HashString(address, 0, kBucketCount)];
    // Newest first, while Remove scans oldest first: after adding A and then B for one address,
    // Find gives B and Remove takes A away.
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
        if (AsciiCompareNoCase((*it)->pattern.c_str(), address) == 0)
            return it->get();
    for (const auto& route : wildcards_)
        if (WildMatchAll(route->pattern.c_str(), address, 0))
            return route.get();
    return nullptr;
}

int CSenderRouteTable::Remove(const char* pattern)
{
    if (!pattern || !*pattern)
        return 0;
    auto removeFrom = [pattern](std::vector<std::unique_ptr<CSenderRoute>>& routes) {
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            // Patterns are compared as text, not matched: "*@x" removes the route written that
            // way, not the routes it would cover.
            if (AsciiCompareNoCase((*it)->pattern.c_str(), pattern) == 0) {
                routes.erase(it);
                return 1;
            }
        }
        return 0;
    };
    if (removeFrom(buckets_[HashString(pattern, 0, kBucketCount)]))
        return 1;
    return removeFrom(wildcards_);
}

void CSenderRouteTable::Clear()
{
    for (auto& bucket : buckets_)
        bucket.clear();
    wildcards_.clear();
}

int32_t CSenderRouteTable::Count() const
{
    size_t count = wildcards_.size();
    for (const auto& bucket : buckets_)
        count += bucket.size();
    return static_cast<int32_t>(count);
}
