// The machine's certificate store: a folder of PEM files (data/certs/ below
// the working folder). Each certificate file, "<name>.pem", "<name>.crt" or
// "<name>.cer", holds one certificate (PEM, or DER for ".cer"), optionally
// followed by its chain and its private key; its friendly name is the file
// name without that extension. A private key kept apart lies beside it as
// "<name>.key". Sub-folders (the DKIM keys) are not part of the store, nor is
// "SelfSigned.cer", the DER copy of a self-signed certificate the store
// holds under its own name.
//
// Nothing is cached: each store object reads the folder when opened.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kDefaultCertificateFolder = "data/certs/";
// The DER copy of a self-signed certificate (self_signed_cert.h).
inline constexpr const char* kSelfSignedCopyName = "SelfSigned.cer";

// Names the folder that stores opened without a folder use; null restores
// the default. Main thread, before the servers start (and tests).
void SetCertificateFolder(const char* folder);
const char* GetCertificateFolder();

// Whether name can be stored as "<name>.pem": not empty, at most 127
// characters, no separator or control character, not beginning with '.'.
bool IsStorableCertificateName(const char* name);

class CCertificateStore {
public:
    // The store in folder, or in the configured folder when null.
    explicit CCertificateStore(const char* folder = nullptr);

    // Reads the folder's list of certificate files, sorted by name. 0, or
    // -6 when the folder cannot be read (no store).
    int Open();

    int32_t Count() const { return static_cast<int32_t>(names_.size()); }
    // The friendly name of entry index, or null outside the list.
    const char* GetName(int32_t index) const;
    // The certificate of entry index (the caller frees it), or null when the
    // file holds none.
    X509* LoadCertificate(int32_t index) const;

    // The first certificate whose friendly name equals name ignoring case,
    // with its private key when the store holds one that fits it (else
    // *key is null). 0, or -6 when no store or no such certificate. The
    // caller frees what it receives.
    int Find(const char* name, X509** certificate, EVP_PKEY** key) const;

    // Stores certificate as "<name>.pem" and key (when given) as
    // "<name>.key" readable by the service user alone, replacing earlier
    // files of that name; the folder is made when missing. 0, or -1 when the
    // name cannot be stored or a file cannot be written.
    int Add(const char* name, X509* certificate, EVP_PKEY* key);

    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::vector<std::string> names_;
    std::vector<std::string> files_;
};
