/*
 * XORs every byte with one fixed key byte into a new malloc'd buffer; both directions share one
 * helper, so a second pass restores the data, and the seed plays no part.
 */
#include "core/crypto/xor_cipher.h"
#include "core/core_result.h"

#include <cstdlib>

namespace {

// The output has 32 spare bytes and a NUL behind the data, so callers may
// treat it as text.
int32_t Scramble(int32_t length, const char* data, int32_t* outLength, char** outData)
{
    if (length < 0 || (length > 0 && !data) || !outData)
        return kCipherFailed;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 32));
    if (!out)
        return kCipherFailed;
    // 'A' (0x41) becomes 0xE4, and 0xE4 ^ 0xA5 is 0x41 again. A data byte of 0xA5 becomes 0, so
    // take the size from outLength, not from strlen.
    for (int32_t i = 0; i < length; i++)
        out[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ kXorCipherKey);
    out[length] = 0;
    *outData = out;
    if (outLength)
        *outLength = length;
    return 0;
}

} // namespace

int32_t CXorCipher::Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                            const char* seed)
{
    return Scramble(length, data, outLength, outData);
}

int32_t CXorCipher::Decrypt(int32_t length, const char* text, int32_t* outCapacity,
                            int32_t* outLength, char** outData)
{
    int32_t result = Scramble(length, text, outLength, outData);
    // Matches the allocation in Scramble.
    if (result == 0 && outCapacity)
        *outCapacity = length + 32;
    return result;
}
