/*
 * Checks an RSA cipher whose output is text: a fixed 8-character prefix, then one line of 256 hex
 * digits for each 64 bytes of input or part of them. The key pair lives in a file that is created
 * when a cipher first needs it and shared by later ciphers given the same path. Damaged texts,
 * missing keys and use from two threads are covered. A second fixture runs the openssl program
 * against the same keys, so the padding is checked by an independent implementation and not just
 * by a round trip.
 */
#include "platform/thread.h"
#include "tests/support/temp_folder.h"
#include "core/crypto/rsa_cipher.h"
#include "tests/core/cipher_output.h"
#include "core/crypto/rsa_key_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Output = CipherOutput;

// The folder and key path are static, so the tests of a suite share one key pair and do not
// generate their own. The derived fixture forms a suite of its own, for which googletest runs the
// set-up and tear-down again with a fresh folder.
class RSACipherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        keyFile = folder->Path("keys/rsa_key.der");
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    static std::string Encrypt(CRSACipher& cipher, const std::string& plain)
    {
        Output out;
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // string; a failure is recorded and the test goes on.
        EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &out.length,
                                 &out.data, nullptr),
                  0);
        return out.Text();
    }
    static int32_t Decrypt(CRSACipher& cipher, const std::string& text, std::string* plain)
    {
        Output out;
        int32_t result = cipher.Decrypt(static_cast<int32_t>(text.size()), text.data(),
                                        &out.capacity, &out.length, &out.data);
        *plain = out.data ? out.Text() : "<none>";
        return result;
    }

    static TempFolder* folder;
    static std::string keyFile;
};

TempFolder* RSACipherTest::folder = nullptr;
std::string RSACipherTest::keyFile;

TEST_F(RSACipherTest, KeyPairIsMadeOnceAndKeptPrivate)
{
    CRSACipher first(keyFile.c_str());
    ASSERT_NE(first.keyA.data, nullptr);
    ASSERT_NE(first.keyB.data, nullptr);
    EXPECT_EQ(first.keyB.length, 160);
    struct stat info;
    ASSERT_EQ(stat(keyFile.c_str(), &info), 0);
    // The file holds the private key, so its mode must give the owner read and write and nobody
    // else anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CRSACipher second(keyFile.c_str());
    // The second cipher reads the existing file; equal bytes prove that no new pair replaced the
    // first one.
    ASSERT_EQ(second.keyA.length, first.keyA.length);
    EXPECT_EQ(std::string(second.keyA.data, second.keyA.length), std::string(first.keyA.data, first.keyA.length));
    EXPECT_EQ(EnsureRSAKeyFile(keyFile.c_str()), 0);

    std::string garbage = folder->Write("bad.der", "not a key");
    CRSACipher broken(garbage.c_str());
    EXPECT_EQ(broken.keyA.data, nullptr);
    Output out;
    EXPECT_EQ(broken.Encrypt(3, "abc", &out.length, &out.data, nullptr), -3);
    // The text has the right prefix, so -2 stems from the key that could not be loaded, not from
    // the -1 check on the prefix.
    EXPECT_EQ(broken.Decrypt(8, "499602D2", &out.capacity, &out.length, &out.data), -2);
}

TEST_F(RSACipherTest, ConfiguredKeyFileServesTheDefaultConstructor)
{
    // The configured path is process-wide state. It has to be set before the default constructor
    // runs, and it is cleared at once so that later tests do not inherit it.
    SetRSAKeyFile(keyFile.c_str());
    CRSACipher configured;
    CRSACipher named(keyFile.c_str());
    SetRSAKeyFile(nullptr);
    EXPECT_EQ(configured.GetKind(), 2);
    ASSERT_EQ(configured.keyB.length, named.keyB.length);
    EXPECT_EQ(std::string(configured.keyB.data, configured.keyB.length),
              std::string(named.keyB.data, named.keyB.length));
}

TEST_F(RSACipherTest, StringFormHasOneHexLinePer64Bytes)
{
    CRSACipher cipher(keyFile.c_str());
    // The sizes sit around the block limit of 64 bytes. They need 1, 1, 2 and 4 blocks, which
    // gives texts of 265, 265, 522 and 1036 characters.
    for (size_t size : {1u, 64u, 65u, 200u}) {
        std::string plain(size, 'p');
        for (size_t i = 0; i < size; i++)
            plain[i] = static_cast<char>(i * 7);
        std::string text = Encrypt(cipher, plain);
        size_t blocks = (size + 63) / 64;
        ASSERT_EQ(text.size(), 8 + blocks * 257) << size;
        EXPECT_EQ(text.substr(0, 8), "499602D2");
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF\n", 8), std::string::npos);
        std::string back;
        EXPECT_EQ(Decrypt(cipher, text, &back), 0);
        EXPECT_EQ(back, plain);
    }
    std::string once = Encrypt(cipher, "password");
    std::string twice = Encrypt(cipher, "password");
    // OAEP padding mixes in random bytes, so equal passwords give different texts that both
    // decrypt.
    EXPECT_NE(once, twice);
    std::string back;
    EXPECT_EQ(Decrypt(cipher, twice, &back), 0);
    EXPECT_EQ(back, "password");
}

