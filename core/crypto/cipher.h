// The common face of the system's ciphers: a numeric kind, two owned keys and
// whole-buffer Encrypt/Decrypt that hand back malloc'd buffers.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

enum : int32_t {
    kCipherRSA = 2,
    kCipherXor = 3,
    kCipherPassphrase = 4,
};

class CCipher {
public:
    int32_t kind = 0;
    CStr keyA;  // null data until set
    CStr keyB;

    CCipher() = default;
    CCipher(const CCipher&) = delete;
    CCipher& operator=(const CCipher&) = delete;
    virtual ~CCipher();

    // Copies the bytes: kCipherFailed for null bytes or a length of 0 or less, else kCipherOk.
    virtual int32_t SetKeyA(int32_t length, const void* bytes);
    virtual int32_t SetKeyB(int32_t length, const void* bytes);
    // 0 and a new malloc'd buffer (the caller frees it), or a negative code.
    virtual int32_t Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                            const char* seed) = 0;
    // 0 and a new malloc'd, NUL-terminated buffer, or a negative code.
    virtual int32_t Decrypt(int32_t length, const char* text, int32_t* outCapacity,
                            int32_t* outLength, char** outData) = 0;
    virtual int32_t GetKind() { return kind; }
};
