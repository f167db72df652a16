// The installation's own RSA key pair for the kind-2 cipher. It is created
// once per installation (1024-bit modulus) and kept as the PKCS#8 DER private
// key in a file only the service's user may read; the public key is derived
// from it.
#pragma once

#include <cstdint>

// Where the key pair lives unless the process names another file.
inline constexpr const char* kDefaultRSAKeyFile = "data/rsa_key.der";

// Names the key file that CRSACipher() uses; null restores the default.
void SetRSAKeyFile(const char* path);

// Creates the key file with a new pair when it does not exist yet (mode 0600,
// the folder is created as needed). 0 when the file exists or was created,
// kCipherFailed when it could not be created.
int32_t EnsureRSAKeyFile(const char* path);

// Reads the pair from the file, creating it first when missing: the private
// key (PKCS#8 DER) and the public key (X.509 SubjectPublicKeyInfo DER) in new
// malloc'd buffers. kCipherOk, or kCipherFailed when the file cannot be made or read or does not
// hold a valid private key.
int32_t LoadRSAKeyPair(const char* path, int32_t* privateLength, char** privateKey,
                       int32_t* publicLength, char** publicKey);
// The same for the file named by SetRSAKeyFile.
int32_t LoadConfiguredRSAKeyPair(int32_t* privateLength, char** privateKey, int32_t* publicLength,
                                 char** publicKey);
