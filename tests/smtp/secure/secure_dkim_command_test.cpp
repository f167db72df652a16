// SECUREDKIM through the Secure component: the answer's golden texts for the
// record flags, the key files it leaves, their reuse, and the requests it
// refuses.
#include "core/service/admin_result.h"
#include "tests/smtp/secure_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr char kDKIMEnabled[] = "[Secure]\nDKIMEnable=1\n";

// The lines of a PEM file between its marker lines.
std::string PEMLines(const std::string& pem)
{
    std::istringstream lines(pem);
    std::string body;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0)
            body += line + "\n";
    return body;
}

std::string GoldenKeyAnswer(const std::string& recordName, const std::string& keyLines, const std::string& record)
{
    return "<selector><pubkey>" + keyLines + "</pubkey>\r\n<dnsentry><domainkey domain=\"" + recordName + "\">" +
           record + "</domainkey>\r\n</dnsentry>\r\n</selector>\r\n";
}

mode_t FileModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct RecordCase {
    const char* query;  // after domain and selector
    const char* beforeKey;
    const char* afterKey;
};

TEST_F(SecureComponentTest, AnswersCarryTheKeyAndTheRecordOfTheAskedFlags)
{
    Configure(kDKIMEnabled);
    const std::vector<RecordCase> cases = {
        {"", "v=DKIM1; ", "; t=y"},
        {"&sub=false&testing=true", "v=DKIM1; ", "; t=s:y"},
        {"&sub=0&testing=0", "v=DKIM1; ", "; t=s"},
        {"&sub=1&testing=no", "v=DKIM1; ", "; "},
        {"&sub=on&testing=yes", "v=DKIM1; ", "; t=y"},
        {"&testing=off", "v=DKIM1; ", "; "},
        {"&sub=off", "v=DKIM1; ", "; t=s:y"},
        {"&service=email", "v=DKIM1; ", "; s=email; t=y"},
        {"&service=All", "v=DKIM1; ", "; t=y"},
        {"&service=All%20services", "v=DKIM1; ", "; t=y"},
        {"&service=all", "v=DKIM1; ", "; s=email; t=y"},
        {"&service=", "v=DKIM1; ", "; s=email; t=y"},
        {"&service=email&sub=no&testing=no", "v=DKIM1; ", "; s=email; t=s"},
        {"&hash=sha256&notes=Kept%20by%20ops&gran=*", "v=DKIM1; g=*; h=sha256; n=Kept by ops; ", "; t=y"},
        {"&hash=&notes=&gran=", "v=DKIM1; ", "; t=y"},
    };
    std::string keyLines;
    std::string key;
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.query);
        const AdminVerbAnswer answer = Ask(std::string("domain=example.test&selector=s1") + c.query);
        EXPECT_EQ(kAdminSuccess, answer.code);
        EXPECT_TRUE(handedToSource) << "the handler answered before the key was had";
        if (key.empty()) {
            const std::string publicFile = KeyFile("example.test", "s1", ".pub.pem");
            keyLines = PEMLines(TempFolder::ReadPath(publicFile));
            key = KeyBase64(publicFile);
            ASSERT_EQ(392u, key.size()) << key;  // a 2048-bit key's SubjectPublicKeyInfo
        }
        EXPECT_EQ(GoldenKeyAnswer("s1._domainkey.example.test", keyLines,
                               std::string(c.beforeKey) + "p=" + key + c.afterKey),
                  answer.reply);
    }
}

TEST_F(SecureComponentTest, MarkupInTheAskedTextsIsWrittenAsEntities)
{
    Configure(kDKIMEnabled);
    const AdminVerbAnswer answer = Ask("domain=a%26b%22c&selector=s%3Ct&notes=x%3Cy%3Ez%26w%22q%27&sub=0");
    ASSERT_EQ(kAdminSuccess, answer.code);
    const std::string publicFile = KeyFile("a&b\"c", "s<t", ".pub.pem");
    EXPECT_EQ(GoldenKeyAnswer("s&lt;t._domainkey.a&amp;b'c", PEMLines(TempFolder::ReadPath(publicFile)),
                           "v=DKIM1; n=x&lt;y&gt;z&amp;w&quot;q&apos;; p=" + KeyBase64(publicFile) + "; t=s:y"),
              answer.reply);
}

