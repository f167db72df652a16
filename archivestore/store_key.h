// The 32-byte keys of the store: SHA-256 of a blob's raw bytes, of an
// arrival or of an attachment record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using StoreKey = std::array<uint8_t, 32>;

// SHA-256 of the bytes.
StoreKey StoreKeyOf(std::string_view bytes);
// SHA-256 of the parts one after the other.
StoreKey StoreKeyOfParts(std::initializer_list<std::string_view> parts);
// Lower-case hex, 64 characters.
std::string StoreKeyHex(const StoreKey& key);
// The key's 32 bytes as they are.
inline std::string StoreKeyBytes(const StoreKey& key)
{
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

struct StoreKeyHash {
    size_t operator()(const StoreKey& key) const
    {
        size_t h;
        static_assert(sizeof h <= sizeof(StoreKey));
        __builtin_memcpy(&h, key.data(), sizeof h);
        return h;
    }
};
