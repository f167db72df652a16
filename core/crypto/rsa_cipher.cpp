/*
 * Encrypts text under an RSA public key into a tagged run of hex lines, and turns such lines back
 * into plain text with the private key. The constructors fill key A and key B from a key file or
 * from the caller's bytes; Encrypt and Decrypt parse the DER key they need anew on every call.
 * Encrypt writes one line per block, and Decrypt walks the lines and joins the blocks.
 * UnwrapRSAString sits on top and builds a cipher with the configured pair only after it has seen
 * the tag.
 */
#include "core/crypto/rsa_cipher.h"

#include "foundation/text/binstr.h"
#include "core/crypto/rsa_key_file.h"
#include "core/core_result.h"

#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// OAEP with SHA-1 needs 42 bytes of the modulus for itself. A 1024-bit key therefore leaves 128 -
// 42 = 86 bytes per block, and 64 fits; a larger block size has to stay within that limit for the
// smallest key in use.
constexpr int32_t kBlockSize = 64;
constexpr int32_t kTagLength = 8;

// The capacity counts the NUL, while the lengths that the callers report do not. After a failed
// malloc the result is null and the capacity is left untouched.
char* HeapText(const std::string& text, int32_t* capacity)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
        if (capacity)
            *capacity = static_cast<int32_t>(text.size() + 1);
    }
    return copy;
}

