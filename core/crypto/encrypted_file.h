// A whole file read and written through a cipher, behind the text header
// "ENCRYPTED.V001.0<kind>". Appending to an encrypted file adds cipher output
// without a second header.
#pragma once

#include "core/crypto/cipher.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

inline constexpr const char* kEncryptedMark = "ENCRYPTED.V001";
inline constexpr int32_t kEncryptedMarkLength = 14;
inline constexpr int32_t kEncryptedHeaderLength = 17;

class CEncryptedFile {
public:
    CStr path;  // null data without a path
    std::unique_ptr<CCipher> cipher;

    // Takes ownership of takenCipher; without one the RSA string cipher of
    // the installation is used.
    CEncryptedFile(const char* path, CCipher* takenCipher);
    CEncryptedFile(const CEncryptedFile&) = delete;
    CEncryptedFile& operator=(const CEncryptedFile&) = delete;
    ~CEncryptedFile();

    // The plain content in a new CStr, or null when the file cannot be read,
    // lacks the mark, or does not decrypt.
    CStr* Read();
    // Encrypts the text and writes it with the stream mode ("wb", "ab", ...);
    // the number of bytes written, 0 on failure.
    int32_t Write(const CStr* text, const char* mode);
};

// 0 for a plain or unreadable file; 2 or 3 for the headers ".02" and ".03";
// kCoreFailed for any other kind or a header cut short.
int32_t ProbeEncryptedFile(const char* path);
