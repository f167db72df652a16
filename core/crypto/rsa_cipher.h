// Kind 2: the RSA string cipher for passwords in configuration values and in
// administration requests. The output is the tag "499602D2" followed, for
// every 64 bytes of plain data, by the RSAES-OAEP-SHA1 ciphertext of the block
// as upper-case hex and a line feed.
#pragma once

#include "core/crypto/cipher.h"

inline constexpr const char* kRSACipherTag = "499602D2";

class CRSACipher : public CCipher {
public:
    // With the installation's key pair (rsa_key_file.h); without keys when
    // the pair cannot be read or made, so Encrypt gives kCipherNoPublicKey and Decrypt kCipherNoPrivateKey.
    CRSACipher();
    // With the pair of the named key file.
    explicit CRSACipher(const char* keyFile);
    // Key A is the PKCS#8 DER private key, key B the X.509 DER public key;
    // either may be null.
    CRSACipher(int32_t privateLength, const void* privateKey, int32_t publicLength,
               const void* publicKey);

    // The seed, when given, is mixed into the system's random source; it
    // never replaces it.
    int32_t Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                    const char* seed) override;
    // kCipherDamaged and no output when any block is damaged: a partial plain text would
    // pass for a wrong password.
    int32_t Decrypt(int32_t length, const char* text, int32_t* outCapacity, int32_t* outLength,
                    char** outData) override;
};

class CStr;

// The plain text of an RSA string form under the installation's key pair,
// into out; a text that is not in that form, does not decrypt or decrypts to
// nothing is copied as it stands (a password kept in plain text). The key
// pair is only loaded for a text that carries the tag. 1 when the text was
// decrypted, 0 when it was copied.
int32_t UnwrapRSAString(int32_t length, const char* text, CStr& out);
