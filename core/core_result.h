// Result codes of the core library: the configuration store and its typed
// reads, the ciphers and key files, and the service steps that answer a
// number (the administration commands answer the codes of
// service/admin_result.h).
//
// The configuration's convention: a read answers kConfigOk when the key is
// stored, kConfigDefault when it is not (out then holds the default), and
// kConfigBadKey for a null or empty key, a key the descriptor does not
// define or a parameter without a stored key; a write answers kConfigOk or
// kConfigBadKey, and SetString kConfigRemoved when it removed the key in
// place of writing the value that applies without it; loading and saving
// answer kConfigNoFile when the file or text is missing, cut short or not
// written, and kConfigEncrypted for a file in the encrypted form.
//
// The ciphers answer kCipherOk or the failure below; the other steps
// answer kCoreOk or kCoreFailed, a look-up of a number or a time
// kCoreNotFound when there is none.
#pragma once

#include <cstdint>

enum : int32_t {
    kConfigOk = 0,
    kConfigDefault = -1,
    kConfigBadKey = -2,
    kConfigRemoved = -2,
    kConfigNoFile = -3,
    kConfigEncrypted = -5,
};

enum : int32_t {
    kCipherOk = 0,
    kCipherFailed = -1,         // bad arguments, no memory, a key file not made or read
    kCipherNoPrivateKey = -2,   // decrypting without the private key
    kCipherNoPublicKey = -3,    // encrypting without the public key, or the encryption failed
    kCipherDamaged = -4,        // a cipher text that does not decrypt
    kCipherBadPassphrase = -5,  // no passphrase, a wrong one, or its marker missing
    kCipherNothingMade = -6,    // encryption produced nothing
};

enum : int {
    kCoreOk = 0,
    kCoreFailed = -1,
    kCoreNotFound = -1,
    // CStatistics::WriteXML answers it whether or not it wrote, as its
    // callers were always given.
    kStatisticsWritten = -1,
};
