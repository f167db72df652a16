// The Web UI component's settings: virtual directory names, the public URL
// it makes, the session lifetime, the key and lifetime of auto-login links,
// the integrations this platform lacks, the warnings of a URL without
// the server's port, and the webmail area.
#include "web/web_ui.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "net/public_host.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/webmail_page.h"
#include "webbase/login_value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// The Web UI with a log that keeps its lines.
class LoggedWebUI : public CWebUI {
public:
    LoggedWebUI() { OpenLog(); }
    CLog* CreateLog() override { return new LinesLog("Web UI", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

// Web UI components configured from the shipped descriptor.
class WebUIConfiguration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadShippedDescriptor(descriptor)); }

    // A new component configured from the configuration's lines.
    std::unique_ptr<LoggedWebUI> Configured(const std::string& lines)
    {
        auto webUI = std::make_unique<LoggedWebUI>();
        CConfig config;
        config.LoadText(lines.c_str());
        webUI->Configure(&config, descriptor.root, 0);
        return webUI;
    }

    CXMLDocument descriptor;
};

}  // namespace

TEST(WebUIVirtualDir, NamesOfOneLevelWithoutSpecialsAreTaken)
{
    struct Case {
        std::string name;
        int valid;
        std::string result;  // the directory taken, or the reason
    } cases[] = {
        {"tarnwick", 1, "tarnwick"},
        {"/tarnwick/", 1, "tarnwick"},
        {" \\web mail\\ ", 1, "web mail"},
        {"web-ui_2.x", 1, "web-ui_2.x"},
        {"", 0, "Empty path specified"},
        {"/", 0, "Root paths not supported"},
        {" \\/ ", 0, "Root paths not supported"},
        {"a/b", 0, "Only single level paths supported"},
        {"/a\\b/", 0, "Only single level paths supported"},
        {"x?", 0, "Invalid character '?'"},
        {"a:b", 0, "Invalid character ':'"},
        {"a/b%", 0, "Invalid character '%'"},
        {"a\tb", 0, "Invalid character '\t'"},
        {"a\nb", 0, "Invalid character '\n'"},
        {"caf\xA3", 0, "Invalid character '\xA3'"},
        {"not\xAC", 0, "Invalid character '\xAC'"},
        {"#(x)", 0, "Invalid character '#'"},
        {"x`y", 0, "Invalid character '`'"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        std::string reason = "unchanged";
        const int valid = CWebUI::ValidateVirtualDir(name, reason);
        EXPECT_EQ(valid, c.valid) << c.name;
        EXPECT_EQ(valid ? name : reason, c.result) << c.name;
    }
}

TEST(WebUIServerURL, ConfiguredOrMadeFromTheHostAndPort)
{
    struct Case {
        const char* configured;
        const char* publicHost;  // null: none known
        const char* boundHost;
        int port;
        int mode;
        const char* virtualDir;
        const char* url;
    } cases[] = {
        {"http:\\\\host\\x", nullptr, "", 80, kIntegrateNone, "", "http://host/x"},
        {"HTTPS:\\\\host\\x\\", nullptr, "", 80, kIntegrateNone, "", "HTTPS://host/x"},
        {"host:8080", nullptr, "", 80, kIntegrateNone, "", "http://host:8080"},
        {"http://host/", nullptr, "", 80, kIntegrateNone, "", "http://host"},
        {"http://host//", nullptr, "", 80, kIntegrateNone, "", "http://host/"},
        {"https://host/", nullptr, "", 80, kIntegrateIIS, "tarnwick", "https://host/tarnwick/?"},
        {"http://host/tarnwick", nullptr, "", 80, kIntegrateApache, "tarnwick", "http://host/tarnwick/?"},
        {"http://host/tarnwick/?", nullptr, "", 80, kIntegrateIIS, "tarnwick", "http://host/tarnwick/?"},
        {"http://host", nullptr, "", 80, kIntegrateIIS, "", "http://host"},
        {"", "mail.example.org", "", 8080, kIntegrateNone, "", "http://mail.example.org:8080"},
        {"", "mail.example.org", "", 8080, kIntegrateIIS, "tarnwick", "http://mail.example.org/tarnwick/?"},
        {"", "mail.example.org", "", 80, kIntegrateNone, "", "http://mail.example.org"},
        {"", nullptr, "192.0.2.7", 8080, kIntegrateNone, "", "http://192.0.2.7:8080"},
        {"", nullptr, "192.0.2.7", 80, kIntegrateNone, "", "http://192.0.2.7"},
        {"", nullptr, "192.0.2.7", 8080, kIntegrateApache, "web", "http://192.0.2.7/web/?"},
    };
    for (const Case& c : cases) {
        CWebUIServer server;
        CPublicHost host;
        if (c.publicHost) {
            host.hostName.AppendSz(c.publicHost);
            server.publicHost = &host;
        }
        server.SetHost(c.boundHost);
        server.SetPort(c.port);
        server.configuredURL = c.configured;
        LinesLog log("Web UI", kLogDebug);
        server.SetURL(c.mode, c.virtualDir, &log);
        EXPECT_STREQ(server.url.data, c.url) << c.configured << " " << c.port << " mode " << c.mode;
        EXPECT_TRUE(log.Has(std::string("URL set to '") + c.url + "'")) << c.url;
    }
}

TEST(WebUIServerURL, MadeWithoutAnyHostNamesThisMachine)
{
    CWebUIServer server;
    server.SetHost("");
    server.SetPort(8081);
    LinesLog log("Web UI", kLogDebug);
    server.SetURL(kIntegrateNone, "", &log);
    const std::string url = server.url.data;
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    EXPECT_NE(url, "http://:8081");
    EXPECT_EQ(url.substr(url.size() - 5), ":8081") << url;
    EXPECT_TRUE(log.Has("No URL configured, URL auto-set to '" + url + "'"));
}

// The session lifetime: 15 minutes when the key is absent (not the
// descriptor's default), else the minutes given; the bound of the static
// files each page folder keeps in memory; the largest address book the
// settings page imports (1 MiB unless a positive size is given); and the
// settings the server takes over.
TEST_F(WebUIConfiguration, SessionExpiryAndServerSettings)
{
    struct Case {
        const char* lines;
        int32_t lifetime;
        int64_t fileCacheBytes;
        int32_t visitors, visitorsPerAddress, visitorSeconds;  // visitors' sessions
        int64_t importBytes;
    } cases[] = {
        {"[WebUI]\nLogLevel=Debug\n", 900, 16 * 1024 * 1024, 1000, 10, 300, 1024 * 1024},
        {"[WebUI]\nLogLevel=Debug\nSessionExpiry=20\nFileCacheKB=64\nAnonymousSessions=50\n"
         "AnonymousSessionsPerIP=2\nAnonymousSessionSeconds=60\nMaxImportKB=64\n",
         1200, 64 * 1024, 50, 2, 60, 64 * 1024},
        {"[WebUI]\nLogLevel=Debug\nSessionExpiry=1\nFileCacheKB=0\nAnonymousSessions=0\nAnonymousSessionsPerIP=-1\n"
         "MaxImportKB=0\n",
         60, 0, 1000, 10, 300, 1024 * 1024},
    };
    for (const Case& c : cases) {
        std::unique_ptr<LoggedWebUI> webUI = Configured(c.lines);
        EXPECT_EQ(webUI->Server().sessionLifetime, c.lifetime) << c.lines;
        EXPECT_EQ(webUI->Server().FileCacheBytes(), c.fileCacheBytes) << c.lines;
        EXPECT_EQ(webUI->Server().maxAnonymousSessions, c.visitors) << c.lines;
        EXPECT_EQ(webUI->Server().maxAnonymousPerAddress, c.visitorsPerAddress) << c.lines;
        EXPECT_EQ(webUI->Server().anonymousLifetime, c.visitorSeconds) << c.lines;
        EXPECT_EQ(webUI->Server().maxImportBytes, c.importBytes) << c.lines;
        EXPECT_TRUE(webUI->Lines().Has("Initializing Web UI..."));
    }

    std::unique_ptr<LoggedWebUI> configured = Configured(
        "[WebUI]\nLogLevel=Debug\nPort=8088\nEncoding=UTF-8\n[Administrator]\nEmailAddressList=ann@example.org, "
        "bob@example.org\nDisplayName=Ann Admin\n[SpamBlocker]\nWebUIURL=spam.example.org\n");
    LoggedWebUI& webUI = *configured;
    EXPECT_EQ(webUI.Server().plain.port, 8088);
    EXPECT_STREQ(webUI.Server().plain.host.data, "127.0.0.1");
    EXPECT_EQ(webUI.Encoding(), "UTF-8");
    EXPECT_EQ(webUI.AdminAddresses(), (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_STREQ(webUI.Server().adminAddress.data, "ann@example.org");
    EXPECT_STREQ(webUI.Server().adminName.data, "Ann Admin");
    // webui:url is not set: the spam blocker's is taken.
    EXPECT_STREQ(webUI.Server().url.data, "http://spam.example.org");

    // The pages are written in UTF-8, so no other charset labels them: one
    // set is reported and not used.
    struct Encoding {
        const char* lines;
        bool reported;
    } const encodings[] = {{"[WebUI]\n", false}, {"[WebUI]\nEncoding=utf8\n", false},
                           {"[WebUI]\nEncoding=ISO-8859-1\n", true}};
    for (const Encoding& e : encodings) {
        std::unique_ptr<LoggedWebUI> other = Configured(e.lines);
        EXPECT_EQ(other->Encoding(), "UTF-8") << e.lines;
        EXPECT_EQ(other->Lines().Has("The pages are written in UTF-8: Encoding=ISO-8859-1 is not used"), e.reported)
            << e.lines;
    }
}

// Neither IIS nor Apache is here: "iis" says it could not integrate and the
// interface runs on its own; "apache" only records its directory; an
// invalid directory is refused with its reason and changes nothing.
TEST_F(WebUIConfiguration, IntegrationsThisPlatformLacks)
{
    struct Case {
        const char* lines;
        int mode;
        const char* virtualDir;
        const char* line;  // a line the log must hold
    } cases[] = {
        {"Integrate=iis\nIISVDir=/mail/\n", kIntegrateIIS, "mail",
         "Could not integrate with IIS on this machine: IIS () detected is not compatible"},
        {"Integrate=IIS\nIISVDir=a/b\n", kIntegrateNone, "", "The virtual directory 'a/b' is invalid: Only single level paths supported"},
        {"Integrate=apache\nApacheVDir=web\n", kIntegrateApache, "web", "URL set to 'http://127.0.0.1/web/?'"},
        {"Integrate=Apache\nApacheVDir=x?\n", kIntegrateNone, "", "The virtual directory 'x?' is invalid: Invalid character '?'"},
        {"Integrate=other\n", kIntegrateNone, "", "URL set to 'http://127.0.0.1'"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<LoggedWebUI> webUI = Configured(std::string("[WebUI]\nLogLevel=Debug\n") + c.lines);
        EXPECT_EQ(webUI->IntegrationMode(), c.mode) << c.lines;
        if (c.mode != kIntegrateNone)
            EXPECT_EQ(webUI->VirtualDir(), c.virtualDir) << c.lines;
        EXPECT_TRUE(webUI->Lines().Has(c.line)) << c.lines;
    }
    LoggedWebUI webUI;
    EXPECT_EQ(webUI.IntegrateApache(), CWebUI::kApacheNotSupported);
    EXPECT_EQ(webUI.IntegrateIIS(), CWebUI::kIntegrationUnavailable);
}

// The key of auto-login links is made at the first start, kept in the
// configuration file and taken from it at every later one; each
// installation has its own.
TEST_F(WebUIConfiguration, TheAutoLoginKeyIsMadeOnceAndKept)
{
    TempFolder folder;
    const std::string path = folder.Write("quarn.cfg", "[WebUI]\r\nAutoLoginHours=2\r\n");
    auto configure = [this](const std::string& file) {
        auto webUI = std::make_unique<LoggedWebUI>();
        CConfig config(file.c_str());
        EXPECT_EQ(config.Load(), 0);
        webUI->Configure(&config, descriptor.root, 0);
        return webUI;
    };
    const std::string first = configure(path)->Server().loginKey;
    EXPECT_GE(first.size(), kMinLoginKeyBytes);
    EXPECT_NE(folder.Read("quarn.cfg").find("LoginSecret="), std::string::npos);
    std::unique_ptr<LoggedWebUI> again = configure(path);
    EXPECT_EQ(again->Server().loginKey, first);
    EXPECT_EQ(again->Server().loginValueLifetime, 2 * 3600);

    TempFolder other;
    EXPECT_NE(configure(other.Write("quarn.cfg", "[WebUI]\r\n"))->Server().loginKey, first);
    // Not set: links last three days.
    EXPECT_EQ(Configured("[WebUI]\n")->Server().loginValueLifetime, 72 * 3600);
}

// Webmail is offered only when enabled: its page is then an area of kind
// login and order 128, the root of the tree while it is the first enabled
// area; disabling it again keeps the page out of the tree.
TEST_F(WebUIConfiguration, WebmailIsAnAreaWhileEnabled)
{
    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
    EXPECT_EQ(Configured("[WebUI]\n")->WebMailPage(), nullptr);
    EXPECT_EQ(Configured("[WebUI]\nWebMailEnable=0\n")->WebMailPage(), nullptr);

    auto webUI = std::make_unique<LoggedWebUI>();
    CConfig config;
    config.LoadText("[WebUI]\nWebMailEnable=1\n");
    webUI->Configure(&config, descriptor.root, 0);
    CWebMailPage* page = webUI->WebMailPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(webUI->Server().FindArea("webmail"), page);
    EXPECT_EQ(page->OwnKind(), CWebHandler::kLogin);
    EXPECT_EQ(page->order, 128);
    webUI->Server().SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
    EXPECT_EQ(webUI->Server().RootArea(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("data/mailroot")));

    CConfig off;
    off.LoadText("[WebUI]\nWebMailEnable=0\n");
    webUI->Configure(&off, descriptor.root, 0);
    EXPECT_EQ(webUI->WebMailPage(), page);
    EXPECT_FALSE(page->enabled);
    webUI->Server().SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
    EXPECT_EQ(webUI->Server().RootArea(), -1);
}
