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

// The hasher and equality of a shard's table: stored keys hash with
// SeededHash, a CLookupName finds its entry with the hash it carries.
struct CLookupNameHasher {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return static_cast<size_t>(SeededHash(key)); }
    size_t operator()(const CLookupName& name) const { return static_cast<size_t>(name.Hash()); }
};

struct CLookupNameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const CLookupName& a, std::string_view b) const { return a.Key() == b; }
    bool operator()(std::string_view a, const CLookupName& b) const { return a == b.Key(); }
};
