// SHA-256 through OpenSSL's EVP interface.
#include "archivestore/store_key.h"

#include <openssl/evp.h>

#include <memory>

StoreKey StoreKeyOfParts(std::initializer_list<std::string_view> parts)
{
    StoreKey key{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int length = 0;
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1) {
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
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t b : key) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}
