// SHA-256 through OpenSSL's EVP interface.
#include "archivestore/store_key.h"

#include "foundation/codecs/hex.h"

#include <openssl/evp.h>

#include <memory>

// Hashes bytes into store keys and writes keys as hex; StoreKeyOf passes its bytes on as a single
// part, so it agrees with StoreKeyOfParts over the same bytes in pieces.
StoreKey StoreKeyOfParts(std::initializer_list<std::string_view> parts)
{
    StoreKey key{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int length = 0;
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1) {
        // Lengths are not mixed in: "ab", "c" hashes like "abc".
        for (std::string_view part : parts)
            EVP_DigestUpdate(context.get(), part.data(), part.size());
        EVP_DigestFinal_ex(context.get(), key.data(), &length);
    }
    return key;
}

StoreKey StoreKeyOf(std::string_view bytes)
{
    return StoreKeyOfParts({bytes});
}

std::string StoreKeyHex(const StoreKey& key)
{
    std::string text;
    // Two digits a byte: 32 bytes need 64 characters.
    text.reserve(key.size() * 2);
    AppendLowerHex(text, {reinterpret_cast<const char*>(key.data()), key.size()});
    return text;
}