TEST_F(RSACipherTest, BadTextsGiveNoOutput)
{
    CRSACipher cipher(keyFile.c_str());
    std::string back;
    EXPECT_EQ(Decrypt(cipher, "plain password", &back), -1);
    EXPECT_EQ(back, "<none>");

    std::string text = Encrypt(cipher, std::string(100, 'x'));
    std::string damaged = text;
    // The 100 bytes fill two lines, and this index lies in the second. The first block is still
    // good, yet no partial output may appear. Choosing between A and B guarantees that the digit
    // really changes.
    damaged[8 + 257 + 10] = damaged[8 + 257 + 10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Decrypt(cipher, damaged, &back), -4);
    EXPECT_EQ(back, "<none>");

    // This cuts the final newline and two hex digits, leaving the last block one byte short.
    std::string truncated = text.substr(0, text.size() - 3);
    EXPECT_EQ(Decrypt(cipher, truncated, &back), -4);
    EXPECT_EQ(back, "<none>");

    std::string notHex = text;
    notHex[20] = 'Z';
    EXPECT_EQ(Decrypt(cipher, notHex, &back), -4);

    Output out;
    EXPECT_EQ(cipher.Encrypt(0, "x", &out.length, &out.data, nullptr), -1);
    EXPECT_EQ(cipher.Encrypt(1, nullptr, &out.length, &out.data, nullptr), -1);
}

TEST_F(RSACipherTest, TwoThreadsDecryptAtOnce)
{
    CRSACipher writer(keyFile.c_str());
    std::string text = Encrypt(writer, "shared secret");
    int failures[2] = {0, 0};
    auto work = [&](int slot) {
        // Each thread builds its own cipher from the shared key file and counts in its own slot,
        // so the counters need no lock. They are read after both joins.
        CRSACipher cipher(keyFile.c_str());
        for (int i = 0; i < 20; i++) {
            std::string back;
            if (Decrypt(cipher, text, &back) != 0 || back != "shared secret")
                failures[slot]++;
        }
    };
    CThread a("A"), b("B");
    a.StartBody([&](std::stop_token) { work(0); });
    b.StartBody([&](std::stop_token) { work(1); });
    a.Join();
    b.Join();
    EXPECT_EQ(failures[0] + failures[1], 0);
}

// openssl pkeyutl with RSA-OAEP over SHA-1 must read what the cipher writes
// and write what it reads.
class OpenSSLInterop : public RSACipherTest {
protected:
    static std::string Command(const std::string& arguments)
    {
        // The timeout keeps a hanging openssl from blocking the test run; it ends with a nonzero
        // status, which Ok reports as failure.
        std::string command = "timeout 30 openssl pkeyutl " + arguments +
                              " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 2>&1";
        return command;
    }
    static bool Ok(const std::string& command) { return std::system(command.c_str()) == 0; }
};

std::string HexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type keeps bytes of 0x80 and above from turning into negative indexes. The high
    // half comes first: 0x4A gives "4A".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string BytesOfHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(OpenSSLInterop, BothDirections)
{
    CRSACipher cipher(keyFile.c_str());
    // keyA goes to openssl as the private key and keyB as the public key, both written as the DER
    // bytes the cipher holds.
    std::string privatePath = folder->Write("interop/private.der", std::string(cipher.keyA.data, cipher.keyA.length));
    std::string publicPath = folder->Write("interop/public.der", std::string(cipher.keyB.data, cipher.keyB.length));

    // openssl encrypts, the cipher decrypts.
    std::string plain = "from openssl: P@ssw0rd!";
    std::string plainPath = folder->Write("interop/plain", plain);
    std::string sealedPath = folder->Path("interop/sealed");
    ASSERT_TRUE(Ok(Command("-encrypt -pubin -keyform DER -inkey " + publicPath + " -in " + plainPath +
                       " -out " + sealedPath)));
    // The cipher's text form is rebuilt by hand around the raw openssl block: prefix, hex digits,
    // newline.
    std::string text = "499602D2" + HexOf(TempFolder::ReadPath(sealedPath)) + "\n";
    std::string back;
    ASSERT_EQ(Decrypt(cipher, text, &back), 0);
    EXPECT_EQ(back, plain);

    // The cipher encrypts, openssl decrypts each block.
    std::string longPlain(100, 'q');
    // Position 70 falls in the second block, so swapped or repeated blocks would not rebuild the
    // text.
    longPlain[70] = 'Z';
    std::string ours = Encrypt(cipher, longPlain);
    std::string joined;
    // Skips the 8-character prefix. Each pass then takes the digits up to the newline and moves
    // one past it; the blocks carry 64 and 36 bytes.
    size_t at = 8;
    for (int block = 0; block < 2; block++) {
        size_t end = ours.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string blockPath = folder->Write("interop/block", BytesOfHex(ours.substr(at, end - at)));
        std::string openedPath = folder->Path("interop/opened");
        ASSERT_TRUE(Ok(Command("-decrypt -keyform DER -inkey " + privatePath + " -in " + blockPath +
                           " -out " + openedPath)));
        joined += TempFolder::ReadPath(openedPath);
        at = end + 1;
    }
    EXPECT_EQ(joined, longPlain);
}

} // namespace
