// The DKIM key pair of a domain and selector on disk: below the key folder,
// the domain's folder holds "<selector>.priv.pem" (the PKCS#1 RSA private
// key, encrypted under the passphrase unless that is empty) and
// "<selector>.pub.pem" (the SubjectPublicKeyInfo). Folders are made with
// mode 0700, files with mode 0600, each file replaced whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Keys shorter than this are easily broken.
inline constexpr int32_t kDKIMKeyBits = 2048;

class CDKIMKeyFiles {
public:
    // folder: the key folder (made when missing); passphrase: empty writes
    // the private key unencrypted.
    CDKIMKeyFiles(std::string folder, std::string passphrase, int32_t bits = kDKIMKeyBits);
    // The passphrase is wiped from memory.
    ~CDKIMKeyFiles();
    CDKIMKeyFiles(const CDKIMKeyFiles& other);
    CDKIMKeyFiles& operator=(const CDKIMKeyFiles&) = delete;

    // Whether name may stand for a domain or selector: it names one file
    // below the key folder (not empty, not "." or "..", no '/', '\\' or ':',
    // at most 200 bytes) and holds no control character.
    static bool IsKeyName(std::string_view name);

    // Makes the key folder and its missing parents; false when it cannot.
    bool MakeKeyFolder() const;

    // "<folder>/<domain>" and the two key files of a selector in it.
    std::string DomainFolder(const std::string& domain) const;
    std::string PrivateKeyPath(const std::string& domain, const std::string& selector) const;
    std::string PublicKeyPath(const std::string& domain, const std::string& selector) const;

    // The public key PEM of domain and selector: the public key file when
    // it exists and is not empty (it must hold a PEM public key, else
    // kSecureBadKeyFile, and nothing is replaced); otherwise a new RSA key
    // (the configured size, exponent 65537) whose private key file is
    // written and read back with the passphrase before its public key file
    // is written. kSecureOk; kSecureBadName for a name IsKeyName refuses;
    // kSecureFileFailed when a file could not be written or read back;
    // kSecureFailed when generation failed. Not safe to call for the same
    // pair from two threads at once.
    int32_t GetKeyPair(const std::string& domain, const std::string& selector, std::string& publicKeyPem) const;

    // The private key of domain and selector, read with the passphrase and
    // written out again as unencrypted PEM (the caller wipes it after use).
    // kSecureOk, kSecureBadName, kSecureFileFailed (no readable file) or
    // kSecureBadKeyFile (not a key, or the wrong passphrase).
    int32_t ReadPrivateKey(const std::string& domain, const std::string& selector, std::string& privateKeyPem) const;

    const std::string& Folder() const { return folder; }
    int32_t Bits() const { return bits; }

private:
    int32_t MakeKeyPair(const std::string& domain, const std::string& selector, std::string& publicKeyPem) const;

    std::string folder;  // without a trailing '/'
    std::string passphrase;
    int32_t bits;
};
