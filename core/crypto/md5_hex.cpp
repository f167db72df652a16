#include "core/crypto/md5_hex.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdlib>

int32_t MD5HexDigest(int32_t length, const void* data, char** out)
{
    if (!out || length < 0 || (length > 0 && !data))
        return -1;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    CryptoPP::Weak::MD5 md5;
    md5.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), length);
    char* text = static_cast<char*>(std::malloc(sizeof digest * 2 + 1));
    if (!text)
        return -1;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof digest; i++) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[sizeof digest * 2] = 0;
    *out = text;
    return 0;
}
