// Kind 4: a passphrase cipher with a message authentication code. The plain
// text is preceded by a fixed marker before encryption, and decryption only
// accepts a plain text that begins with it.
#pragma once

#include "core/crypto/cipher.h"

class CStr;

class CPassphraseCipher : public CCipher {
public:
    // Key A holds a copy of the passphrase; a null passphrase stays null.
    explicit CPassphraseCipher(const char* passphrase);

    // The encryptor's binary output.
    int32_t Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                    const char* seed) override;
    // Reads the upper- or lower-case hex form as well as the binary form that
    // Encrypt writes.
    int32_t Decrypt(int32_t length, const char* text, int32_t* outCapacity, int32_t* outLength,
                    char** outData) override;

    // As Decrypt into out; with hex 0 the input is only taken as binary.
    virtual int32_t DecryptToStr(const CStr* buffer, CStr* out, int hex);
    // As Encrypt into out (binary); kCipherNothingMade when nothing was produced.
    virtual int32_t EncryptToStr(const CStr* buffer, CStr* out);
};
