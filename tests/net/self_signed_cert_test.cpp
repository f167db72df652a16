/*
 * Makes self-signed certificates in a temporary folder and inspects the files, mostly with the
 * openssl program, so that the checks do not rest on the code under test. A test puts host and
 * organisation names into the fixture's identity, calls the code that finds or creates a
 * certificate, then looks the result up by name under data/certs. The certificate folder and the
 * identity are settings outside the fixture: SetUp points them at its members and TearDown clears
 * them before those members are destroyed. Console output is captured around creating calls,
 * either to compare it or to keep it out of the test report.
 */
#include "cert_fixture.h"
#include "foundation/text/binstr.h"
#include "net/cert_store.h"
#include "net/cert_tools.h"
#include "net/certificate_identity.h"
#include "net/self_signed_cert.h"
#include "net/tls_credentials.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// Answers the certificate code's questions about this machine from plain strings, so that results
// do not depend on the real host name or network.
class FixedIdentity : public CCertificateIdentity {
public:
    std::string organisation;
    std::string publicHost;  // empty: not known
    std::string ownHost = "own-host.internal";
    int publicQueries = 0;

    void GetOrganisationName(CStr& out) override { Put(out, organisation); }
    int GetPublicHostOrAddress(CStr& out) override
    {
        ++publicQueries;
        // An empty publicHost is reported as a failure with out left untouched, which is what
        // sends the caller on to the own host name.
        if (publicHost.empty())
            return -4;
        Put(out, publicHost);
        return 0;
    }
    void GetOwnHostName(CStr& out) override { Put(out, ownHost); }

private:
    static void Put(CStr& out, const std::string& text)
    {
        out.Set(static_cast<int32_t>(text.size()), text.data());
    }
};

// Runs each test in a fresh working folder with its own store and identity.
class SelfSigned : public testing::Test {
protected:
    TempFolder folder;
    FixedIdentity identity;
    // Optional because the folder can be entered only in SetUp, once it exists, and has to be left
    // at a chosen moment in TearDown.
    std::optional<WorkingFolderScope> inFolder;

    void SetUp() override
    {
        inFolder.emplace(folder.Path());
        // The path is set but the folder is not created here; BadSubjectsFailWithTheirMessage
        // relies on it being absent until a certificate is really stored.
        SetCertificateFolder(folder.Path("data/certs/").c_str());
        SetCertificateIdentity(&identity);
    }
    void TearDown() override
    {
        // The identity is a member of this fixture, so the pointer must be withdrawn before the
        // fixture goes away.
        SetCertificateIdentity(nullptr);
        SetCertificateFolder(nullptr);
        inFolder.reset();
    }

    std::string Certificate(const std::string& name) const
    {
        return folder.Path("data/certs/" + name + ".pem");
    }
    // Takes the arguments by value, since the program name is inserted in front of them.
    ToolResult Openssl(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "openssl");
        return RunTool(args);
    }
    // Gives the time in nanoseconds, so that a rewrite within the same second still shows: 2 s and
    // 5 ns give 2000000005. A missing file gives -1.
    int64_t ModifiedTime(const std::string& path) const
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec
                                              : -1;
    }
};