TEST_F(SecureComponentTest, KeyFilesAre2048BitRSAKeysOnlyTheServiceReads)
{
    Configure(kDKIMEnabled);
    ASSERT_EQ(kAdminSuccess, Ask("domain=example.test&selector=s1").code);
    const std::string privateFile = KeyFile("example.test", "s1", ".priv.pem");
    const std::string publicFile = KeyFile("example.test", "s1", ".pub.pem");
    EXPECT_EQ(0700u, FileModeOf(folder.Path("data/certs/dkim")));
    EXPECT_EQ(0700u, FileModeOf(folder.Path("data/certs/dkim/example.test")));
    EXPECT_EQ(0600u, FileModeOf(privateFile));
    EXPECT_EQ(0600u, FileModeOf(publicFile));

    const std::string privatePem = TempFolder::ReadPath(privateFile);
    EXPECT_EQ(0u, privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0)) << privatePem.substr(0, 80);
    EXPECT_EQ(std::string::npos, privatePem.find("ENCRYPTED")) << "no passphrase is configured";
    const ToolResult text = RunTool({"openssl", "rsa", "-in", privateFile, "-noout", "-text"});
    EXPECT_EQ(0, text.exitCode) << text.output;
    EXPECT_NE(std::string::npos, text.output.find("Private-Key: (2048 bit")) << text.output.substr(0, 200);
    EXPECT_NE(std::string::npos, text.output.find("publicExponent: 65537 (0x10001)"));
    const ToolResult derived = RunTool({"openssl", "pkey", "-in", privateFile, "-pubout"});
    EXPECT_EQ(derived.output, TempFolder::ReadPath(publicFile)) << "the public key is the private key's";
}

TEST_F(SecureComponentTest, APassphraseEncryptsThePrivateKeyUnderIt)
{
    Configure("[Secure]\nDKIMEnable=1\nDKIMPassphrase=Key-Pass-7\n");
    ASSERT_EQ(kAdminSuccess, Ask("domain=example.test&selector=s1").code);
    const std::string privateFile = KeyFile("example.test", "s1", ".priv.pem");
    const std::string privatePem = TempFolder::ReadPath(privateFile);
    EXPECT_NE(std::string::npos, privatePem.find("Proc-Type: 4,ENCRYPTED")) << privatePem.substr(0, 120);
    EXPECT_NE(std::string::npos, privatePem.find("DEK-Info: AES-256-CBC,"));
    const ToolResult right =
        RunTool({"openssl", "pkey", "-in", privateFile, "-passin", "pass:Key-Pass-7", "-pubout"});
    EXPECT_EQ(right.output, TempFolder::ReadPath(KeyFile("example.test", "s1", ".pub.pem")));
    EXPECT_NE(0, RunTool({"openssl", "pkey", "-in", privateFile, "-passin", "pass:Key-Pass-8", "-noout"}).exitCode);
}

TEST_F(SecureComponentTest, AKeyIsMadeOnceAndAgainOnlyWhenItsPublicFileIsGone)
{
    Configure(kDKIMEnabled);
    const AdminVerbAnswer first = Ask("domain=example.test&selector=s1");
    const std::string privateFile = KeyFile("example.test", "s1", ".priv.pem");
    const std::string firstPrivate = TempFolder::ReadPath(privateFile);
    const AdminVerbAnswer again = Ask("domain=example.test&selector=s1");
    EXPECT_EQ(first.reply, again.reply);
    EXPECT_EQ(firstPrivate, TempFolder::ReadPath(privateFile));

    const AdminVerbAnswer otherSelector = Ask("domain=example.test&selector=s2");
    EXPECT_NE(first.reply, otherSelector.reply);

    std::filesystem::remove(KeyFile("example.test", "s1", ".pub.pem"));
    const AdminVerbAnswer remade = Ask("domain=example.test&selector=s1");
    ASSERT_EQ(kAdminSuccess, remade.code);
    EXPECT_NE(first.reply, remade.reply);
    EXPECT_NE(std::string::npos, remade.reply.find("<pubkey>MII"));
    EXPECT_NE(firstPrivate, TempFolder::ReadPath(privateFile));
    EXPECT_EQ(otherSelector.reply, Ask("domain=example.test&selector=s2").reply);
}

