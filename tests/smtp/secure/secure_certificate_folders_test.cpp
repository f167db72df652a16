// The certificate folders: made when missing, and every certificate of
// every "*.pem" file in them loaded into the folder's own store.
#include "smtp/secure/certificate_folders.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/stat.h>

namespace {

// A self-signed EC certificate for name at path.
void MakeSelfSignedCertificate(const TempFolder& folder, const std::string& path, const std::string& name)
{
    const ToolResult made =
        RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                 "2", "-subj", "/CN=" + name, "-keyout", folder.Path(name + ".key"), "-out", folder.Path(path)});
    ASSERT_EQ(0, made.exitCode) << made.output;
}

// Whether the certificate in file verifies against store.
bool VerifiesAgainst(X509_STORE* store, const std::string& file)
{
    BIO* in = BIO_new_file(file.c_str(), "r");
    X509* certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool verified = certificate && context && X509_STORE_CTX_init(context, store, certificate, nullptr) == 1 &&
                    X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_free(certificate);
    return verified;
}

TEST(CertificateFolders, MissingFoldersAreMadeEmpty)
{
    TempFolder folder;
    CCertificateFolders folders(folder.Path());
    for (auto which : {CCertificateFolders::kIn, CCertificateFolders::kTrusted}) {
        struct stat info {};
        ASSERT_EQ(0, stat(folders.Path(which).c_str(), &info)) << folders.Path(which);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(0700u, info.st_mode & 07777);
        EXPECT_NE(nullptr, folders.Store(which));
        EXPECT_EQ(0, folders.CertificateCount(which));
    }
    EXPECT_EQ(folder.Path("data/certs/in"), folders.Path(CCertificateFolders::kIn));
    EXPECT_EQ(folder.Path("data/certs/trusted"), folders.Path(CCertificateFolders::kTrusted));
}

TEST(CertificateFolders, EveryCertificateOfThePEMFilesIsLoadedAndOthersSkipped)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("data/certs/in"));
    std::filesystem::create_directories(folder.Path("data/certs/trusted"));
    MakeSelfSignedCertificate(folder, "data/certs/in/a.pem", "a.example");
    MakeSelfSignedCertificate(folder, "b.pem", "b.example");
    MakeSelfSignedCertificate(folder, "c.pem", "c.example");
    folder.Write("data/certs/in/chain.pem", folder.Read("b.pem") + folder.Read("c.pem"));
    folder.Write("data/certs/in/broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    folder.Write("data/certs/in/empty.pem", "");
    MakeSelfSignedCertificate(folder, "data/certs/in/other.crt", "other.example");
    MakeSelfSignedCertificate(folder, "data/certs/trusted/root.pem", "root.example");

    CCertificateFolders folders(folder.Path());
    EXPECT_EQ(3, folders.CertificateCount(CCertificateFolders::kIn));
    EXPECT_EQ(1, folders.CertificateCount(CCertificateFolders::kTrusted));
    EXPECT_TRUE(VerifiesAgainst(folders.Store(CCertificateFolders::kTrusted), folder.Path("data/certs/trusted/root.pem")));
    EXPECT_FALSE(VerifiesAgainst(folders.Store(CCertificateFolders::kIn), folder.Path("data/certs/trusted/root.pem")));
    EXPECT_TRUE(VerifiesAgainst(folders.Store(CCertificateFolders::kIn), folder.Path("c.pem")));
    EXPECT_FALSE(VerifiesAgainst(folders.Store(CCertificateFolders::kIn), folder.Path("data/certs/in/other.crt")));
}

}  // namespace
