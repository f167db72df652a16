// Result codes of the Secure component's key files and signing.
#pragma once

#include <cstdint>

enum SecureResult : int32_t {
    kSecureOk = 0,
    kSecureFailed = -1,       // key generation or a key operation failed
    kSecureBadName = -2,      // a domain or selector that names no file below the key folder
    kSecureBadKeyFile = -3,   // a key file on disk that holds no usable key
    kSecureFileFailed = -9,   // a key file could not be written or read
};
