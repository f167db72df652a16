// A keyed hash for tables whose keys come from outside (names from mail and
// peers): the key is drawn at random once per process, so nobody outside can
// choose keys that all land in one bucket or one shard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-2-4 of the bytes under the process's key. Equal bytes give equal
// values within one process; values differ between processes, so they are
// never stored.
uint64_t SeededHash(std::string_view bytes);

// The hasher of unordered containers keyed by such texts; transparent, so
// a string_view finds a std::string key without a copy.
struct SeededHasher {
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const { return static_cast<size_t>(SeededHash(bytes)); }
};
