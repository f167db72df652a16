// MD5_CTX is the only OpenSSL interface that lets a digest resume from
// stored chaining values, which the precomputed HMAC state needs.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "net/auth_digest.h"
#include "net/auth_result.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

namespace {

// MD4 lives in OpenSSL 3's legacy provider. It is loaded into a library
// context of our own, so the rest of the process keeps the default set.
EVP_MD* FetchMD4()
{
    static std::once_flag once;
    static EVP_MD* md4 = nullptr;
    std::call_once(once, [] {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (!context)
            return;
        if (OSSL_PROVIDER_load(context, "legacy") && OSSL_PROVIDER_load(context, "default"))
            md4 = EVP_MD_fetch(context, "MD4", nullptr);
    });
    return md4;
}

void PutBigEndian(uint32_t value, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian(const uint8_t* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// The chaining values after one 64-byte block of the padded key XOR pad.
void CompressPaddedKey(const uint8_t key[64], uint8_t pad, uint8_t out[16])
{
    uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = key[i] ^ pad;
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, block, sizeof block);
    PutBigEndian(context.A, out);
    PutBigEndian(context.B, out + 4);
    PutBigEndian(context.C, out + 8);
    PutBigEndian(context.D, out + 12);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&context, sizeof context);
}

// An MD5 context resumed after one block whose chaining values are given.
void ResumeAfterBlock(MD5_CTX& context, const uint8_t values[16])
{
    MD5_Init(&context);
    context.A = GetBigEndian(values);
    context.B = GetBigEndian(values + 4);
    context.C = GetBigEndian(values + 8);
    context.D = GetBigEndian(values + 12);
    context.Nl = 512;
}

}  // namespace

int MD4Bytes(const void* data, size_t length, uint8_t out[16])
{
    EVP_MD* md4 = FetchMD4();
    unsigned int size = 0;
    if (!md4 || EVP_Digest(data, length, out, &size, md4, nullptr) != 1 || size != 16)
        return kAuthError;
    return 0;
}

int HMACMD5Bytes(const void* key, size_t keyLength, const void* data, size_t length, uint8_t out[16])
{
    unsigned int size = 0;
    static const uint8_t kNoKey = 0;
    if (!HMAC(EVP_md5(), keyLength ? key : &kNoKey, static_cast<int>(keyLength),
              static_cast<const unsigned char*>(data), length, out, &size) || size != 16)
        return kAuthError;
    return 0;
}

int AuthRandomBytes(void* out, size_t length)
{
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1 ? kAuthOk : kAuthError;
}

void HMACMD5Precompute(const void* key, size_t keyLength, uint8_t state[32])
{
    uint8_t padded[64] = {};
    if (keyLength > 64)
        MD5(static_cast<const unsigned char*>(key), keyLength, padded);
    else if (keyLength)
        std::memcpy(padded, key, keyLength);
    CompressPaddedKey(padded, 0x36, state);
    CompressPaddedKey(padded, 0x5C, state + 16);
    OPENSSL_cleanse(padded, sizeof padded);
}

void HMACMD5FromState(const uint8_t state[32], const void* data, size_t length, uint8_t out[16])
{
    MD5_CTX context;
    uint8_t inner[16];
    ResumeAfterBlock(context, state);
    MD5_Update(&context, data, length);
    MD5_Final(inner, &context);
    ResumeAfterBlock(context, state + 16);
    MD5_Update(&context, inner, sizeof inner);
    MD5_Final(out, &context);
    OPENSSL_cleanse(&context, sizeof context);
}
