// A name as the lookup shards take it: its key and the key's keyed hash,
// worked out once per lookup for both the choice of shard and the shard's
// table.
#pragma once

#include "foundation/containers/seeded_hash.h"

#include <cstdint>
#include <string>
#include <string_view>

class CLookupName {
public:
    // The key a name is cached and sharded under is the name with ASCII
    // letters lower-cased, so names match without case and are asked in
    // lower case. A name without upper-case letters is its own key, taken
    // without a copy, so it must outlive this object.
    explicit CLookupName(std::string_view name);
    CLookupName(const CLookupName&) = delete;
    CLookupName& operator=(const CLookupName&) = delete;

    std::string_view Key() const { return key; }
    // SeededHash of the key.
    uint64_t Hash() const { return hash; }

private:
    std::string lowered;  // the key, when the name had upper-case letters
    std::string_view key;
    uint64_t hash = 0;
};
