/*
 * Keeps RSA key pairs for DKIM as PEM files and creates a pair when its public key is first asked
 * for. GetKeyPair answers from the public key file alone and turns to MakeKeyPair when that yields
 * no text. MakeKeyPair writes the private file first and derives the public one from what it reads
 * back, so a public file stands for a finished pair. ReadPrivateKey decrypts the stored key for
 * use. Both public entry points check the names; the path builders and MakeKeyPair rely on that.
 */
#include "smtp/secure/dkim_key_files.h"

#include "foundation/files/atomic_file.h"
#include "smtp/secure/secret_wipe.h"
#include "smtp/secure/secure_result.h"
#include "smtp/smtp_result.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;
// The selector gains 9 characters from ".priv.pem", so the longest key file name is 209 bytes,
// within the usual limit of 255.
constexpr size_t kMaxKeyNameLength = 200;
// A key file larger than this is no key of ours.
constexpr std::streamsize kMaxKeyFileBytes = 64 * 1024;

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BigNumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Creates path and its missing parents with the key folder's mode.
bool MakeFolder(const std::string& path)
{
    // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". The search starts at index 1 to
    // step over a leading slash. EEXIST passes even when a plain file has the name, which is why
    // the stat below decides.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string step = path.substr(0, slash);
        if (!step.empty() && step != "." && mkdir(step.c_str(), kKeyFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The whole file, or false when it cannot be read or is too large.
bool ReadKeyFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && static_cast<std::streamsize>(text.size()) <= kMaxKeyFileBytes;
}

// The bytes a memory BIO holds.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// The BIO reads text in place without copying it, so text must outlive the BIO. The int cast holds
// because callers pass text whose size ReadKeyFile has capped.
Bio ReadOnlyBio(const std::string& text)
{
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The passphrase callback: the configured passphrase, never a prompt.
int GivePassphrase(char* buffer, int size, int, void* data)
{
    const std::string& passphrase = *static_cast<const std::string*>(data);
    // A passphrase that does not fit is refused rather than cut. The buffer needs no ending zero,
    // since the returned length counts.
    if (static_cast<int>(passphrase.size()) > size)
        return kSmtpPassphraseRefused;
    passphrase.copy(buffer, passphrase.size());
    return static_cast<int>(passphrase.size());
}

PKey ReadPrivateKeyText(const std::string& pem, const std::string& passphrase)
{
    Bio in = ReadOnlyBio(pem);
    if (!in)
        return nullptr;
    return PKey(PEM_read_bio_PrivateKey(in.get(), nullptr, GivePassphrase, const_cast<std::string*>(&passphrase)));
}

PKey NewRSAKey(int32_t bits)
{
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    std::unique_ptr<BIGNUM, BigNumFree> exponent(BN_new());
    // The set1 call copies the exponent, so the unique_ptr still owns and frees this one.
    if (!context || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(context.get(), &key) <= 0)
        return nullptr;
    return PKey(key);
}

}  // namespace

CDKIMKeyFiles::CDKIMKeyFiles(std::string folder, std::string passphrase, int32_t bits)
    : folder(std::move(folder)), passphrase(std::move(passphrase)), bits(bits)
{
    // The parameter has been moved from and hides the member, hence this->. "data\certs\dkim\"
    // becomes "data/certs/dkim"; a lone "/" is kept.
    for (char& c : this->folder)
        if (c == '\\')
            c = '/';
    while (this->folder.size() > 1 && this->folder.back() == '/')
        this->folder.pop_back();
}

// Each copy holds its own passphrase and wipes it itself when destroyed.
CDKIMKeyFiles::CDKIMKeyFiles(const CDKIMKeyFiles& other)
    : folder(other.folder), passphrase(other.passphrase), bits(other.bits)
{
}

CDKIMKeyFiles::~CDKIMKeyFiles()
{
    WipeSecret(passphrase);
}

bool CDKIMKeyFiles::IsKeyName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxKeyNameLength)
        return false;
    // Without the cast, bytes from 0x80 up (as in UTF-8) would be negative where char is signed,
    // and would be refused as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool CDKIMKeyFiles::MakeKeyFolder() const
{
    return MakeFolder(folder);
}

std::string CDKIMKeyFiles::DomainFolder(const std::string& domain) const
{
    return folder + "/" + domain;
}

std::string CDKIMKeyFiles::PrivateKeyPath(const std::string& domain, const std::string& selector) const
{
    return DomainFolder(domain) + "/" + selector + ".priv.pem";
}

std::string CDKIMKeyFiles::PublicKeyPath(const std::string& domain, const std::string& selector) const
{
    return DomainFolder(domain) + "/" + selector + ".pub.pem";
}

int32_t CDKIMKeyFiles::GetKeyPair(const std::string& domain, const std::string& selector,
                                  std::string& publicKeyPem) const
{
    publicKeyPem.clear();
    if (!IsKeyName(domain) || !IsKeyName(selector))
        return kSecureBadName;
    std::string existing;
    // A file that has text but no valid key ends in an error instead of a new pair, so a damaged
    // file is not silently replaced by a different key.
    if (ReadKeyFile(PublicKeyPath(domain, selector), existing) && !existing.empty()) {
        Bio in = ReadOnlyBio(existing);
        PKey key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key)
            return kSecureBadKeyFile;
        publicKeyPem = std::move(existing);
        return kSecureOk;
    }
    return MakeKeyPair(domain, selector, publicKeyPem);
}

