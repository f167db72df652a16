/*
 * Hashes a byte range with MD5 and hands back the digest as malloc'd hex text, which the caller
 * releases with free.
 */
#include "core/crypto/md5_hex.h"

#include "foundation/codecs/hex.h"
#include "core/core_result.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdlib>
#include <cstring>
#include <string>

int32_t MD5HexDigest(int32_t length, const void* data, char** out)
{
    if (!out || length < 0 || (length > 0 && !data))
        return kCipherFailed;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    CryptoPP::Weak::MD5 md5;
    md5.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), length);
    std::string hex;
    AppendLowerHex(hex, {reinterpret_cast<const char*>(digest), sizeof digest});
    char* text = static_cast<char*>(std::malloc(hex.size() + 1));
    if (!text)
        return kCipherFailed;
    // The copy takes 33 bytes: two hex characters for each of the 16 digest bytes, and the NUL.
    std::memcpy(text, hex.c_str(), hex.size() + 1);
    *out = text;
    return 0;
}
