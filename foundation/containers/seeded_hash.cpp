#include "foundation/containers/seeded_hash.h"

#include <sodium.h>

#include <cstdlib>

namespace {

// The process's key, drawn by libsodium on first use.
struct ProcessKey {
    unsigned char bytes[crypto_shorthash_siphash24_KEYBYTES];

    ProcessKey()
    {
        // Once per process before anything else of the library; a second
        // call only reports that it ran. It fails only without a source of
        // randomness, without which there is no key to draw.
        if (sodium_init() < 0)
            std::abort();
        crypto_shorthash_keygen(bytes);
    }
};

const ProcessKey& Key()
{
    static const ProcessKey key;
    return key;
}

}  // namespace

uint64_t SeededHash(std::string_view bytes)
{
    static_assert(crypto_shorthash_siphash24_BYTES == sizeof(uint64_t));
    unsigned char digest[sizeof(uint64_t)];
    crypto_shorthash_siphash24(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               Key().bytes);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | digest[i];
    return value;
}