TEST_F(SelfSigned, TheCertificateIsAServerCertificateForThePublicHost)
{
    // The comma, the ampersand and the equals sign have a meaning in a subject text. They are
    // expected to turn into spaces, with the one at the end dropped, which explains the double and
    // triple spaces in the subject below.
    identity.organisation = "Example, Inc. & Sons=";
    identity.publicHost = "mail.example.org";
    CStr name;
    std::string copyMade;
    testing::internal::CaptureStdout();
    ASSERT_EQ(FindOrCreateSelfSignedCertificate(name, &copyMade), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(name.data, "mail.example.org");
    // A server's certificate says nothing on the console and leaves the
    // working folder alone: its copy lies with the other certificates.
    EXPECT_EQ(console, "");
    EXPECT_EQ(copyMade, folder.Path("data/certs/SelfSigned.cer"));
    EXPECT_FALSE(folder.Exists("SelfSigned.cer"));

    const std::string pem = Certificate("mail.example.org");
    ToolResult text = Openssl({"x509", "-noout", "-text", "-nameopt", "RFC2253", "-in", pem});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    for (const char* expected : {
             "Signature Algorithm: sha256WithRSAEncryption",
             "Public-Key: (2048 bit)",
             "Subject: O=Example  Inc.   Sons,CN=mail.example.org",
             "Issuer: O=Example  Inc.   Sons,CN=mail.example.org",
             "CA:FALSE",
             "TLS Web Server Authentication",
             "DNS:mail.example.org",
             "Digital Signature, Key Encipherment, Data Encipherment, Key Agreement",
             "X509v3 Subject Key Identifier",
             "X509v3 Authority Key Identifier",
         })
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
    // The listing must also lack a usage: a server certificate that could sign code would be too
    // broad.
    EXPECT_EQ(text.output.find("Code Signing"), std::string::npos);

    // Good for five years from now, not for six.
    EXPECT_EQ(Openssl({"x509", "-noout", "-checkend", std::to_string(5 * 365 * 86400 - 86400), "-in", pem}).exitCode, 0);
    // With -checkend, openssl exits with 0 if the certificate is still valid after that many
    // seconds. The two bounds are 5 * 365 - 1 = 1824 days and 5 * 366 + 1 = 1831 days, which
    // leaves room for the leap days in five calendar years.
    EXPECT_NE(Openssl({"x509", "-noout", "-checkend", std::to_string(5 * 366 * 86400 + 86400), "-in", pem}).exitCode, 0);

    // Trusted as itself, it verifies for a TLS server of that name.
    ToolResult verified = Openssl({"verify", "-CAfile", pem, "-purpose", "sslserver",
                                   "-verify_hostname", "mail.example.org", pem});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    // The counterpart with a wrong name must fail, which shows that the success above really
    // depended on the host name.
    EXPECT_NE(Openssl({"verify", "-CAfile", pem, "-verify_hostname", "other.example.org", pem}).exitCode, 0);

    // The key fits, and only the service user may read it.
    const std::string key = folder.Path("data/certs/mail.example.org.key");
    struct stat info;
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions, here read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ToolResult fromKey = Openssl({"pkey", "-pubout", "-in", key});
    ToolResult fromCertificate = Openssl({"x509", "-noout", "-pubkey", "-in", pem});
    EXPECT_EQ(fromKey.exitCode, 0);
    // The public key derived from the private key file equals the one inside the certificate, so
    // the two files belong together.
    EXPECT_EQ(fromKey.output, fromCertificate.output);

    // A TLS server takes it, with its key, by that name.
    CSchannelCredentials credentials;
    uint32_t status = 0;
    EXPECT_EQ(credentials.Load("mail.example.org", &status, nullptr), 0) << std::hex << status;

    // The DER copy is the same certificate.
    ToolResult copy = Openssl({"x509", "-inform", "DER", "-in", copyMade,
                               "-noout", "-fingerprint", "-sha256"});
    ToolResult stored = Openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"});
    EXPECT_EQ(copy.exitCode, 0) << copy.output;
    // The fingerprint is a hash over the DER encoding, so a PEM file and a DER file of one
    // certificate give the same output.
    EXPECT_EQ(copy.output, stored.output);
}

TEST_F(SelfSigned, ASecondCallFindsTheFirstCertificate)
{
    identity.publicHost = "mail.example.org";
    CStr name;
    testing::internal::CaptureStdout();
    ASSERT_EQ(FindOrCreateSelfSignedCertificate(name), 0);
    testing::internal::GetCapturedStdout();
    const int64_t made = ModifiedTime(Certificate("mail.example.org"));
    // The copy is removed so that the check at the end can tell whether the second call wrote it
    // again.
    std::filesystem::remove(folder.Path("data/certs/SelfSigned.cer"));

    identity.publicHost = "MAIL.example.org";  // found ignoring case
    CStr again;
    // Starts with a text so that the empty result below proves the call cleared it. Finding a
    // certificate makes no copy, and the caller learns that from the empty path.
    std::string copyMade = "stale";
    ASSERT_EQ(FindOrCreateSelfSignedCertificate(again, &copyMade), 0);
    // The name comes back in the spelling asked for, although the file keeps the spelling of the
    // first call.
    EXPECT_STREQ(again.data, "MAIL.example.org");
    // An unchanged time shows that the stored certificate was reused and not written anew.
    EXPECT_EQ(ModifiedTime(Certificate("mail.example.org")), made);
    EXPECT_EQ(copyMade, "");
    EXPECT_FALSE(folder.Exists("data/certs/SelfSigned.cer"));
}

TEST_F(SelfSigned, TheHostFallsBackToTheOwnNameWhenThePublicOneIsUnusable)
{
    struct Case {
        const char* publicHost;
        const char* ownHost;
        const char* expected;
    } cases[] = {
        {"", "own-host.internal", "own-host.internal"},
        {"203.0.113.8", "own-host.internal", "203.0.113.8"},
        {"2001:db8::25", "own-host.internal", "2001:db8::25"},
        {"../../etc/x", "own-host.internal", "own-host.internal"},
        {"a,CN=b", "own-host.internal", "own-host.internal"},
        {"", "", "localhost"},
    };
    // The cases share one store and run in order. The first creates own-host.internal, and the two
    // with an unusable public host, a path and a text with a comma, find that same certificate
    // again. This is why six cases leave four certificates.
    for (const Case& c : cases) {
        identity.publicHost = c.publicHost;
        identity.ownHost = c.ownHost;
        CStr name;
        testing::internal::CaptureStdout();
        EXPECT_EQ(FindOrCreateSelfSignedCertificate(name), 0) << c.publicHost;
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(name.data, c.expected);
        EXPECT_TRUE(folder.Exists("data/certs/" + std::string(c.expected) + ".pem")) << c.expected;
    }
    ToolResult address = Openssl({"x509", "-noout", "-ext", "subjectAltName", "-in", Certificate("203.0.113.8")});
    EXPECT_NE(address.output.find("IP Address:203.0.113.8"), std::string::npos) << address.output;
    ToolResult six = Openssl({"x509", "-noout", "-ext", "subjectAltName", "-in", Certificate("2001:db8::25")});
    // openssl prints an IPv6 address in full, so 2001:db8::25 appears with its zero groups written
    // out and in capitals. An address must be stored as an IP entry, since a DNS entry would not
    // match it.
    EXPECT_NE(six.output.find("IP Address:2001:DB8:0:0:0:0:0:25"), std::string::npos) << six.output;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("data/certs")),
                            std::filesystem::directory_iterator()),
              9);  // four certificates with their keys and the last one's copy
}

