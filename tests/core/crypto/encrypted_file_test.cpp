/*
 * Checks files that hold a 17-character header followed by enciphered content. The header ends in
 * the cipher's two-digit kind, which ProbeEncryptedFile reads back without needing a cipher. Write
 * creates or appends depending on the mode and Read returns a new CStr that the caller must
 * delete. The tests compare raw bytes on disk as well as the text read back.
 */
#include "foundation/text/binstr.h"
#include "tests/support/temp_folder.h"
#include "core/crypto/encrypted_file.h"
#include "core/crypto/passphrase_cipher.h"
#include "core/crypto/rsa_cipher.h"
#include "core/crypto/xor_cipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A null result becomes a visible word, so a failed read shows up as a mismatch and not as a
// crash.
std::string Text(const CStr* text)
{
    return text ? std::string(text->data, text->length) : std::string("<null>");
}

TEST(EncryptedFile, ScrambledFileIsWrittenAppendedAndReadBack)
{
    TempFolder folder;
    std::string path = folder.Path("data.dat");
    // The file object takes over the cipher made with new and holds it in a smart pointer.
    CEncryptedFile file(path.c_str(), new CXorCipher);
    CStr first("abc");
    // The result counts the header too: 17 + 3 = 20.
    EXPECT_EQ(file.Write(&first, "wb"), 20);
    EXPECT_EQ(folder.Read("data.dat"), "ENCRYPTED.V001.03\xC4\xC7\xC6");
    EXPECT_EQ(ProbeEncryptedFile(path.c_str()), 3);

    CStr second("de");
    file.Write(&second, "ab");
    // Appending adds the two bytes without a second header: 20 + 2 = 22. The parts can be read as
    // one stream because the XOR treats each byte on its own.
    EXPECT_EQ(folder.Read("data.dat").size(), 22u);
    std::unique_ptr<CStr> back(file.Read());
    EXPECT_EQ(Text(back.get()), "abcde");

    // Writing anew replaces the content, header included.
    EXPECT_EQ(file.Write(&second, "wb"), 19);
    back.reset(file.Read());
    EXPECT_EQ(Text(back.get()), "de");
}

TEST(EncryptedFile, AppendingToAMissingFileWritesTheHeader)
{
    TempFolder folder;
    std::string path = folder.Path("new.dat");
    CEncryptedFile file(path.c_str(), new CXorCipher);
    CStr text("xyz");
    EXPECT_EQ(file.Write(&text, "ab"), 20);
    std::unique_ptr<CStr> back(file.Read());
    EXPECT_EQ(Text(back.get()), "xyz");
}

TEST(EncryptedFile, PlainShortAndMissingFiles)
{
    TempFolder folder;
    std::string plain = folder.Write("plain.txt", "just text");
    // This is 16 characters, one short of a full header. It probes as -1, whereas a plain or
    // missing file gives 0.
    std::string shortFile = folder.Write("short.dat", "ENCRYPTED.V001.0");
    std::string missing = folder.Path("missing.dat");

    CEncryptedFile scrambled(plain.c_str(), new CXorCipher);
    EXPECT_EQ(scrambled.Read(), nullptr);
    CEncryptedFile unciphered(plain.c_str(), new CXorCipher);
    // Without a cipher, Read returns plain content as it stands, while the object above that has
    // one returns null for the same file.
    unciphered.cipher.reset();
    std::unique_ptr<CStr> content(unciphered.Read());
    EXPECT_EQ(Text(content.get()), "just text");
    CStr text("x");
    EXPECT_EQ(unciphered.Write(&text, "wb"), 0);

    CEncryptedFile cut(shortFile.c_str(), new CXorCipher);
    EXPECT_EQ(cut.Read(), nullptr);
    CEncryptedFile absent(missing.c_str(), new CXorCipher);
    EXPECT_EQ(absent.Read(), nullptr);

    EXPECT_EQ(ProbeEncryptedFile(plain.c_str()), 0);
    EXPECT_EQ(ProbeEncryptedFile(missing.c_str()), 0);
    EXPECT_EQ(ProbeEncryptedFile(shortFile.c_str()), -1);
}

TEST(EncryptedFile, OtherKindsCarryTheirHeader)
{
    TempFolder folder;
    std::string passPath = folder.Path("pass.dat");
    CEncryptedFile passFile(passPath.c_str(), new CPassphraseCipher("phrase"));
    CStr text("some content");
    EXPECT_GT(passFile.Write(&text, "wb"), 17);
    EXPECT_EQ(folder.Read("pass.dat").substr(0, 17), "ENCRYPTED.V001.04");
    // The probe gives -1 for kind 4 although the file is well formed and reads back below.
    EXPECT_EQ(ProbeEncryptedFile(passPath.c_str()), -1);
    std::unique_ptr<CStr> back(passFile.Read());
    EXPECT_EQ(Text(back.get()), "some content");

    std::string keyFile = folder.Path("keys/rsa_key.der");
    std::string rsaPath = folder.Path("rsa.dat");
    CEncryptedFile rsaFile(rsaPath.c_str(), new CRSACipher(keyFile.c_str()));
    // The 12 bytes fit in one RSA block: a 17-character header, an 8-character prefix, then 256
    // hex digits and a newline, 282 in all.
    EXPECT_EQ(rsaFile.Write(&text, "wb"), 17 + 8 + 257);
    EXPECT_EQ(ProbeEncryptedFile(rsaPath.c_str()), 2);
    back.reset(rsaFile.Read());
    EXPECT_EQ(Text(back.get()), "some content");
}

} // namespace
