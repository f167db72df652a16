/*
 * Checks two symmetric ciphers and an MD5 helper through raw buffers and CStr objects. Encrypt
 * hands back a length and a buffer, and Decrypt takes that pair and also reports a capacity. The
 * tests feed one call's output into the next and compare the result with the starting bytes, then
 * use a wrong passphrase or altered streams and look at the negative result codes. Two helpers
 * call Crypto++ directly to build inputs for Decrypt: a stream without its marker, and a hex
 * rendering.
 */
#include "foundation/text/binstr.h"
#include "core/crypto/md5_hex.h"
#include "core/crypto/passphrase_cipher.h"
#include "tests/core/cipher_output.h"
#include "core/crypto/xor_cipher.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Output = CipherOutput;

TEST(XorCipher, ScramblesWithTheFixedByteAndUndoesItself)
{
    CXorCipher cipher;
    EXPECT_EQ(cipher.GetKind(), 3);
    Output scrambled;
    ASSERT_EQ(cipher.Encrypt(3, "abc", &scrambled.length, &scrambled.data, nullptr), 0);
    ASSERT_EQ(scrambled.length, 3);
    // The scrambling is an XOR with 0xA5: 'a' is 0x61, and 0x61 ^ 0xA5 = 0xC4. The zero byte
    // checked next lies past the reported length.
    EXPECT_EQ(scrambled.Text(), "\xC4\xC7\xC6");
    EXPECT_EQ(scrambled.data[3], 0);

    // The explicit size keeps the leading zero byte in the string. 0xA5 scrambles to zero, so the
    // scrambled buffer has a zero inside it and has to be handled by its length, not as a C
    // string.
    std::string binary("\x00\xFF\xA5\n", 4);
    Output once, twice;
    ASSERT_EQ(cipher.Encrypt(4, binary.data(), &once.length, &once.data, nullptr), 0);
    ASSERT_EQ(cipher.Decrypt(once.length, once.data, &twice.capacity, &twice.length, &twice.data), 0);
    EXPECT_EQ(twice.Text(), binary);
    EXPECT_EQ(twice.capacity, 4 + 32);
}

TEST(XorCipher, EmptyInputGivesOnlyTheTerminator)
{
    CXorCipher cipher;
    Output empty;
    ASSERT_EQ(cipher.Encrypt(0, "", &empty.length, &empty.data, nullptr), 0);
    ASSERT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.data[0], 0);
}

TEST(CipherKeys, SetKeyCopiesAndRefusesEmptyKeys)
{
    CXorCipher cipher;
    char key[] = "abc";
    EXPECT_EQ(cipher.SetKeyA(3, key), 0);
    // Changing the caller's array after the call shows that the cipher kept its own copy of the
    // key.
    key[0] = 'x';
    EXPECT_EQ(std::string(cipher.keyA.data, cipher.keyA.length), "abc");
    EXPECT_EQ(cipher.SetKeyB(0, key), -1);
    EXPECT_EQ(cipher.SetKeyB(3, nullptr), -1);
    EXPECT_EQ(cipher.keyB.data, nullptr);
}

std::string EncryptWithoutMarker(const char* passphrase, const std::string& plain)
{
    std::string out;
    // Passing true pumps the whole input through at once, so out is complete when the statement
    // ends. The source owns the attached filter and the filter owns its sink, so neither object
    // made with new needs a delete.
    CryptoPP::StringSource(plain, true,
                           new CryptoPP::DefaultEncryptorWithMAC(passphrase, new CryptoPP::StringSink(out)));
    return out;
}

std::string ToHex(const std::string& bytes)
{
    std::string hex;
    CryptoPP::StringSource(bytes, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex)));
    return hex;
}

