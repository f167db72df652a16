// The settings page of the web interface, with the shipped templates and a
// user database: tabs only for the areas the user may use (never the frame
// itself), the tab shown kept in the web session, and addresses imported
// into the spam white list from the import dialog and from vCard and CSV
// address books uploaded by curl over loopback (only valid ones, each once,
// only with the session's form token, oversized files refused).
#include "web/settings_page.h"

#include "core/service/template.h"
#include "net/http_web_session.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "web/web_ui_server.h"
#include "webbase/form_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// An area with one page template whose IsUserAllowed answers allowed.
class SettingsArea : public CWebPage {
public:
    SettingsArea(CHTTPInterface* server, const char* name, bool allow)
        : CWebPage(server, name, kInherit),
          allowed(allow)
    {
    }
    bool IsUserAllowed(CUser*) override { return allowed; }
    bool allowed;
};

// The web interface in a working folder of its own with the shipped
// templates (and the test's own area templates), over a user database with
// bob, whose spam white list holds old@example.test, and a session of bob's.
// The areas: "archive" the root, "spam" (a settings tab), "denied" (a tab
// the user may not use) and "webmail" (switched off).
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy(SourcePath("/webui"), folder.Path("webui"), std::filesystem::copy_options::recursive);
        folder.Write("webui/areatab.tmpl", "<p class=\"areapage\">Quarantine settings of <?TWK_USER_NAME?></p>");
        std::filesystem::create_directories(folder.Path("uploads"));
        ASSERT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        CUserRecord user(&db);
        user.SetUserName("bob");
        user.SetEmail("bob@example.test");
        user.SetPassword("bob-secret");
        ASSERT_EQ(db.AddUser(&user, true), 1);
        ASSERT_TRUE(db.FindRecord("bob", true)->SetSenderList(1, {"old@example.test"}));

        CServerSocket probe;
        port = ListenLoopback(probe);
        probe.Close();
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        server.userDB = &db;
        server.uploadFolder.Set(static_cast<int32_t>(folder.Path("uploads/").size()), folder.Path("uploads/").c_str());
        server.CreatePages();
        struct {
            const char* name;
            bool allowed;
            bool enabled;
        } const areas[] = {
            {"archive", true, true}, {"spam", true, true}, {"denied", false, true}, {"webmail", true, false}};
        for (const auto& area : areas) {
            CWebPage* page = server.Areas().AddPage(std::make_unique<SettingsArea>(&server, area.name, area.allowed));
            page->enabled = area.enabled;
            page->order = area.name == std::string("archive") ? 1 : 100;
            page->AddTemplate("webui/areatab.tmpl");
        }
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
        token = SessionFormToken(*bob);
    }

    CSettingsPage& Page() { return *static_cast<CSettingsPage*>(server.SettingsPage()); }
    std::string Cookie() const { return "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n"; }

    // The answer to bob's request: a POST of form when it is not empty.
    DispatchedAnswer Ask(const std::string& target, const std::string& form = {})
    {
        return DispatchRequest(server, target, Cookie(), form);
    }

    std::vector<std::string> WhiteList()
    {
        std::unique_ptr<CUserRecord> user = db.FindRecord("bob", true);
        const std::vector<std::string>* list = user ? user->GetSenderList(1) : nullptr;
        return list ? *list : std::vector<std::string>();
    }

    // curl posting the file content as the settings form's address book
    // upload, with the session's cookie and the form fields given: "<status>
    // <body>".
    std::string Upload(const std::string& fileName, const std::string& content, std::vector<std::string> fields)
    {
        folder.Write(fileName, content);
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-w", "\n%{http_code}", "-H",
                                         Cookie().substr(0, Cookie().size() - 2), "-F",
                                         "importfilespamwlist=@" + folder.Path(fileName)};
        for (const std::string& field : fields)
            argv.insert(argv.end(), {"-F", field});
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/settings/");
        ServingThread serving(server);
        const ToolResult run = RunTool(argv, 30000);
        const size_t last = run.output.rfind('\n');
        if (run.exitCode != 0 || last == std::string::npos)
            return "curl failed: " + run.output;
        return run.output.substr(last + 1) + " " + run.output.substr(0, last);
    }

    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
    CUserDatabase db;
    CWebUIServer server;
    CWebSession* bob = nullptr;
    std::string token;
    int port = 0;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// A tab's template: the page's own from index 1 (0 is the frame), an area's
