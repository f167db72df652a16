#include "core/crypto/passphrase_cipher.h"

#include "foundation/text/binstr.h"
#include "core/core_result.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Put before every plain text so that a wrong passphrase that happens to pass
// the MAC, or a stream of another origin, is still refused.
constexpr char kMarker[] =
    "quarn passphrase cipher - protected text follows this marker line - do not edit.....\n";
static_assert(sizeof kMarker - 1 == 85, "the marker is 85 characters long");
constexpr size_t kMarkerLength = sizeof kMarker - 1;

bool IsHexText(const char* text, int32_t length)
{
    if (length <= 0 || length % 2 != 0)
        return false;
    for (int32_t i = 0; i < length; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int32_t EncryptBytes(const char* passphrase, int32_t length, const char* data, std::string* out)
{
    try {
        CryptoPP::DefaultEncryptorWithMAC encryptor(passphrase, new CryptoPP::StringSink(*out));
        encryptor.Put(reinterpret_cast<const CryptoPP::byte*>(kMarker), kMarkerLength);
        if (length > 0)
            encryptor.Put(reinterpret_cast<const CryptoPP::byte*>(data), length);
        encryptor.MessageEnd();
    } catch (const CryptoPP::Exception&) {
        out->clear();
        return kCipherNothingMade;
    }
    return out->empty() ? kCipherNothingMade : kCipherOk;
}

// The plain text behind the marker, or -5 (no or wrong passphrase, missing
// marker) or -4 (a stream that could not be decrypted).
int32_t DecryptBytes(const char* passphrase, int32_t length, const char* text, bool hex,
                     std::string* plain)
{
    if (!passphrase)
        return kCipherBadPassphrase;
    if (!text || length <= 0)
        return kCipherDamaged;
    std::string decrypted;
    try {
        auto* decryptor = new CryptoPP::DefaultDecryptorWithMAC(
            passphrase, new CryptoPP::StringSink(decrypted));
        CryptoPP::BufferedTransformation* first = decryptor;
        if (hex)
            first = new CryptoPP::HexDecoder(decryptor);
        CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text), length, true, first);
    } catch (const CryptoPP::KeyBadErr&) {
        return kCipherBadPassphrase;
    } catch (const CryptoPP::Exception&) {
        return kCipherDamaged;
    }
    if (decrypted.size() < kMarkerLength || std::memcmp(decrypted.data(), kMarker, kMarkerLength) != 0)
        return kCipherBadPassphrase;
    plain->assign(decrypted, kMarkerLength, std::string::npos);
    return 0;
}

} // namespace

CPassphraseCipher::CPassphraseCipher(const char* passphrase)
{
    kind = kCipherPassphrase;
    if (passphrase)
        SetKeyA(static_cast<int32_t>(std::strlen(passphrase)) + 1, passphrase);
}

int32_t CPassphraseCipher::Encrypt(int32_t length, const char* data, int32_t* outLength,
                                   char** outData, const char* seed)
{
    if (!keyA.data)
        return kCipherBadPassphrase;
    if (length < 0 || (length > 0 && !data) || !outData)
        return kCipherFailed;
    std::string out;
    int32_t result = EncryptBytes(keyA.data, length, data, &out);
    if (result != 0)
        return result;
    char* buffer = static_cast<char*>(std::malloc(out.size()));
    if (!buffer)
        return kCipherFailed;
    std::memcpy(buffer, out.data(), out.size());
    *outData = buffer;
    if (outLength)
        *outLength = static_cast<int32_t>(out.size());
    return 0;
}

int32_t CPassphraseCipher::Decrypt(int32_t length, const char* text, int32_t* outCapacity,
                                   int32_t* outLength, char** outData)
{
    if (!outData)
        return kCipherFailed;
    std::string plain;
    int32_t result = DecryptBytes(keyA.data, length, text, IsHexText(text, length), &plain);
    if (result != 0)
        return result;
    char* buffer = static_cast<char*>(std::malloc(plain.size() + 1));
    if (!buffer)
        return kCipherFailed;
    std::memcpy(buffer, plain.data(), plain.size());
    buffer[plain.size()] = 0;
    *outData = buffer;
    if (outCapacity)
        *outCapacity = static_cast<int32_t>(plain.size() + 1);
    if (outLength)
        *outLength = static_cast<int32_t>(plain.size());
    return 0;
}

int32_t CPassphraseCipher::DecryptToStr(const CStr* buffer, CStr* out, int hex)
{
    if (!buffer || !out)
        return kCipherFailed;
    std::string plain;
    bool asHex = hex && IsHexText(buffer->data, buffer->length);
    int32_t result = DecryptBytes(keyA.data, buffer->length, buffer->data, asHex, &plain);
    if (result != 0)
        return result;
    out->Set(static_cast<int32_t>(plain.size()), plain.data());
    return 0;
}

int32_t CPassphraseCipher::EncryptToStr(const CStr* buffer, CStr* out)
{
    if (!keyA.data)
        return kCipherBadPassphrase;
    if (!buffer || !out)
        return kCipherFailed;
    std::string encrypted;
    int32_t result = EncryptBytes(keyA.data, buffer->length, buffer->data, &encrypted);
    if (result != 0)
        return result;
    out->Set(static_cast<int32_t>(encrypted.size()), encrypted.data());
    return 0;
}