int32_t CDKIMKeyFiles::MakeKeyPair(const std::string& domain, const std::string& selector,
                                   std::string& publicKeyPem) const
{
    if (!MakeFolder(DomainFolder(domain)))
        return kSecureFileFailed;
    PKey key = NewRSAKey(bits);
    if (!key)
        return kSecureFailed;

    // Secure memory is wiped when it is freed.
    Bio out(BIO_new(BIO_s_secmem()));
    if (!out)
        return kSecureFailed;
    // An empty passphrase turns off cipher, secret and length together, which writes plain PEM.
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
    auto* secret = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
    if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), cipher, cipher ? secret : nullptr,
                                             cipher ? static_cast<int>(passphrase.size()) : 0, nullptr, nullptr) != 1)
        return kSecureFailed;
    std::string privatePem = BioText(out.get());
    const std::string privatePath = PrivateKeyPath(domain, selector);
    const bool written = WriteFileAtomic(privatePath, privatePem, kKeyFileMode);
    WipeSecret(privatePem);
    if (!written)
        return kSecureFileFailed;

    // Opening the stored file with the passphrase proves the key can be used before a public file
    // exists for it. On failure none is written, so the next GetKeyPair makes a fresh pair and
    // overwrites this private file.
    std::string stored;
    const bool readBack = ReadKeyFile(privatePath, stored);
    PKey reread = readBack ? ReadPrivateKeyText(stored, passphrase) : nullptr;
    WipeSecret(stored);
    if (!reread)
        return kSecureFailed;
    Bio publicOut(BIO_new(BIO_s_mem()));
    if (!publicOut || PEM_write_bio_PUBKEY(publicOut.get(), reread.get()) != 1)
        return kSecureFailed;
    const std::string publicPath = PublicKeyPath(domain, selector);
    if (!WriteFileAtomic(publicPath, BioText(publicOut.get()), kKeyFileMode))
        return kSecureFileFailed;
    // The answer is taken from the file, so the first call returns the same text as later ones.
    if (!ReadKeyFile(publicPath, publicKeyPem) || publicKeyPem.empty())
        return kSecureFileFailed;
    return kSecureOk;
}

int32_t CDKIMKeyFiles::ReadPrivateKey(const std::string& domain, const std::string& selector,
                                      std::string& privateKeyPem) const
{
    // Wiped before any check, so a failed call leaves no earlier key in the caller's string.
    WipeSecret(privateKeyPem);
    if (!IsKeyName(domain) || !IsKeyName(selector))
        return kSecureBadName;
    std::string stored;
    if (!ReadKeyFile(PrivateKeyPath(domain, selector), stored) || stored.empty()) {
        WipeSecret(stored);
        return kSecureFileFailed;
    }
    PKey key = ReadPrivateKeyText(stored, passphrase);
    WipeSecret(stored);
    Bio out(BIO_new(BIO_s_secmem()));
    // This writer emits PKCS#8 ("BEGIN PRIVATE KEY"), unlike the traditional RSA form that
    // MakeKeyPair stores.
    if (!key || !out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return kSecureBadKeyFile;
    privateKeyPem = BioText(out.get());
    return kSecureOk;
}
