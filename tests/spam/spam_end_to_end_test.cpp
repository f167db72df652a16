// Messages' way through the spam blocker on loopback, each step real:
// swaks hands them over TCP to the SMTP server (in the test process) from a
// relay whose Received lines name their clients, one of which dnsmasq's
// block-list zone lists; the server writes the list's verdict into the
// message at the end of DATA. The processor's spam blocker waits for the
// page a message links to, which nginx serves and the blocker's downloader
// fetches (its jobs allowed loopback targets), checks each message and
// files the listed client's and the one whose page is on the Content list
// in the quarantine; their recipient logs in to the quarantine page over
// HTTP with curl, finds them listed and releases one with the page's form
// token, and it ends in the Queue store.
#include "core/config/config.h"
#include "message/email.h"
#include "net/ip_location.h"
#include "smtp/smtp_server.h"
#include "spam/pages/spam_settings_page.h"
#include "spam/network/spam_url_downloader.h"
#include "net/socket_set.h"
#include "storage/email_store.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/spam/url_pages.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dnsbl_zones.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/http_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kPassword = "ann-Secret9";

// The SMTP server with its log kept as lines.
class LinesSMTPServer : public CSMTPServer {
public:
    using CSMTPServer::CSMTPServer;
    CLog* CreateLog() override { return new LinesLog("SMTP Server", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

// The meta value name of email, "(none)" when it has none.
std::string HeldMeta(CEmail& email, const char* name)
{
    const char* value = email.metaValues.Get(name);
    return value ? value : "(none)";
}

class SpamEndToEnd : public SpamBlockerTest {
protected:
    static void SetUpTestSuite() { dns = StartBlockListServer(dnsPort, dnsError).release(); }
    static void TearDownTestSuite()
    {
        delete dns;
        dns = nullptr;
    }

    void SetUp() override
    {
        for (const char* program : {"/usr/bin/swaks", "/usr/bin/curl"})
            if (!ProgramAvailable(program))
                GTEST_SKIP() << program << " is not installed";
        if (!dns)
            GTEST_SKIP() << "no block-list server: " << dnsError;
        pages = SharedURLPages();
        if (!pages)
            GTEST_SKIP() << "nginx is not installed or did not start (Debian package nginx)";
        SpamBlockerTest::SetUp();
        ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "users"), 0);
        CUserRecord ann(&users);
        ann.SetUserName("ann");
        ann.SetEmail("ann@local.org");
        ann.SetPassword(kPassword);
        ASSERT_EQ(users.AddUser(&ann, true), 1);
        makers.urlDownloader = MakeSpamURLDownloader;
        blocker = Start("SpamAction=Log,Store,Mark,Block\nWebUIEnable=1\nSpamURLDownload=1\n"
                        "SpamURLDownloadContentPhrase=1\nCntExpBlk=root\n[Directories]\nJunkMail=" +
                            flow.folder.Path("junk") + "\n",
                        &users);
        ASSERT_NE(blocker->GetQuarantine().GetJunkStore(), nullptr);
        ASSERT_NE(blocker->GetCheckParts().features.URLDownloader(), nullptr);
        // Shipped jobs reach public addresses only; nginx listens on loopback.
        blocker->GetCheckParts().features.URLDownloader()->jobPolicy = kDownloadConfigured;
        blocker->ConnectStores(*flow.stores, flow.processor.get());
        ASSERT_NO_FATAL_FAILURE(StartSMTPServer());
        ASSERT_NO_FATAL_FAILURE(StartQuarantinePage());
    }

    // The SMTP server on a free loopback port for the local domain, taking
    // mail from the relay 127.0.0.1 whose clients are checked by their
    // Received address against the block-list zone (action block), into
    // the processor's stores.
    void StartSMTPServer()
    {
        smtpPort = FreeLoopbackPort();
        ASSERT_NE(smtpPort, 0);
        const std::string text = "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=" + std::to_string(smtpPort) +
                                 "\nHost=127.0.0.1\nDomains=local.org\nDomainPrimary=local.org\nIPMime=1\n"
                                 "IPMimeList=127.0.0.1\nDNSLBlock=zone.test\n[SpamBlocker]\nLogLevel=Debug\n";
        ASSERT_EQ(smtpConfig.LoadText(text.c_str()), 0);
        smtp = std::make_unique<LinesSMTPServer>(&users, nullptr, nullptr);
        smtp->OpenLog();
        smtp->Configure(&smtpConfig, flow.descriptor.root, 0);
        smtp->ConnectStores(*flow.stores, flow.processor.get());
        // The clients behind the relay are located in France.
        const std::string ranges = flow.folder.Write(
            "ranges.csv", "\"3221225984\",\"3221226239\",\"ripe\",\"0\",\"FR\",\"FRA\",\"France\"\n");
        ASSERT_EQ(location.ImportCSV(ranges.c_str()), kLocatorOk);
        smtp->ipLocation = &location;
        ASSERT_NE(smtp->senderChecks.dnsl, nullptr);
        smtp->senderChecks.dnsl->SetServers({"127.0.0.1"}, dnsPort);
        if (!smtp->plain.listening) {
            int result = 0;
            smtp->StartListening(&result, nullptr, nullptr, nullptr);
        }
        ASSERT_TRUE(smtp->plain.listening);
        smtpServing = std::make_unique<ServingThread>(*smtp);
    }

    // The quarantine page as the root of a web interface on a free loopback
    // port, with the shipped templates, logging in the users of the user
    // database.
    void StartQuarantinePage()
    {
        std::filesystem::create_directories(flow.folder.Path("webui"));
        for (const char* path : {CWebSpamSettingsPage::kListTemplate, CWebSpamSettingsPage::kEmailTemplate})
            std::filesystem::copy_file(SourcePath((std::string("/") + path).c_str()), flow.folder.Path(path),
                                       std::filesystem::copy_options::overwrite_existing);
        page = std::make_unique<CWebSpamSettingsPage>(*blocker, false, &web);
        web.userDB = &users;
        web.root = page.get();
        webPort = FreeLoopbackPort();
        ASSERT_NE(webPort, 0);
        web.SetHost("127.0.0.1");
        web.SetPort(webPort);
        ASSERT_EQ(web.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        webServing = std::make_unique<ServingThread>(web);
    }

    // A message to ann with body from the relay 127.0.0.1 by swaks, whose
    // relay received it from client; in the In store once swaks is done.
    void Send(const std::string& client, const std::string& subject, const std::string& body)
    {
        const std::string file = flow.folder.Write(
            "message.eml", "Received: from outside.test (outside.test [" + client +
                               "]) by relay.local.org; Thu, 17 Dec 2026 10:00:00 +0000\r\n"
                               "From: Seller <seller@remote.test>\r\nTo: <ann@local.org>\r\nSubject: " + subject +
                               "\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\n\r\n" + body + "\r\n");
        const size_t before = flow.FileCount(CMailStores::kIn);
        const ToolResult sent =
            RunTool({"swaks", "--server", "127.0.0.1", "--port", std::to_string(smtpPort), "--timeout", "30", "--helo",
                     "relay.local.org", "--from", "seller@remote.test", "--to", "ann@local.org", "--data", file},
                    60000);
        ASSERT_EQ(sent.exitCode, 0) << sent.output;
        ASSERT_TRUE(WaitUntil([&] { return flow.FileCount(CMailStores::kIn) == before + 1; }, 30000))
            << "the message did not reach the In store";
    }

    // curl on the quarantine page with the cookie jar, posting form when
    // not empty: the status and the body.
    std::pair<int, std::string> Quarantine(const std::string& form = {})
    {
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-b", flow.folder.Path("jar"), "-c",
                                         flow.folder.Path("jar"), "-o", "-", "-w", "\n%{http_code}"};
        if (!form.empty())
            argv.insert(argv.end(), {"--data", form});
        argv.push_back("http://127.0.0.1:" + std::to_string(webPort) + "/spam/");
        const std::string output = RunTool(argv, 40000).output;
        const size_t cut = output.rfind('\n');
        if (cut == std::string::npos)
            return {0, output};
        return {atoi(output.c_str() + cut + 1), output.substr(0, cut)};
    }

    // One pass of the page downloader's connections, as the main loop's
    // network pass.
    void ServeDownloads()
    {
        CSpamURLDownloader& downloader = *blocker->GetCheckParts().features.URLDownloader();
        CSocketSet set;
        downloader.PrepareSelect(&set);
        set.Wait(1);
        downloader.Poll(&set);
    }

    // The held message of subject in the junk store; null when none is.
    std::unique_ptr<CEmail> Held(const std::string& subject)
    {
        CEmailStore& junk = *blocker->GetQuarantine().GetJunkStore();
        junk.Files().Invalidate();
        for (std::unique_ptr<CEmail> email = junk.GetFirst(); email; email = junk.GetNext()) {
            const char* text = email->subjectField.GetText(nullptr);
            if (text && subject == text)
                return email;
        }
        return nullptr;
    }

    // The blocker's and the SMTP server's log lines, for failure messages.
    std::string Logs() const
    {
        std::string text;
        for (LinesLog* log : {blocker->lines, &smtp->Lines()})
            for (const std::string& line : log->lines)
                text += line + "\n";
        return text;
    }

    // The first capture of pattern in text; empty when it does not match.
    static std::string Capture(const std::string& text, const char* pattern)
    {
        std::smatch match;
        return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
    }

    static inline ServerProcess* dns = nullptr;
    static inline int dnsPort = 0;
    static inline std::string dnsError;
    URLPages* pages = nullptr;

    CUserDatabase users;
    CLoggedSpamBlocker* blocker = nullptr;
    CConfig smtpConfig;
    CIPLocation location;
    std::unique_ptr<LinesSMTPServer> smtp;
    std::unique_ptr<ServingThread> smtpServing;
    int smtpPort = 0;
    CHTTPInterface web{4, 0};
    std::unique_ptr<CWebSpamSettingsPage> page;
    std::unique_ptr<ServingThread> webServing;
    int webPort = 0;
};

TEST_F(SpamEndToEnd, HeldByTheBlockListAndByTheLinkedPageListedAndReleasedToTheQueue)
{
    // 192.0.2.1 is listed on the zone, 192.0.2.50 is not; the link's page
    // holds the Content list's word, the message's own text does not.
    const std::string link = "127.0.0.1:" + std::to_string(pages->port) + "/";
    ASSERT_NO_FATAL_FAILURE(Send("192.0.2.1", "Cheap pills today", "Buy now while stocks last."));
    ASSERT_NO_FATAL_FAILURE(Send("192.0.2.50", "Our new site", "Have a look at http://" + link + " today."));
    ASSERT_NO_FATAL_FAILURE(Send("192.0.2.50", "Minutes of the meeting", "Buy now while stocks last."));
    flow.Run(20000, [this] { ServeDownloads(); });

    // Held with the block list's verdict, and for the page's text.
    std::unique_ptr<CEmail> listed = Held("Cheap pills today");
    ASSERT_NE(listed, nullptr) << "not held:\n" << Logs();
    EXPECT_EQ(HeldMeta(*listed, "DNSL"), "zone.test");
    EXPECT_EQ(HeldMeta(*listed, "DNSLaction"), "block");
    EXPECT_EQ(HeldMeta(*listed, "reason"), "DNSL IP match");
    // Located by its Received address, not by the relay's.
    EXPECT_EQ(HeldMeta(*listed, "ipcode"), "fr");
    std::unique_ptr<CEmail> linked = Held("Our new site");
    ASSERT_NE(linked, nullptr) << "not held:\n" << Logs();
    EXPECT_EQ(HeldMeta(*linked, "DNSL"), "(none)");
    EXPECT_EQ(HeldMeta(*linked, "URLs"), link);
    EXPECT_EQ(HeldMeta(*linked, "reason"), "Content check blocked (matched on 'root' for '<html>site root</html>')");
    // The other passed on.
    EXPECT_EQ(flow.Queue().size(), 1u);
    flow.QueuedWith("Subject: Minutes of the meeting");

    // Listed for ann on the quarantine page after her login.
    const auto [status, list] = Quarantine("TWK_USER=ann&TWK_PASS=" + std::string(kPassword));
    ASSERT_EQ(status, 200) << list;
    EXPECT_NE(list.find("Our new site"), std::string::npos) << list;
    const std::string uid = Capture(list, "show\\?uid=([^'\"&]+)'>Cheap pills today<");
    const std::string token = Capture(list, "name='formtoken' value='([^']+)'");
    ASSERT_FALSE(uid.empty()) << list;
    ASSERT_FALSE(token.empty()) << list;

    // One released by her choice with the form token, into the Queue store.
    const auto [releaseStatus, after] = Quarantine("SUBMIT=SEND&check" + uid + "=on&formtoken=" + token);
    EXPECT_EQ(releaseStatus, 200) << after;
    EXPECT_EQ(after.find("Cheap pills today"), std::string::npos) << after;
    EXPECT_NE(after.find("Our new site"), std::string::npos) << after;
    EXPECT_EQ(flow.Queue().size(), 2u);
    const QueuedEmail released = flow.QueuedWith("Subject: Cheap pills today");
    EXPECT_EQ(released.recipients, std::vector<std::string>{"ann@local.org"});
    EXPECT_EQ(released.sender, "seller@remote.test");
}

}  // namespace