TEST_F(SelfSigned, BadSubjectsFailWithTheirMessage)
{
    for (const char* subject : {"", "CN", "XX=unknown", "CN=,O=", "CN=ok,bad"}) {
        SelfSignedRequest request;
        request.subject = subject;
        testing::internal::CaptureStdout();
        EXPECT_EQ(CreateSelfSignedCertificate(request), -1) << subject;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the output and leaves the rest of the message open.
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("CertStrToName failed with ", 0), 0u);
    }
    // A bad subject must fail before anything is written, even before the certificate folder is
    // made.
    EXPECT_FALSE(folder.Exists("data/certs"));
    EXPECT_FALSE(folder.Exists("SelfSigned.cer"));
}

TEST_F(SelfSigned, CodePageTextsBecomeUTF8)
{
    SelfSignedRequest request;
    // The bytes are Windows-1252: E9 is e with an acute accent and 80 is the euro sign. In UTF-8
    // they become C3 A9 and E2 82 AC, both in the file name and in the subject.
    request.subject = "CN=caf\xE9.example,O=Soci\xE9t\xE9 \x80";
    // Null asks for no DER copy, which the check for SelfSigned.cer below confirms.
    request.copyFile = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(CreateSelfSignedCertificate(request), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(folder.Exists("SelfSigned.cer"));
    // Without -esc_msb switched off, openssl would print the bytes above 127 as escapes and the
    // UTF-8 text would not be found.
    ToolResult subject = Openssl({"x509", "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb",
                                  "-in", Certificate("caf\xC3\xA9.example")});
    ASSERT_EQ(subject.exitCode, 0) << subject.output;
    EXPECT_NE(subject.output.find("O=Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), std::string::npos)
        << subject.output;
}

TEST_F(SelfSigned, TheAdministrationListingMakesACertificateWhenNoneFits)
{
    identity.publicHost = "mail.example.org";
    // The store is not empty, but its one certificate is for code signing and so does not fit the
    // usage asked for. Creation therefore depends on a fitting certificate, not on an empty
    // folder.
    MakeCertificate(folder, "data/certs/signing", "signing", "extendedKeyUsage=codeSigning");
    CStr out("prefix:");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ListCertificatesOrCreateXML(1, out), 0);
    testing::internal::GetCapturedStdout();
    // The listing is appended after the text already in out, and it leaves out the signing
    // certificate.
    EXPECT_EQ(std::string(out.data, out.length),
              "prefix:<certificates>\r\n"
              "\t<certificate name=\"mail.example.org\" location=\"Local Computer\" usage=\"1\" />\r\n"
              "</certificates>\r\n");

    // Usage 0 does not filter by purpose, so the signing certificate is listed here.
    CStr all;
    EXPECT_EQ(ListCertificatesOrCreateXML(0, all), 0);
    EXPECT_NE(std::string(all.data).find("name=\"signing\""), std::string::npos);
}

TEST_F(SelfSigned, CommandLineTools)
{
    identity.organisation = "Example Org";
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCreateCertTool(), 0);
    // Unlike the server's path in the first test, this tool reports the copy it saved on the
    // console.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File called SelfSigned.cer has been saved.\n");
    ToolResult subject = Openssl({"x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in",
                                  Certificate("Test Certificate")});
    // The own host name lands in DC and not in CN; the stored file is named after the CN, space
    // included.
    EXPECT_NE(subject.output.find("DC=own-host.internal,O=Example Org,CN=Test Certificate"),
              std::string::npos)
        << subject.output;

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunRequestCertTool(), 0);
    // The whole output is compared, so the spaces before the line ends count.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The first call to CryptEncodeObject succeeded. \n"
              "The object is encoded. \n"
              "The size of the encoded certificate is set. \n"
              "The message is encoded and signed. \n"
              "\nMemory freed. Program ran without error. \n");
}

}  // namespace
