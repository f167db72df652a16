/*
 * Reads and writes files made of a short header followed by cipher output. The header is a fixed
 * mark, then ".0" and one digit for the cipher's kind. Read checks the mark alone and leaves the
 * rest to its cipher, while ProbeEncryptedFile needs no cipher and tells the kind from the digit.
 */
#include "core/crypto/encrypted_file.h"

#include "foundation/text/binstr.h"
#include "foundation/text/binstr_take.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "core/crypto/cipher.h"
#include "core/crypto/rsa_cipher.h"
#include "core/core_result.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A null cipher selects a new CRSACipher, not plain text, so the branches for no cipher apply only
// if the member is cleared after construction.
CEncryptedFile::CEncryptedFile(const char* filePath, CCipher* takenCipher)
    : path(CopyOrNull(filePath)), cipher(takenCipher ? takenCipher : new CRSACipher())
{
}

CEncryptedFile::~CEncryptedFile() = default;

CStr* CEncryptedFile::Read()
{
    if (!path.data)
        return nullptr;
    char* content = nullptr;
    int32_t length = ReadFileRaw(path.data, &content, nullptr, nullptr, "rb");
    if (!content) {
        // Without a cipher, an existing file that yields no content reads as an empty text, and
        // null is left for a file that is not there.
        if (!cipher && RegularFileExists(path.data))
            return new CStr;
        return nullptr;
    }
    if (!cipher) {
        auto* plain = new CStr;
        plain->Attach(length + 1, length, &content);
        return plain;
    }
    CStr* plain = nullptr;
    // A file shorter than its header holds nothing to decrypt.
    if (length > kEncryptedHeaderLength &&
        std::memcmp(content, kEncryptedMark, kEncryptedMarkLength) == 0) {
        char* decrypted = nullptr;
        int32_t capacity = 0;
        int32_t decryptedLength = 0;
        cipher->Decrypt(length - kEncryptedHeaderLength, content + kEncryptedHeaderLength,
                        &capacity, &decryptedLength, &decrypted);
        if (decrypted) {
            plain = new CStr;
            // The capacity must leave room for the NUL that Decrypt puts after the text: a
            // reported 10 for a length of 10 becomes 11.
            plain->Attach(capacity > decryptedLength ? capacity : decryptedLength + 1,
                          decryptedLength, &decrypted);
        }
    }
    std::free(content);
    return plain;
}

int32_t CEncryptedFile::Write(const CStr* text, const char* mode)
{
    if (!cipher || !path.data || !text || !mode)
        return 0;
    char* encrypted = nullptr;
    int32_t encryptedLength = 0;
    cipher->Encrypt(text->length, text->data, &encryptedLength, &encrypted, nullptr);
    if (!encrypted)
        return 0;
    CStr out;
    // Appending to an existing file adds cipher output alone, as a header is wanted only at the
    // start.
    if (!std::strchr(mode, 'a') || !RegularFileExists(path.data)) {
        out.Append(kEncryptedMarkLength, kEncryptedMark);
        out.AppendSz(".0");
        // The remainder keeps the kind to one character: kind 2 gives ".02".
        out.AppendChar(static_cast<char>('0' + cipher->GetKind() % 10));
    }
    out.Append(encryptedLength, encrypted);
    std::free(encrypted);
    return WriteFileData(path.data, out.length, out.data, mode);
}

int32_t ProbeEncryptedFile(const char* path)
{
    if (!path)
        return 0;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return 0;
    char header[kEncryptedHeaderLength];
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < static_cast<size_t>(kEncryptedMarkLength) ||
        std::memcmp(header, kEncryptedMark, kEncryptedMarkLength) != 0)
        return 0;
    // Tested after the mark, so a short file without it answers 0 as not encrypted, and only a
    // marked file cut off within its header counts as a failure.
    if (got < sizeof header)
        return kCoreFailed;
    if (std::memcmp(header + kEncryptedMarkLength, ".02", 3) == 0)
        return 2;
    if (std::memcmp(header + kEncryptedMarkLength, ".03", 3) == 0)
        return 3;
    return kCoreFailed;
}
