/*
 * Makes and loads a fixed set of PEM certificate folders when the object is constructed, giving
 * each its own OpenSSL store and count. The constructor runs Load once per folder, and Load hands
 * the sorted files to AddPEMFile one by one. Nothing is reloaded later, so files added afterwards
 * need a new object.
 */
#include "smtp/secure/certificate_folders.h"

#include <algorithm>
#include <filesystem>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <vector>

namespace {

// In the order of the Folder enum, whose values index this array.
constexpr const char* kFolderNames[] = {"data/certs/in", "data/certs/trusted"};

// The certificates of one PEM file added to store; how many it took.
int32_t AddPEMFile(X509_STORE* store, const std::string& path)
{
    BIO* in = BIO_new_file(path.c_str(), "r");
    if (!in)
        return 0;
    int32_t added = 0;
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        // The store holds its own reference, so this one is released whether or not the add
        // worked.
        X509_free(certificate);
    }
    BIO_free(in);
    // The read that ended the loop left its complaint behind.
    ERR_clear_error();
    return added;
}

}  // namespace

void CCertificateFolders::StoreFree::operator()(x509_store_st* store) const
{
    X509_STORE_free(store);
}

CCertificateFolders::CCertificateFolders(const std::string& baseFolder)
{
    for (int32_t folder = 0; folder < kFolderCount; ++folder) {
        paths[folder] = baseFolder + kFolderNames[folder];
        Load(static_cast<Folder>(folder));
    }
}

CCertificateFolders::~CCertificateFolders() = default;

void CCertificateFolders::Load(Folder folder)
{
    std::error_code error;
    const std::filesystem::path path(paths[folder]);
    if (!std::filesystem::is_directory(path, error)) {
        // Only the last folder gets mode 0700; missing parents get the default mode of
        // create_directories.
        std::filesystem::create_directories(path.parent_path(), error);
        mkdir(path.c_str(), 0700);
    }
    stores[folder].reset(X509_STORE_new());
    if (!stores[folder])
        return;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.path().extension() == ".pem" && entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting makes the load order repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        counts[folder] += AddPEMFile(stores[folder].get(), file);
}
