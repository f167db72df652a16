/*
 * Configures servers and clients from short settings texts and checks the ports, hosts,
 * credentials and log lines that result. Settings are read together with a descriptor document,
 * which SetUp decrypts and parses once for each test. A test may configure the same server several
 * times, which shows that a later configuration replaces what an earlier one left. The log keeps
 * collecting over those calls, so its lines have to be read with the whole test in mind. The last
 * test needs no server and checks the wording of SSL errors.
 */
#include "tests/support/core/lines_log.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/temp_folder.h"
#include "line_protocol.h"
#include "net/cert_store.h"
#include "net/multiplexed_client.h"
#include "net/tls_credentials.h"
#include "core/config/config.h"
#include "core/crypto/encrypted_file.h"
#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/build_paths.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs in a folder of its own with an empty certificate store there.
class ServerSettings : public testing::Test {
protected:
    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    // The log is declared before the server and so destroyed after it; the server is handed a
    // pointer to it in Configure.
    LinesLog log{"servertest"};
    LineServer server{1};

    void SetUp() override
    {
        // This is done before the working folder changes, so that even a relative path to the
        // descriptor would still resolve.
        CEncryptedFile file(QuarnDescriptorFile(), new CXorCipher);
        std::unique_ptr<CStr> text(file.Read());
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(descriptor.Parse(text->length, text->data, nullptr), 0);
        inFolder.emplace(folder.Path());
        SetCertificateFolder(folder.Path("data/certs/").c_str());
    }

    void TearDown() override
    {
        SetCertificateFolder(nullptr);
        inFolder.reset();
    }

    // Applies a settings text to the shared server, with 25 and 465 as the standard plain and SSL
    // ports. The config is gone when this returns. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    void Configure(const char* settings)
    {
        CConfig config;
        ASSERT_EQ(config.LoadText(settings), 0);
        server.Configure(&config, descriptor.root, "administrator", 25, 465, &log);
    }
};

TEST_F(ServerSettings, PortsHostsAndTracedClientsComeFromTheSection)
{
    Configure("[Administrator]\nPort=2525\nHost=127.0.0.1\nLogIPs=10.0.0.1,10.0.0.2\n");
    EXPECT_EQ(server.plain.port, 2525);
    EXPECT_STREQ(server.plain.host.data, "127.0.0.1");
    ASSERT_NE(server.traceList, nullptr);
    EXPECT_EQ(server.traceList->count, 2);
    EXPECT_STREQ(server.traceList->items[1], "10.0.0.2");
    // SSL counts as off in two forms: no endpoint at all, or an endpoint with port 0.
    EXPECT_TRUE(server.ssl == nullptr || server.ssl->port == 0);
    EXPECT_EQ(server.credentials, nullptr);

    // The same server is configured again without Port and LogIPs, so 2525 and the two traced
    // addresses must not linger.
    Configure("[Administrator]\nHost=127.0.0.1\n");
    EXPECT_EQ(server.plain.port, 25) << "the component's standard port";
    EXPECT_EQ(server.traceList, nullptr) << "no addresses, no tracing";
    Configure("[Administrator]\nPortEnable=0\nPort=2525\n");
    // PortEnable=0 wins over the port given beside it, and port 0 means that the server does not
    // listen there.
    EXPECT_EQ(server.plain.port, 0);
}

TEST_F(ServerSettings, SSLWithoutACertificateNameUsesASelfSignedOne)
{
    Configure("[Administrator]\nSSLPortEnable=1\nSSLHost=127.0.0.1\n");
    EXPECT_TRUE(log.Has("Your configuration must specify the name of a certificate to use SSL"));
    ASSERT_NE(server.credentials, nullptr);
    EXPECT_NE(server.credentials->context, nullptr);
    bool announced = false;
    // The line goes on with the name of the certificate, so only its beginning is compared.
    for (const std::string& line : log.lines)
        announced |= line.rfind("Suitable certificate not found, using autocreated self-signed "
                                "certificate '", 0) == 0;
    EXPECT_TRUE(announced);
    ASSERT_NE(server.ssl, nullptr);
    EXPECT_EQ(server.ssl->port, 465);
    EXPECT_TRUE(log.Has("SSL configured on 127.0.0.1:465"));

    // Turning SSL off drops the credentials.
    Configure("[Administrator]\nSSLPortEnable=0\n");
    EXPECT_EQ(server.credentials, nullptr);
    // The endpoint object stays after SSL is turned off; its port of 0 marks it as disabled.
    EXPECT_EQ(server.ssl->port, 0);
}