TEST(PassphraseCipher, EncryptThenDecryptGivesTheTextBackInBinaryAndHexForm)
{
    CPassphraseCipher cipher("correct horse");
    EXPECT_EQ(cipher.GetKind(), 4);
    std::string plain("secret\0bytes", 12);
    Output encrypted;
    ASSERT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &encrypted.length,
                             &encrypted.data, nullptr),
              0);
    EXPECT_EQ(std::string(encrypted.Text()).find("secret"), std::string::npos);

    Output binary;
    ASSERT_EQ(cipher.Decrypt(encrypted.length, encrypted.data, &binary.capacity, &binary.length,
                             &binary.data),
              0);
    EXPECT_EQ(binary.Text(), plain);
    EXPECT_EQ(binary.data[binary.length], 0);

    // The same Decrypt call takes hex digits without being told, so the cipher has to recognise
    // the form from the input itself.
    std::string hex = ToHex(encrypted.Text());
    Output fromHex;
    ASSERT_EQ(cipher.Decrypt(static_cast<int32_t>(hex.size()), hex.data(), &fromHex.capacity,
                             &fromHex.length, &fromHex.data),
              0);
    EXPECT_EQ(fromHex.Text(), plain);
}

TEST(PassphraseCipher, RefusesWrongPassphraseMissingMarkerAndDamagedStreams)
{
    CPassphraseCipher writer("one");
    Output encrypted;
    ASSERT_EQ(writer.Encrypt(5, "hello", &encrypted.length, &encrypted.data, nullptr), 0);

    CPassphraseCipher other("two");
    Output out;
    EXPECT_EQ(other.Decrypt(encrypted.length, encrypted.data, &out.capacity, &out.length, &out.data), -5);
    EXPECT_EQ(out.data, nullptr);

    // The passphrase is the right one here, so -5 comes from the missing marker; a wrong
    // passphrase gives the same code.
    std::string unmarked = EncryptWithoutMarker("one", std::string(100, 'x'));
    EXPECT_EQ(writer.Decrypt(static_cast<int32_t>(unmarked.size()), unmarked.data(), &out.capacity,
                             &out.length, &out.data),
              -5);

    std::string damaged = encrypted.Text();
    // One flipped bit near the end gives -4, distinct from the -5 above. As out is reused, the
    // null check afterwards also covers the unmarked stream.
    damaged[damaged.size() - 3] ^= 0x40;
    EXPECT_EQ(writer.Decrypt(static_cast<int32_t>(damaged.size()), damaged.data(), &out.capacity,
                             &out.length, &out.data),
              -4);
    EXPECT_EQ(out.data, nullptr);

    CPassphraseCipher none(nullptr);
    EXPECT_EQ(none.keyA.data, nullptr);
    EXPECT_EQ(none.Decrypt(encrypted.length, encrypted.data, &out.capacity, &out.length, &out.data), -5);
}

TEST(PassphraseCipher, StrFormsRoundTrip)
{
    CPassphraseCipher cipher("pass");
    CStr plain("a short text");
    CStr encrypted, decrypted, fromHex;
    ASSERT_EQ(cipher.EncryptToStr(&plain, &encrypted), 0);
    ASSERT_GT(encrypted.length, 85);
    // The last argument tells the form of the input: 0 for the raw bytes, 1 for hex text.
    ASSERT_EQ(cipher.DecryptToStr(&encrypted, &decrypted, 0), 0);
    EXPECT_EQ(std::string(decrypted.data, decrypted.length), "a short text");

    std::string hex = ToHex(std::string(encrypted.data, encrypted.length));
    CStr hexText(static_cast<int32_t>(hex.size()), hex.data());
    ASSERT_EQ(cipher.DecryptToStr(&hexText, &fromHex, 1), 0);
    EXPECT_EQ(std::string(fromHex.data, fromHex.length), "a short text");
}

TEST(MD5HexDigest, MatchesTheReferenceVectors)
{
    // The 80-digit text is longer than one 64-byte MD5 block, so the digest has to carry its state
    // from one block to the next.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        ASSERT_EQ(MD5HexDigest(static_cast<int32_t>(std::string(c.text).size()), c.text, &out), 0);
        EXPECT_STREQ(out, c.digest) << c.text;
        // The digest string belongs to the caller and is released with free, not delete.
        std::free(out);
    }
}

} // namespace
