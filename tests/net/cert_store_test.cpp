/*
 * Tests CCertificateStore on real certificate files that each test builds in its own temporary
 * folder. The listing tests call Open first and then ask for counts, names and pairs by the file
 * name without its extension. The last test runs the other way: it takes a pair out of one store,
 * adds it to a second, inspects the files on disk and opens that second store to find the pair
 * again. Certificates and keys that the store hands out are freed by the test.
 */
#include "cert_fixture.h"
#include "net/cert_store.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

std::string CommonName(X509* certificate)
{
    // The buffer starts as an empty string because OpenSSL leaves it untouched when the subject
    // has no common name; the function then returns empty text instead of reading uninitialised
    // bytes.
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
    return text;
}

class CertificateStore : public testing::Test {
protected:
    TempFolder folder;
    std::string Store() const { return folder.Path("certs/"); }
};

TEST_F(CertificateStore, AMissingFolderIsNoStore)
{
    CCertificateStore store(folder.Path("absent").c_str());
    // A missing folder gives -6, the same code Find returns below for a name it does not know.
    EXPECT_EQ(store.Open(), -6);
    X509* certificate = nullptr;
    EXPECT_EQ(store.Find("anything", &certificate, nullptr), -6);
    EXPECT_EQ(certificate, nullptr);
}

TEST_F(CertificateStore, ListsCertificateFilesByFriendlyName)
{
    MakeCertificatePair(folder, "certs/Mail.Example.pem", "certs/Mail.Example.key", "mail.example");
    MakeCertificatePair(folder, "certs/web.crt", "other/web.key", "web");
    // Re-encodes web's certificate as DER under another file name. The entry must be listed as
    // signing while its common name stays web, which proves that names come from files and not
    // from subjects.
    ToolResult der = RunTool({"openssl", "x509", "-in", folder.Path("certs/web.crt"), "-outform",
                              "DER", "-out", folder.Path("certs/signing.cer")});
    ASSERT_EQ(der.exitCode, 0) << der.output;
    // This file and the next two entries must stay out of the list: a wrong extension, nothing
    // before the extension, and a directory with a matching name. Three certificates remain.
    folder.Write("certs/notes.txt", "not a certificate");
    folder.Write("certs/.pem", "no name");
    std::filesystem::create_directories(folder.Path("certs/dkim.pem"));  // a folder, not a file

    CCertificateStore store(Store().c_str());
    ASSERT_EQ(store.Open(), 0);
    ASSERT_EQ(store.Count(), 3);
    EXPECT_STREQ(store.GetName(0), "Mail.Example");
    EXPECT_STREQ(store.GetName(1), "signing");
    EXPECT_STREQ(store.GetName(2), "web");
    // Index 3 is one past the last entry and yields null.
    EXPECT_EQ(store.GetName(3), nullptr);
    X509* signing = store.LoadCertificate(1);  // DER
    ASSERT_NE(signing, nullptr);
    EXPECT_EQ(CommonName(signing), "web");
    X509_free(signing);
}

TEST_F(CertificateStore, FindIgnoresCaseAndPairsTheKeyThatFits)
{
    MakeCertificatePair(folder, "certs/Mail.Example.pem", "certs/Mail.Example.key", "mail.example");
    // A certificate with its key in the same file.
    MakeCertificatePair(folder, "tmp/both.pem", "tmp/both.key", "both");
    // No both.key is put into certs, so the key can come from nowhere but the certificate's own
    // file.
    folder.Write("certs/both.pem", folder.Read("tmp/both.pem") + folder.Read("tmp/both.key"));
    // A certificate whose key file belongs to another certificate.
    MakeCertificatePair(folder, "certs/stray.pem", "tmp/stray.key", "stray");
    // The key has the matching file name but not the matching public key. Find must still succeed
    // for stray and report the key as null.
    folder.Write("certs/stray.key", folder.Read("tmp/both.key"));

    CCertificateStore store(Store().c_str());
    ASSERT_EQ(store.Open(), 0);

    struct Case {
        const char* name;
        const char* commonName;
        bool withKey;
    } cases[] = {
        {"mail.example", "mail.example", true},
        {"MAIL.EXAMPLE", "mail.example", true},
        {"Both", "both", true},
        {"stray", "stray", false},
    };
    for (const Case& c : cases) {
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        ASSERT_EQ(store.Find(c.name, &certificate, &key), 0) << c.name;
        EXPECT_EQ(CommonName(certificate), c.commonName);
        EXPECT_EQ(key != nullptr, c.withKey) << c.name;
        X509_free(certificate);
        // EVP_PKEY_free accepts null, so the stray case needs no branch of its own.
        EVP_PKEY_free(key);
    }
    // A prefix of mail.example is no match, and a null name is answered with the same code.
    X509* certificate = nullptr;
    EXPECT_EQ(store.Find("mail", &certificate, nullptr), -6);
    EXPECT_EQ(store.Find(nullptr, &certificate, nullptr), -6);
}

TEST_F(CertificateStore, AddWritesFilesOnlyTheServiceUserReads)
{
    MakeCertificatePair(folder, "tmp/a.pem", "tmp/a.key", "added.example");
    CCertificateStore source(folder.Path("tmp").c_str());
    ASSERT_EQ(source.Open(), 0);
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(source.Find("a", &certificate, &key), 0);
    ASSERT_NE(key, nullptr);

    CCertificateStore store((Store() + "new").c_str());  // made on demand
    // Rejected names include a leading dot, both kinds of path separator and a line break, so a
    // name cannot lead outside the folder or become a hidden file.
    for (const char* bad : {"", ".hidden", "../escape", "a/b", "a\\b", "line\nbreak"})
        EXPECT_EQ(store.Add(bad, certificate, key), -1) << bad;
    ASSERT_EQ(store.Add("added.example", certificate, key), 0);
    ASSERT_EQ(store.Add("added.example", certificate, key), 0);  // replaces

    struct stat info;
    ASSERT_EQ(stat((Store() + "new/added.example.key").c_str(), &info), 0);
    // The key file must have exactly owner read and write. The folder check below is looser: it
    // demands that group and others have no access and leaves the owner bits open.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((Store() + "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    ToolResult shown = RunTool({"openssl", "x509", "-noout", "-subject", "-in",
                                Store() + "new/added.example.pem"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find("CN = added.example"), std::string::npos) << shown.output;

    // Add was called twice before this first Open, yet a single entry is expected because the
    // second call replaced the files of the first.
    ASSERT_EQ(store.Open(), 0);
    EXPECT_EQ(store.Count(), 1);
    X509* again = nullptr;
    EVP_PKEY* againKey = nullptr;
    ASSERT_EQ(store.Find("Added.Example", &again, &againKey), 0);
    EXPECT_NE(againKey, nullptr);
    EXPECT_EQ(X509_cmp(again, certificate), 0);
    X509_free(again);
    EVP_PKEY_free(againKey);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

}  // namespace