bool IsHexPiece(const char* piece, size_t length)
{
    if (length == 0 || length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = piece[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Takes over the buffers of the key pair that load hands out: the private
// key as key A, the public key as key B. Nothing changes when load fails.
template <class Load>
void TakeKeyPair(CCipher& cipher, Load load)
{
    int32_t privateLength = 0;
    int32_t publicLength = 0;
    char* privateKey = nullptr;
    char* publicKey = nullptr;
    if (load(&privateLength, &privateKey, &publicLength, &publicKey) != 0)
        return;
    cipher.keyA.Attach(privateLength, privateLength, &privateKey);
    cipher.keyB.Attach(publicLength, publicLength, &publicKey);
}

} // namespace

CRSACipher::CRSACipher()
{
    kind = kCipherRSA;
    TakeKeyPair(*this, LoadConfiguredRSAKeyPair);
}

CRSACipher::CRSACipher(const char* keyFile)
{
    kind = kCipherRSA;
    // The lambda puts the file name in front of the four output pointers that TakeKeyPair
    // supplies.
    TakeKeyPair(*this, [keyFile](auto... out) { return LoadRSAKeyPair(keyFile, out...); });
}

CRSACipher::CRSACipher(int32_t privateLength, const void* privateKey, int32_t publicLength,
                       const void* publicKey)
{
    kind = kCipherRSA;
    SetKeyA(privateLength, privateKey);
    SetKeyB(publicLength, publicKey);
}

int32_t CRSACipher::Encrypt(int32_t length, const char* data, int32_t* outLength, char** outData,
                            const char* seed)
{
    if (!keyB.data || keyB.length <= 0)
        return kCipherNoPublicKey;
    if (!data || length <= 0 || !outData)
        return kCipherFailed;
    std::string out = kRSACipherTag;
    try {
        CryptoPP::AutoSeededRandomPool random;
        if (seed && *seed)
            random.IncorporateEntropy(reinterpret_cast<const CryptoPP::byte*>(seed),
                                      std::strlen(seed));
        // With no filter attached, the source keeps the bytes in its own queue, from which the
        // encryptor reads the DER key.
        CryptoPP::StringSource publicDer(reinterpret_cast<const CryptoPP::byte*>(keyB.data),
                                         keyB.length, true);
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(publicDer);
        // A ciphertext has the size of the modulus however short the part is, so one buffer serves
        // every block.
        std::string block(encryptor.FixedCiphertextLength(), '\0');
        // For 130 bytes the parts are 64, 64 and 2. With a 1024-bit key each becomes 256 hex
        // digits and a line feed, so the output is 8 + 3 * 257 = 779 bytes long.
        for (int32_t at = 0; at < length; at += kBlockSize) {
            int32_t part = length - at < kBlockSize ? length - at : kBlockSize;
            encryptor.Encrypt(random, reinterpret_cast<const CryptoPP::byte*>(data + at), part,
                              reinterpret_cast<CryptoPP::byte*>(block.data()));
            CryptoPP::StringSource(block, true,
                                   new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
            out += '\n';
        }
    } catch (const CryptoPP::Exception&) {
        return kCipherNoPublicKey;
    }
    char* buffer = HeapText(out, nullptr);
    if (!buffer)
        return kCipherFailed;
    *outData = buffer;
    if (outLength)
        *outLength = static_cast<int32_t>(out.size());
    return 0;
}

int32_t CRSACipher::Decrypt(int32_t length, const char* text, int32_t* outCapacity,
                            int32_t* outLength, char** outData)
{
    if (!keyA.data || keyA.length <= 0)
        return kCipherNoPrivateKey;
    // The length is tested before memcmp, which would otherwise read past a short text. The tag
    // alone is accepted and gives an empty plain text.
    if (!text || length < kTagLength || !outData || std::memcmp(text, kRSACipherTag, kTagLength) != 0)
        return kCipherFailed;
    std::string plain;
    try {
        // A pool of its own per call (RSA blinding draws from it), so two
        // threads may decrypt at once.
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::StringSource privateDer(reinterpret_cast<const CryptoPP::byte*>(keyA.data),
                                          keyA.length, true);
        CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(privateDer);
        std::string block(decryptor.FixedMaxPlaintextLength(), '\0');
        const char* end = text + length;
        for (const char* piece = text + kTagLength; piece < end;) {
            // The last line may lack its line feed; it then runs to the end of the text.
            const char* lineEnd = static_cast<const char*>(std::memchr(piece, '\n', end - piece));
            if (!lineEnd)
                lineEnd = end;
            size_t pieceLength = lineEnd - piece;
            // Texts that picked up CR LF line ends on their way still decrypt, and blank lines are
            // skipped.
            if (pieceLength > 0 && piece[pieceLength - 1] == '\r')
                pieceLength--;
            if (pieceLength > 0) {
                // HexDecoder passes over characters that are not hex digits, so a damaged line has
                // to be refused before it is decoded.
                if (!IsHexPiece(piece, pieceLength))
                    return kCipherDamaged;
                std::string cipherBytes;
                CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(piece), pieceLength,
                                       true,
                                       new CryptoPP::HexDecoder(new CryptoPP::StringSink(cipherBytes)));
                // A line must hold exactly one block: 256 hex digits, or 128 bytes, with a
                // 1024-bit key.
                if (cipherBytes.size() != decryptor.FixedCiphertextLength())
                    return kCipherDamaged;
                CryptoPP::DecodingResult result = decryptor.Decrypt(
                    random, reinterpret_cast<const CryptoPP::byte*>(cipherBytes.data()),
                    cipherBytes.size(), reinterpret_cast<CryptoPP::byte*>(block.data()));
                if (!result.isValidCoding)
                    return kCipherDamaged;
                plain.append(block.data(), result.messageLength);
            }
            piece = lineEnd + 1;
        }
    } catch (const CryptoPP::Exception&) {
        return kCipherDamaged;
    }
    char* buffer = HeapText(plain, outCapacity);
    if (!buffer)
        return kCipherFailed;
    *outData = buffer;
    if (outLength)
        *outLength = static_cast<int32_t>(plain.size());
    return 0;
}

int32_t UnwrapRSAString(int32_t length, const char* text, CStr& out)
{
    // out is reset before text is read, so text must not point into out's own buffer.
    out.Set(0, nullptr);
    if (!text || length <= 0)
        return 0;
    if (length > kTagLength && std::memcmp(text, kRSACipherTag, kTagLength) == 0) {
        CRSACipher cipher;
        char* plain = nullptr;
        int32_t plainLength = 0;
        if (cipher.Decrypt(length, text, nullptr, &plainLength, &plain) == 0 && plainLength > 0) {
            out.Set(plainLength, plain);
            // Unlike a memset just before free, explicit_bzero is not optimized away, so the
            // password does not linger in freed memory.
            explicit_bzero(plain, static_cast<size_t>(plainLength));
            std::free(plain);
            return 1;
        }
        // plain is null here when Decrypt failed, which free accepts, or a one-byte buffer when
        // the plain text was empty.
        std::free(plain);
    }
    out.Set(length, text);
    return 0;
}
