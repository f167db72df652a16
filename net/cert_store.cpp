/*
 * Reads and writes certificates and private keys as files in one folder. Open scans the folder
 * into two parallel lists, names and paths, and the lookups by index or name work on those lists,
 * so a store finds nothing until Open has run. The files themselves are parsed at each load, not
 * during the scan. Add writes to the folder without touching the lists, so a new certificate shows
 * up only after another Open.
 */
#include "net/cert_store.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/files/temp_file.h"
#include "net/net_result.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Process-wide: the certificate folder of the installation, set at configuration.
std::string g_folder = kDefaultCertificateFolder;

constexpr size_t kMaxNameLength = 127;

// The friendly name of a certificate file name, or an empty string when the
// file is no certificate.
std::string FriendlyName(const char* fileName)
{
    // The last dot counts, so "mail.example.pem" is named "mail.example", while ".pem" has no name
    // at all and is refused.
    const char* dot = std::strrchr(fileName, '.');
    if (!dot || dot == fileName)
        return std::string();
    for (const char* extension : {".pem", ".crt", ".cer"})
        if (strcasecmp(dot, extension) == 0)
            return std::string(fileName, dot - fileName);
    return std::string();
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

X509* ReadCertificate(const std::string& path)
{
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (!file)
        return nullptr;
    X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    // The PEM attempt has consumed the input, so the file is rewound before it is tried as DER.
    // For a file BIO, BIO_reset returns 0 on success, unlike most other BIO types.
    if (!certificate && BIO_reset(file) == 0)
        certificate = d2i_X509_bio(file, nullptr);
    BIO_free(file);
    return certificate;
}

// A private key from a PEM file, skipping any certificates before it.
EVP_PKEY* ReadKey(const std::string& path)
{
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (!file)
        return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr);
    BIO_free(file);
    return key;
}

// Writes a file through a private temporary file in the same folder and
// moves it into place, so that a reader never sees half a file and the
// file is readable by the service user alone.
template <class Write>
bool WriteReplacing(const std::string& folder, const std::string& path, Write write)
{
    CStr temporary;
    const int fd = CreateTempFile(folder.c_str(), &temporary);
    if (fd < 0)
        return false;
    // With BIO_CLOSE the BIO owns the descriptor and BIO_free closes it; only the path where no
    // BIO was made has to close it by hand.
    BIO* out = BIO_new_fd(fd, BIO_CLOSE);
    if (!out) {
        close(fd);
        unlink(temporary.data);
        return false;
    }
    // The order matters: the flush hands buffered data to the descriptor, and fsync then puts it
    // on disk before the move makes the file visible under its final name.
    bool written = write(out) && BIO_flush(out) == 1 && fsync(fd) == 0;
    BIO_free(out);
    if (written)
        written = MoveFileReplace(temporary.data, path.c_str());
    if (!written)
        unlink(temporary.data);
    return written;
}

}  // namespace

void SetCertificateFolder(const char* folder)
{
    g_folder = folder ? folder : kDefaultCertificateFolder;
}

const char* GetCertificateFolder()
{
    // The pointer is valid until the next SetCertificateFolder.
    return g_folder.c_str();
}

bool IsStorableCertificateName(const char* name)
{
    // Refusing a leading dot also rules out "." and "..". The length is counted in bytes, so a
    // UTF-8 name may hold fewer characters than the limit.
    if (!name || !*name || *name == '.' || std::strlen(name) > kMaxNameLength)
        return false;
    for (const char* p = name; *p; ++p) {
        // Where char is signed, the bytes of UTF-8 letters would be negative and fail the test
        // below as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// The configured folder is copied here, so a later SetCertificateFolder does not move an existing
// store.
CCertificateStore::CCertificateStore(const char* folder) : folder_(folder ? folder : g_folder)
{
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

int CCertificateStore::Open()
{
    // Cleared before the folder is opened, so a failed Open leaves an empty list and not the
    // previous one.
    names_.clear();
    files_.clear();
    DIR* dir = opendir(folder_.c_str());
    if (!dir)
        return kNetNoCertificate;
    std::vector<std::pair<std::string, std::string>> found;
    while (const dirent* entry = readdir(dir)) {
        std::string name = FriendlyName(entry->d_name);
        if (name.empty() || std::strcmp(entry->d_name, kSelfSignedCopyName) == 0)
            continue;
        std::string path = folder_ + entry->d_name;
        if (IsRegularFile(path))
            found.emplace_back(std::move(name), std::move(path));
    }
    closedir(dir);
    // Sorted by path, extension included, so files sharing a name have a fixed order: "a.cer",
    // "a.crt", "a.pem". Find tries them in that order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto& [name, path] : found) {
        names_.push_back(std::move(name));
        files_.push_back(std::move(path));
    }
    return 0;
}

const char* CCertificateStore::GetName(int32_t index) const
{
    return index >= 0 && index < Count() ? names_[index].c_str() : nullptr;
}

X509* CCertificateStore::LoadCertificate(int32_t index) const
{
    return index >= 0 && index < Count() ? ReadCertificate(files_[index]) : nullptr;
}

int CCertificateStore::Find(const char* name, X509** certificate, EVP_PKEY** key) const
{
    *certificate = nullptr;
    if (key)
        *key = nullptr;
    if (!name)
        return kNetNoCertificate;
    for (int32_t i = 0; i < Count(); ++i) {
        if (strcasecmp(names_[i].c_str(), name) != 0)
            continue;
        X509* found = ReadCertificate(files_[i]);
        // An unreadable file does not end the search: if "a.cer" cannot be parsed, "a.pem" may
        // still answer for the name.
        if (!found)
            continue;
        *certificate = found;
        if (key) {
            const std::string keyPath = folder_ + names_[i] + ".key";
            // A separate ".key" file takes precedence; when it exists, a key inside the
            // certificate file is not tried, even if the separate one turns out not to fit.
            EVP_PKEY* pair = IsRegularFile(keyPath) ? ReadKey(keyPath) : ReadKey(files_[i]);
            if (pair && X509_check_private_key(found, pair) == 1)
                *key = pair;
            else
                EVP_PKEY_free(pair);
        }
        return 0;
    }
    return kNetNoCertificate;
}

int CCertificateStore::Add(const char* name, X509* certificate, EVP_PKEY* key)
{
    if (!certificate || !IsStorableCertificateName(name))
        return kNetFailed;
    if (!CreateDirectoryTree(folder_.c_str(), 0700))
        return kNetFailed;
    const std::string base = folder_ + name;
    // The key goes first, so that a new certificate does not appear before its key is in place.
    // Without a key, an earlier ".key" file stays, and Find drops it if it does not fit.
    if (key && !WriteReplacing(folder_, base + ".key", [key](BIO* out) {
            return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }))
        return kNetFailed;
    if (!WriteReplacing(folder_, base + ".pem",
                        [certificate](BIO* out) { return PEM_write_bio_X509(out, certificate) == 1; }))
        return kNetFailed;
    return 0;
}
