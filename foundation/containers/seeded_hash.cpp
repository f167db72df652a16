#include "foundation/containers/seeded_hash.h"

#include <cryptopp/siphash.h>

#include <random>
#include <sys/random.h>

namespace {

constexpr size_t kKeySize = 16;

struct ProcessKey {
    unsigned char bytes[kKeySize];

    ProcessKey()
    {
        size_t filled = 0;
        while (filled < kKeySize) {
            ssize_t got = getrandom(bytes + filled, kKeySize - filled, 0);
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        // Without the kernel's source the library's device still differs per process.
        std::random_device device;
        for (; filled < kKeySize; ++filled)
            bytes[filled] = static_cast<unsigned char>(device());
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
    CryptoPP::SipHash<2, 4, false> mac(Key().bytes, kKeySize);
    mac.Update(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    CryptoPP::byte digest[8];
    mac.Final(digest);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | digest[i];
    return value;
}
