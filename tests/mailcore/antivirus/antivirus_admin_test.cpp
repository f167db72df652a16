// The antivirus status verb through the real administration server on a
// loopback port, asked by curl: the application hands ANTIVIRUSINFO to the
// antivirus component, which answers with the engine's status element.
#include "core/config/config.h"
#include "core/crypto/rsa_key_file.h"
#include "core/xml/xml_document.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/mailcore/antivirus_signatures.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <memory>

namespace {

constexpr const char kPassword[] = "Av-s3cret";

// Fixture that runs a real CServiceServer inside a temporary working folder. A test calls Serve
// once to build the application, configure the antivirus and start serving, then Ask for a verb;
// TearDown takes the chain apart from the serving thread down.
class AntivirusAdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp before anything is built, yet TearDown still runs; resetting an
        // empty pointer or optional does nothing, so it copes with that.
        if (!HaveSigtool() || access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "sigtool (clamav) or curl is not installed";
        inFolder.emplace(folder.Path());
        ASSERT_EQ(0, EnsureRSAKeyFile(kDefaultRSAKeyFile));
    }
    void TearDown() override
    {
        // The thread works on *server and the server was given app.get(), so each user goes before
        // what it uses: thread, server, application, then the working folder.
        serving.reset();
        server.reset();
        app.reset();
        inFolder.reset();
    }

    // The application with an antivirus component, its signature folder
    // holding the test signature or missing, served on a loopback port.
    void Serve(bool withSignatures)
    {
        // The signature must be on disk before Configure below, which starts the engine. With
        // false no signature folder is made and the engine has nothing to load.
        if (withSignatures) {
            ASSERT_FALSE(AddHashSignature(folder, "antivirus/db", "Quarn-Test-Eicar", EicarText()).empty());
        }
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        app = std::make_unique<CServiceApp>(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
        auto* antivirus = new CAntivirus(folder.Path());
        app->AddComponent(antivirus);
        ASSERT_EQ(0, config.LoadText("[Antivirus]\nScanner=Block\n"));
        antivirus->Configure(&config, descriptor.root, 0);

        server = std::make_unique<CServiceServer>(1025, app.get());
        // The same constant that Ask sends in front of the token, so both ends agree on the
        // password.
        server->fixedPassword.AppendSz(kPassword);
        const int port = FreeLoopbackPort();
        ASSERT_NE(0, port);
        server->SetPort(port);
        ASSERT_EQ(kListenOk, server->StartListening(nullptr, nullptr, nullptr, nullptr));
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        serving = std::make_unique<ServingThread>(*server);
    }

    // The body curl got for verb, logged in with the password and the
    // server's token as an administration client does.
    std::string Ask(const std::string& verb)
    {
        // The token is fetched first because the login value is the password with the token joined
        // straight on: Av-s3cret followed by whatever GETENCRYPT returned.
        const std::string token =
            RunTool({"curl", "-s", "--max-time", "10", "-0", base + "?ACTION=GETENCRYPT"}, 15000).output;
        // -G moves the encoded pairs into the query string of a GET, and the encoding keeps a + or
        // & in the token from being read as part of the query syntax.
        ToolResult answer = RunTool({"curl", "-s", "--max-time", "10", "-0", "-G", "--data-urlencode", "ACTION=" + verb,
                                     "--data-urlencode", std::string("password=") + kPassword + token,
                                     "--data-urlencode", "options=1", base},
                                    15000);
        return answer.output;
    }

    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<CServiceApp> app;
    std::unique_ptr<CServiceServer> server;
    std::string base;
    std::unique_ptr<ServingThread> serving;
};

TEST_F(AntivirusAdminTest, StatusOfALoadedEngineComesThroughTheServer)
{
    Serve(true);
    const std::string body = Ask("ANTIVIRUSINFO");
    // The expected text stops where the version begins, since that depends on the installed
    // ClamAV.
    EXPECT_NE(std::string::npos, body.find("<antivirusinfo><vpsinfo engine=\"ClamAV\" status=\"Running\" version=\""))
        << body;
    EXPECT_NE(std::string::npos, body.find("<viruslist count=\"Awaiting initial update...\" />")) << body;
}

TEST_F(AntivirusAdminTest, StatusOfAnEngineWithoutSignaturesSaysSo)
{
    Serve(false);
    const std::string body = Ask("ANTIVIRUSINFO");
    // Here the whole element can be compared, because version and date are both the fixed word
    // Unknown when no engine was loaded.
    EXPECT_NE(std::string::npos, body.find("<vpsinfo engine=\"ClamAV\" status=\"Initialization Error\" "
                                           "version=\"Unknown\" date=\"Unknown\" />\r\n<viruslist count=\"0\"/>"))
        << body;
}

}  // namespace