TEST_F(SecureComponentTest, CommandsAtOnceForANewKeyAllAnswerTheOneKeyMade)
{
    Configure(kDKIMEnabled);
    std::vector<std::unique_ptr<CSendSource>> sources;
    for (int i = 0; i < 4; ++i) {
        AdminVerbAnswer started;
        sources.push_back(Begin("domain=example.test&selector=s1", started));
        ASSERT_EQ(kAdminSuccess, started.code);
        ASSERT_NE(nullptr, sources.back());
    }
    std::vector<std::string> bodies;
    for (auto& source : sources)
        bodies.push_back(Finish(*source));
    const std::string publicFile = KeyFile("example.test", "s1", ".pub.pem");
    EXPECT_NE(std::string::npos, bodies[0].find(KeyBase64(publicFile))) << bodies[0];
    for (const std::string& body : bodies)
        EXPECT_EQ(bodies[0], body);
    const ToolResult derived =
        RunTool({"openssl", "pkey", "-in", KeyFile("example.test", "s1", ".priv.pem"), "-pubout"});
    EXPECT_EQ(derived.output, TempFolder::ReadPath(publicFile)) << "the key files are one pair";
}

TEST_F(SecureComponentTest, APublicKeyFileWithoutAKeyIsKeptAndAnsweredWithNothing)
{
    Configure(kDKIMEnabled);
    const std::string publicFile = folder.Write("data/certs/dkim/example.test/s1.pub.pem", "not a key\n");
    const AdminVerbAnswer answer = Ask("domain=example.test&selector=s1");
    EXPECT_EQ(kAdminSuccess, answer.code);
    EXPECT_EQ("", answer.reply);
    EXPECT_EQ("not a key\n", TempFolder::ReadPath(publicFile));
    EXPECT_FALSE(folder.Exists("data/certs/dkim/example.test/s1.priv.pem"));
}

TEST_F(SecureComponentTest, RequestsWithoutAUsableDomainAndSelectorAreRefused)
{
    Configure(kDKIMEnabled);
    const char* const queries[] = {
        "selector=s1",
        "domain=example.test",
        "domain=&selector=s1",
        "domain=example.test&selector=",
        "domain=..&selector=s1",
        "domain=.&selector=s1",
        "domain=example.test&selector=..",
        "domain=a%2Fb&selector=s1",
        "domain=example.test&selector=..%2F..%2F..%2Fescaped",
        "domain=a%5Cb&selector=s1",
        "domain=c%3Ad&selector=s1",
        "domain=example.test&selector=x%0Ay",
        "domain=%2Ftmp&selector=s1",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const AdminVerbAnswer answer = Ask(query);
        EXPECT_EQ(kAdminBadParameter, answer.code);
        EXPECT_FALSE(answer.reply.empty()) << "a refusal says why";
    }
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
        made.push_back(entry.path().string().substr(folder.Path().size()));
    std::sort(made.begin(), made.end());
    const std::vector<std::string> want = {"data", "data/certs", "data/certs/dkim", "data/certs/in",
                                           "data/certs/trusted"};
    EXPECT_EQ(want, made);
}

TEST_F(SecureComponentTest, WhileDKIMIsOffTheCommandIsLeftToOthers)
{
    Configure("[Secure]\n");
    EXPECT_EQ(nullptr, secure->GetKeyManager());
    EXPECT_EQ(kAdminNotHandled, Ask("domain=example.test&selector=s1").code);
    EXPECT_FALSE(folder.Exists("data/certs/dkim"));

    Configure(kDKIMEnabled);
    ASSERT_NE(nullptr, secure->GetKeyManager());
    EXPECT_TRUE(folder.Exists("data/certs/dkim"));
    EXPECT_EQ(kAdminSuccess, Ask("domain=example.test&selector=s1").code);

    Configure("[Secure]\nDKIMEnable=0\n");
    EXPECT_EQ(nullptr, secure->GetKeyManager());
    EXPECT_EQ(kAdminNotHandled, Ask("domain=example.test&selector=s1").code);
    EXPECT_TRUE(folder.Exists("data/certs/dkim/example.test/s1.pub.pem")) << "key files stay on disk";
}

}  // namespace
