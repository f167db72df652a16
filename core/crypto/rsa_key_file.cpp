/*
 * Keeps an RSA key pair in a single DER file and supplies both halves as malloc'd buffers. Loading
 * first makes sure that the file exists, generating a pair if it does not, then parses and
 * validates the private key and derives the public key from it. The path used by
 * LoadConfiguredRSAKeyPair is shared state behind a mutex; a change through SetRSAKeyFile affects
 * later loads, not keys already handed out.
 */
#include "core/crypto/rsa_key_file.h"
#include "core/core_result.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Process-wide: the key file every cipher of the process opens; guards keyFilePath.
std::mutex keyFileLock;
// Process-wide: the installation's one key pair, set once from the configuration.
std::string keyFilePath = kDefaultRSAKeyFile;

bool WriteAll(int fd, const CryptoPP::byte* bytes, size_t length)
{
    // write may take fewer bytes than it was offered, so the loop goes on with the rest; a call
    // interrupted by a signal is simply repeated.
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

std::vector<CryptoPP::byte> ToBytes(CryptoPP::ByteQueue& queue)
{
    // Get removes what it copies, so the queue is empty afterwards.
    std::vector<CryptoPP::byte> bytes(queue.MaxRetrievable());
    queue.Get(bytes.data(), bytes.size());
    return bytes;
}

char* HeapCopy(const std::vector<CryptoPP::byte>& bytes)
{
    char* copy = static_cast<char*>(std::malloc(bytes.size()));
    if (copy)
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Writes a new pair to a private temporary file and links it into place, so
// a reader never sees half a key and two processes creating the pair at once
// end up sharing one of them.
int32_t CreateKeyFile(const std::string& path)
{
    // The error is not examined: without the folder mkstemp fails below, and the caller gets
    // kCipherFailed from there.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);

    std::vector<CryptoPP::byte> der;
    try {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::RSA::PrivateKey key;
        key.GenerateRandomWithKeySize(random, 1024);
        CryptoPP::ByteQueue queue;
        key.Save(queue);
        der = ToBytes(queue);
    } catch (const CryptoPP::Exception&) {
        return kCipherFailed;
    }

    // The temporary file lies in the same folder as the key file because link cannot cross file
    // systems.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return kCipherFailed;
    // Mode, contents and fsync all come before link, so the final name never leads to a key that
    // is incomplete or readable by others.
    bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, der.data(), der.size()) && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when writing
    // failed.
    written = close(fd) == 0 && written;
    int result = -1;
    // link never replaces an existing file, as rename would. EEXIST means that another process was
    // first; its pair stays, and this one is dropped.
    if (written && (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST))
        result = 0;
    // After a successful link this removes only the second name; the key lives on under path.
    unlink(temporary.c_str());
    return result;
}

} // namespace

void SetRSAKeyFile(const char* path)
{
    std::lock_guard<std::mutex> hold(keyFileLock);
    keyFilePath = path && *path ? path : kDefaultRSAKeyFile;
}

int32_t LoadConfiguredRSAKeyPair(int32_t* privateLength, char** privateKey, int32_t* publicLength,
                                 char** publicKey)
{
    std::string path;
    {
        // The lock covers only the copy of the path, so reading or generating a key does not hold
        // up other threads.
        std::lock_guard<std::mutex> hold(keyFileLock);
        path = keyFilePath;
    }
    return LoadRSAKeyPair(path.c_str(), privateLength, privateKey, publicLength, publicKey);
}

int32_t EnsureRSAKeyFile(const char* path)
{
    if (!path || !*path)
        return kCipherFailed;
    struct stat info;
    if (stat(path, &info) == 0)
        return 0;
    return CreateKeyFile(path);
}

int32_t LoadRSAKeyPair(const char* path, int32_t* privateLength, char** privateKey,
                       int32_t* publicLength, char** publicKey)
{
    if (!privateLength || !privateKey || !publicLength || !publicKey)
        return kCipherFailed;
    if (EnsureRSAKeyFile(path) != 0)
        return kCipherFailed;
    std::vector<CryptoPP::byte> privateDer;
    std::vector<CryptoPP::byte> publicDer;
    try {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return kCipherFailed;
        CryptoPP::ByteQueue file;
        CryptoPP::byte chunk[4096];
        ssize_t got;
        // The loop ends with 0 at the end of the file or with a negative value on a real error;
        // the descriptor is closed in both cases before the result is judged.
        while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                file.Put(chunk, got);
        close(fd);
        if (got < 0)
            return kCipherFailed;
        CryptoPP::RSA::PrivateKey key;
        key.Load(file);
        CryptoPP::AutoSeededRandomPool random;
        // Level 2 makes the library test the factors for primality as well as check that the
        // numbers of the key fit together.
        if (!key.Validate(random, 2))
            return kCipherFailed;
        CryptoPP::ByteQueue privateQueue;
        key.Save(privateQueue);
        privateDer = ToBytes(privateQueue);
        CryptoPP::RSA::PublicKey publicPart(key);
        CryptoPP::ByteQueue publicQueue;
        publicPart.Save(publicQueue);
        publicDer = ToBytes(publicQueue);
    } catch (const CryptoPP::Exception&) {
        return kCipherFailed;
    }
    char* privateCopy = HeapCopy(privateDer);
    char* publicCopy = HeapCopy(publicDer);
    // Both copies must exist before any output is set, so a failed call leaves the caller's
    // variables as they were.
    if (!privateCopy || !publicCopy) {
        std::free(privateCopy);
        std::free(publicCopy);
        return kCipherFailed;
    }
    *privateKey = privateCopy;
    *privateLength = static_cast<int32_t>(privateDer.size());
    *publicKey = publicCopy;
    *publicLength = static_cast<int32_t>(publicDer.size());
    return 0;
}
