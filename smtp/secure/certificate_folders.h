// The system's certificate folders, "data/certs/in" and
// "data/certs/trusted": each made when missing (mode 0700) and read into an
// X.509 certificate store of its own from every "*.pem" file in it. A file
// that holds no certificate is skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct x509_store_st;

class CCertificateFolders {
public:
    enum Folder : int32_t { kIn, kTrusted, kFolderCount };

    // The folders below baseFolder ("./" or a path ending in '/'), made and
    // loaded now.
    explicit CCertificateFolders(const std::string& baseFolder);
    ~CCertificateFolders();
    CCertificateFolders(const CCertificateFolders&) = delete;
    CCertificateFolders& operator=(const CCertificateFolders&) = delete;

    // The folder's path and its store (owned here; null when OpenSSL could
    // not make one).
    const std::string& Path(Folder folder) const { return paths[folder]; }
    x509_store_st* Store(Folder folder) const { return stores[folder].get(); }
    // Certificates the folder's store took.
    int32_t CertificateCount(Folder folder) const { return counts[folder]; }

private:
    struct StoreFree {
        void operator()(x509_store_st* store) const;
    };
    void Load(Folder folder);

    std::string paths[kFolderCount];
    std::unique_ptr<x509_store_st, StoreFree> stores[kFolderCount];
    int32_t counts[kFolderCount] = {};
};
