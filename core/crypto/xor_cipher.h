// Kind 3: a one-byte scramble of the system's own data files. Encrypt and
// Decrypt are the same operation.
#pragma once

#include "core/crypto/cipher.h"

// The byte every data byte is combined with; the same in every installation,
// since files written by one are read by another.
inline constexpr unsigned char kXorCipherKey = 0xA5;

class CXorCipher : public CCipher {
public:
    CXorCipher() { kind = kCipherXor; }
    int32_t Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                    const char* seed) override;
    int32_t Decrypt(int32_t length, const char* text, int32_t* outCapacity, int32_t* outLength,
                    char** outData) override;
};