TEST_F(ServerSettings, ANamedCertificateIsUsedAndAMissingOneIsReported)
{
    ASSERT_EQ(MakeTestCertificate(folder, "Mail").exitCode, 0);
    std::filesystem::create_directories(folder.Path("data"));
    // The helper leaves its files in certs, while the store looks in data/certs. The parent folder
    // has to exist before the rename.
    std::filesystem::rename(folder.Path("certs"), folder.Path("data/certs"));
    Configure("[Administrator]\nSSLPortEnable=1\nSSLCert=Mail\nSSLPort=4650\n");
    ASSERT_NE(server.credentials, nullptr);
    EXPECT_EQ(server.ssl->port, 4650);
    EXPECT_TRUE(log.Has("SSL configured on port 4650"));
    // The port line is the only one: a named certificate that is found draws no warning and no
    // self-signed replacement.
    EXPECT_EQ(log.lines.size(), 1u);

    // A fresh server with the same log. It shows that a missing certificate and a port of 0 are
    // reported independently, both in one configuration.
    LineServer other(1);
    CConfig config;
    ASSERT_EQ(config.LoadText("[Administrator]\nSSLPortEnable=1\nSSLCert=Gone\nSSLPort=0\n"), 0);
    other.Configure(&config, descriptor.root, "administrator", 25, 465, &log);
    EXPECT_TRUE(log.Has("Failed to find the specified certificate 'Gone'"));
    EXPECT_TRUE(log.Has("SSL configured on port 0 so disabled"));
    EXPECT_EQ(other.ssl->port, 0);
}

TEST_F(ServerSettings, ClientsCheckServerCertificatesUnlessTurnedOffWhichIsLogged)
{
    CMultiplexedClient client("relay", 1);
    CConfig config;
    ASSERT_EQ(config.LoadText("[Administrator]\n"), 0);
    EXPECT_EQ(client.ConfigureVerification(&config, descriptor.root, "administrator", &log), 1);
    EXPECT_EQ(client.defaultEndpoint.verifyPeer, 1);
    // Checking is the default and passes silently; only turning it off leaves a line in the log.
    EXPECT_TRUE(log.lines.empty());

    ASSERT_EQ(config.LoadText("[Administrator]\nSSLVerifyPeer=0\n"), 0);
    EXPECT_EQ(client.ConfigureVerification(&config, descriptor.root, "administrator", &log), 0);
    EXPECT_EQ(client.defaultEndpoint.verifyPeer, 0);
    EXPECT_TRUE(log.Has("Server certificates of relay are not checked: TLS connections can be "
                        "intercepted"));
    CHostPort task;
    // Copying the client's endpoint must carry the setting along, or a task would check
    // certificates differently from its client.
    task.SetFrom(client.defaultEndpoint);
    EXPECT_EQ(task.verifyPeer, 0) << "tasks take the endpoint's checking";
}

TEST(SSLErrors, EachCodeHasItsLine)
{
    LinesLog log{"servertest"};
    ReportSSLError(&log, -13, 0x80090331, "Mail");
    ReportSSLError(&log, -6, 0, "Mail");
    ReportSSLError(&log, -1, 0, "Mail");
    // Comparing the whole list also fixes the order and the number of lines. The status appears in
    // hexadecimal for -13 only, and the unknown code does not mention the certificate.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "AcquireCredentialsHandle failed to get suitable credentials using the specified "
                  "certificate (0x80090331) (Mail)",
                  "Failed to find the specified certificate 'Mail'", "Unknown SSL error"}));
}

}  // namespace