// only while it is on and lets the user in, never past the end.
TEST_F(SettingsPageTest, TabTemplatesOnlyForAreasTheUserMayUse)
{
    ASSERT_EQ(Ask("/settings/").status, 200);
    ASSERT_EQ(Page().Templates().size(), 2u);
    CTemplate* spamTab = server.FindArea("spam")->Templates()[0];
    const struct {
        const char* area;
        int64_t index;
        CTemplate* expected;
    } cases[] = {
        {"settings", 0, nullptr},  {"settings", 1, Page().Templates()[1]}, {"settings", 2, nullptr},
        {"settings", -1, nullptr}, {"spam", 0, spamTab},                   {"spam", 1, nullptr},
        {"denied", 0, nullptr},    {"webmail", 0, nullptr},                {"nosuch", 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Page().GetAreaTemplate(nullptr, c.area, c.index), c.expected) << c.area << " " << c.index;
}

// The frame shows a tab for each template the user may see, in both forms,
// the current one selected; the frame itself, an area the user may not use
// and an area switched off get none. Labels are escaped.
TEST_F(SettingsPageTest, FrameWritesTabsOfUsableAreasOnly)
{
    folder.Write("webui/websettings.tmpl",
                 "<?TWK_SETTINGS_TAB[settings,0,tab,Frame,f.gif]?>"
                 "<?TWK_SETTINGS_TAB[settings,1,tab,Own <b>list</b>,o.gif]?>"
                 "<?TWK_SETTINGS_TABLI[spam,0,Quarantine,q.gif]?>"
                 "<?TWK_SETTINGS_TABLI[denied,0,Denied,d.gif]?>"
                 "<?TWK_SETTINGS_TABLI[webmail,0,Webmail,w.gif]?>"
                 "<?TWK_SETTINGS_TABLI[spam,0]?>|<?TWK_SETTINGS_PAGE?>");
    const DispatchedAnswer answer = Ask("/settings/");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string ownLink =
        "<a title=\"Own &lt;b&gt;list&lt;/b&gt;\" onclick=\"return fnSettings('settings','1');\">";
    const std::string spamLink = "<a title=\"Quarantine\" onclick=\"return fnSettings('spam','0');\">";
    const std::string expected =
        "<div class=\"tabselect\">\r\n<div class=\"tabimg\">" + ownLink +
        "<img alt=\"Own &lt;b&gt;list&lt;/b&gt;\" src=\"img/o.gif\"></a></div>\r\n<div class=\"tabtext\">" + ownLink +
        "Own &lt;b&gt;list&lt;/b&gt;</a></div>\r\n</div>\r\n"
        "<li>" + spamLink + "<img alt=\"Quarantine\" src=\"img/q.gif\"></a>\r\n<label>" + spamLink +
        "Quarantine</a></label></li>\r\n"
        "<!-- Token: 'TWK_SETTINGS_TABLI[spam,0]' is missing required options (4) -->|";
    EXPECT_EQ(answer.body.substr(0, expected.size()), expected) << answer.body;
    // The page shown is the settings page's own first tab.
    EXPECT_TRUE(Has(answer.body, "never taken for spam")) << answer.body;
    EXPECT_TRUE(Has(answer.body, "old@example.test")) << answer.body;
}

// The tab asked for by "area" and "page" (query or form) is kept in the
// session and shown until another is asked for; without one the page's own
// first tab. What the session keeps is escaped where the page writes it.
TEST_F(SettingsPageTest, CurrentTabIsKeptInTheSession)
{
    DispatchedAnswer answer = Ask("/settings/");
    EXPECT_STREQ(bob->GetValue(CSettingsPage::kAreaValue), "settings");
    EXPECT_EQ(bob->GetValueInt(CSettingsPage::kPageValue), 1);
    EXPECT_TRUE(Has(answer.body, "name=\"area\" value=\"settings\"")) << answer.body;

    answer = Ask("/settings/?area=spam&page=0");
    EXPECT_STREQ(bob->GetValue(CSettingsPage::kAreaValue), "spam");
    EXPECT_TRUE(Has(answer.body, "Quarantine settings of bob")) << answer.body;
    EXPECT_TRUE(Has(answer.body, "<li class=\"select\"><a title=\"Quarantine\"")) << answer.body;
    answer = Ask("/settings/");
    EXPECT_TRUE(Has(answer.body, "Quarantine settings of bob")) << "the session forgot the tab\n" << answer.body;
    EXPECT_FALSE(Has(answer.body, "never taken for spam")) << answer.body;

    // Through the form (as fnSettings posts it): back to the own tab.
    answer = Ask("/settings/", "formtoken=" + token + "&area=settings&page=1");
    EXPECT_TRUE(Has(answer.body, "never taken for spam")) << answer.body;
    EXPECT_EQ(bob->GetValueInt(CSettingsPage::kPageValue), 1);

    // An area the user may not use shows no page, whatever is asked.
    answer = Ask("/settings/?area=denied&page=0");
    EXPECT_FALSE(Has(answer.body, "Quarantine settings")) << answer.body;
    answer = Ask("/settings/?area=%22%3E%3Cscript%3Ex()%3C/script%3E&page=1");
    EXPECT_FALSE(Has(answer.body, "<script>x()")) << answer.body;
    EXPECT_TRUE(Has(answer.body, "value=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\"")) << answer.body;
}

// The import dialog: shown without "SUBMIT"; submitted, each ticked box
// directly followed by its own address field adds that address when it is
// valid and not yet listed, and the answer makes the opener resubmit its
// settings form. Nothing is stored without the session's form token.
TEST_F(SettingsPageTest, DialogImportAddsTickedValidAddressesOnce)
{
    const DispatchedAnswer dialog = Ask("/settings/?action=addressimport&dest=spam");
    EXPECT_EQ(dialog.status, 200);
    EXPECT_TRUE(Has(dialog.body, "name=\"frmaddressimport\"")) << dialog.body;
    EXPECT_TRUE(Has(dialog.body, FormTokenField(*bob))) << dialog.body;
    EXPECT_TRUE(Ask("/settings/?action=other").body.empty());

    const struct {
        const char* form;
        std::vector<std::string> list;
    } cases[] = {
        {"chk2=1&addr2=ann%40example.test", {"old@example.test", "ann@example.test"}},
        {"chk2=1&addr2=Ann%40Example.TEST&chk3=1&addr3=OLD%40example.test", {"old@example.test", "ann@example.test"}},
        {"chk2=1&addr3=cat%40example.test", {"old@example.test"}},
        {"addr2=cat%40example.test", {"old@example.test"}},
        {"chk1=1&addr1=old%40example.test&chk2=1&addr2=ann%40example.test&chk3=1&addr3=ann%40example.test",
         {"old@example.test", "ann@example.test"}},
        {"chk1=1&addr1=not+an+address&chk2=1&addr2=x%40y&chk3=1&addr3=", {"old@example.test"}},
        {"chk1=1&addr1=Carl+%3Ccarl%40example.test%3E%2C+dan%40example.test",
         {"old@example.test", "carl@example.test"}},
        {"chk1=1&addr1=eve%40example.test%0D%0Achk9%3D1", {"old@example.test", "eve@example.test"}},
    };
    for (const auto& c : cases) {
        db.FindRecord("bob", true)->SetSenderList(1, {"old@example.test"});
        const DispatchedAnswer answer =
            Ask("/settings/?action=addressimport&dest=spam", "formtoken=" + token + "&" + c.form + "&SUBMIT=Add");
        EXPECT_EQ(answer.status, 200) << c.form;
        EXPECT_EQ(WhiteList(), c.list) << c.form;
        EXPECT_EQ(answer.body,
                  "<html>\r\n<head>\r\n<script type=\"text/javascript\">\r\n<!--\r\n"
                  "window.opener.document.forms[\"frmusersettings\"].submit();\r\nwindow.close();\r\n"
                  "-->\r\n</script>\r\n</head>\r\n<body>\r\n</body>\r\n</html>\r\n");
    }

    db.FindRecord("bob", true)->SetSenderList(1, {"old@example.test"});
    // Query items are no submitted form: the dialog again.
    EXPECT_TRUE(Has(Ask("/settings/?action=addressimport&dest=spam&SUBMIT=Add&chk2=1&addr2=ann%40example.test&"
                        "formtoken=" +
                        token)
                        .body,
                    "name=\"frmaddressimport\""));
    EXPECT_EQ(Ask("/settings/?action=addressimport&dest=spam", "chk2=1&addr2=ann%40example.test&SUBMIT=Add").status,
              403);
    EXPECT_EQ(WhiteList(), std::vector<std::string>{"old@example.test"});
}

// Address books uploaded with the settings form: the preferred address of
// each contact of a vCard or CSV file joins the list when it is valid and
// new; a file over the limit, one that is no address book and one sent
// without the session's form token store nothing and say why.
TEST_F(SettingsPageTest, UploadedAddressBooksAddTheirValidAddresses)
{
    const std::string vcard =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL;TYPE=INTERNET:ann@example.test\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Broken\r\nEMAIL:broken-at-example\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Old\r\nEMAIL:old@example.test\r\nEND:VCARD\r\n";
    std::string answer = Upload("book.vcf", vcard, {"formtoken=" + token});
    EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
    EXPECT_TRUE(Has(answer, "Addresses added to the white list: 1.")) << answer;
    EXPECT_EQ(WhiteList(), (std::vector<std::string>{"old@example.test", "ann@example.test"}));

    answer = Upload("book.csv", "First Name,Last Name,E-mail Address\r\nCarl,Doe,carl@example.test\r\nX,Y,nonsense\r\n",
                    {"formtoken=" + token});
    EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
    EXPECT_EQ(WhiteList(), (std::vector<std::string>{"old@example.test", "ann@example.test", "carl@example.test"}));

    const struct {
        const char* what;
        std::string fileName;
        std::string content;
        std::vector<std::string> fields;
        const char* status;
        const char* notice;
    } refused[] = {
        {"too large", "big.vcf",
         "BEGIN:VCARD\r\nEMAIL:dan@example.test\r\nEND:VCARD\r\n" +
             std::string(CWebUIServer::kDefaultMaxImportBytes, ' '),
         {"formtoken=" + token}, "413", "it is larger than 1048576 bytes"},
        {"no address book", "notes.txt", "just some words", {"formtoken=" + token}, "422", "not an address book"},
        {"no form token", "book.vcf", "BEGIN:VCARD\r\nEMAIL:dan@example.test\r\nEND:VCARD\r\n", {}, "403",
         "did not come from this page"},
    };
    for (const auto& r : refused) {
        answer = Upload(r.fileName, r.content, r.fields);
        EXPECT_EQ(answer.substr(0, 3), r.status) << r.what << "\n" << answer;
        EXPECT_TRUE(Has(answer, r.notice)) << r.what << "\n" << answer;
        EXPECT_EQ(WhiteList().size(), 3u) << r.what;
    }
}
