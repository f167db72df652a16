// SECUREDKIM through the real administration server on a loopback port,
// asked by curl as an administration client asks: the answer streams from
// the worker that makes the key, a refused request says why, and the
// command is not found while DKIM is off.
#include "core/crypto/rsa_key_file.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "tests/smtp/secure_fixture.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr const char kSecureAdminPassword[] = "Sec-Adm1n";

class SecureAdminServerTest : public SecureComponentTest {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "curl is not installed";
        SecureComponentTest::SetUp();
        inFolder.emplace(folder.Path());
        ASSERT_EQ(0, EnsureRSAKeyFile(kDefaultRSAKeyFile));
    }
    void TearDown() override
    {
        serving.reset();
        server.reset();
        app.reset();
        inFolder.reset();
    }

    // The application with the component (configured from lines), served.
    void Serve(const std::string& lines)
    {
        app = std::make_unique<CServiceApp>(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
        Configure(lines);
        app->AddComponent(secure.release());
        server = std::make_unique<CServiceServer>(1025, app.get());
        server->fixedPassword.AppendSz(kSecureAdminPassword);
        const int port = FreeLoopbackPort();
        ASSERT_NE(0, port);
        server->SetPort(port);
        ASSERT_EQ(kListenOk, server->StartListening(nullptr, nullptr, nullptr, nullptr));
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        serving = std::make_unique<ServingThread>(*server);
    }

    // The HTTP status and body curl got for SECUREDKIM with the parameters.
    std::string AskServer(const std::vector<std::string>& parameters)
    {
        const std::string token =
            RunTool({"curl", "-s", "--max-time", "10", "-0", base + "?ACTION=GETENCRYPT"}, 15000).output;
        std::vector<std::string> command = {"curl",  "-s", "--max-time", "60", "-0", "-w", "\n%{http_code}", "-G",
                                            "--data-urlencode", "ACTION=SECUREDKIM", "--data-urlencode",
                                            std::string("password=") + kSecureAdminPassword + token};
        for (const std::string& parameter : parameters) {
            command.push_back("--data-urlencode");
            command.push_back(parameter);
        }
        command.push_back(base);
        return RunTool(command, 70000).output;
    }

    std::optional<WorkingFolderScope> inFolder;
    std::unique_ptr<CServiceApp> app;
    std::unique_ptr<CServiceServer> server;
    std::string base;
    std::unique_ptr<ServingThread> serving;
};

TEST_F(SecureAdminServerTest, TheKeyAndItsRecordComeThroughTheServer)
{
    Serve("[Secure]\nDKIMEnable=1\n");
    const std::string answer = AskServer({"domain=example.test", "selector=s1", "service=email", "sub=0"});
    const std::string publicFile = KeyFile("example.test", "s1", ".pub.pem");
    const std::string pem = TempFolder::ReadPath(publicFile);
    const size_t begin = pem.find('\n') + 1;
    const std::string keyLines = pem.substr(begin, pem.find("-----END") - begin);
    EXPECT_EQ("<selector><pubkey>" + keyLines +
                  "</pubkey>\r\n<dnsentry><domainkey domain=\"s1._domainkey.example.test\">v=DKIM1; p=" +
                  KeyBase64(publicFile) + "; s=email; t=s:y</domainkey>\r\n</dnsentry>\r\n</selector>\r\n\n200",
              answer);
}

TEST_F(SecureAdminServerTest, RefusedRequestsSayWhy)
{
    Serve("[Secure]\nDKIMEnable=1\n");
    EXPECT_EQ("SECUREDKIM needs a domain and a selector\n400", AskServer({"domain=example.test"}));
    EXPECT_EQ("The domain and the selector may not be \".\" or \"..\" nor hold a slash, a backslash, a colon or a "
              "control character\n400",
              AskServer({"domain=example.test", "selector=../../x"}));
}

TEST_F(SecureAdminServerTest, WhileDKIMIsOffNoOneAnswersTheCommand)
{
    Serve("[Secure]\nDKIMEnable=0\n");
    const std::string answer = AskServer({"domain=example.test", "selector=s1"});
    EXPECT_EQ("501", answer.substr(answer.size() - 3)) << answer;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("data/certs/dkim")));
}

}  // namespace
