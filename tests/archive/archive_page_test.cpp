// The web archive's page through an HTTP server on a loopback port, asked by
// curl with Basic logins of users of a real user database, over messages
// archived in the real store: a user with "archivereview" finds only mail
// of its own addresses and pages through it, an administrator finds all, a
// user without the right and references that are no references or were
// not returned to the user are refused; messages are shown (archived HTML
// made inert), downloaded (python3's zipfile reads the zip), their
// attachments too, resent to the user and forwarded, only by a POST with the
// session's form token.
#include "archive/archive_page.h"
#include "archive/archive_resender.h"
#include "archive/archiver_commands.h"
#include "archiver_admin_fixture.h"
#include "foundation/codecs/base64.h"
#include "scripted_query_port.h"
#include "net/http_response_header.h"
#include "tests/support/build_paths.h"
#include "tests/support/mailcore/process_flow.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/email_body_html.h"
#include "webbase/http_page_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <regex>
#include <set>

namespace {

// Answers every request no page took with a 404.
class ArchiveWebServer : public CHTTPServer {
public:
    ArchiveWebServer() : CHTTPServer("archive-web", 8, 0) { realm.AppendSz("archive-web"); }
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out, int*) override
    {
        WriteHTTPHeader(out->text, 404, nullptr, 0, -1, "text/plain", 0, 0, nullptr, 1, 1);
        return 404;
    }
};

struct WebAnswer {
    int status = 0;
    std::string headers;
    std::string body;

    // The references of the rows listed, and their subjects.
    std::map<std::string, std::string> Rows() const
    {
        std::map<std::string, std::string> rows;
        static const std::regex row("act=view&amp;prm=([0-9]+)'>([^<]*)</a>");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it)
            rows[(*it)[1]] = (*it)[2];
        return rows;
    }
};

struct WebUser {
    const char* name;
    const char* email;
    std::vector<std::string> aliases;
    std::vector<std::pair<const char*, const char*>> settings;
};

const char* const kPassword = "Web-Arch1ve";

class ArchivePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nonce = new std::string(TestNonce());
        const std::string& n = *nonce;
        const std::string html = "From: ext@remote.org\r\nTo: alice@local.org\r\nSubject: <script>alert('s')</script> " + n +
                                 " xss\r\nContent-Type: text/html\r\n\r\n<html><head><title>t</title></head><body>"
                                 "<img src=\"x\" onerror=\"alert(1)\"><script>alert(2)</script><p>hello " +
                                 n + "</p></body></html>\r\n";
        const std::string attached =
            "From: ext@remote.org\r\nTo: alice@local.org\r\nCc: carol@remote.org\r\nSubject: " + n +
            " attach\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
            "Content-Type: text/plain\r\n\r\nsee the report " + n + "\r\n--b1\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
            "Content-Disposition: attachment; filename=\"report.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "cmVwb3J0IGxpbmUgMQpyZXBvcnQgbGluZSAyCg==\r\n--b1--\r\n";
        messages = new std::vector<ArchivedMessage>{
            {Plain("alice@local.org", n + " alice one", "see http://example.org/a?b=1&c=2 for " + n), "ext@remote.org",
             {"alice@local.org"}},
            {Plain("alice2@local.org", n + " alice two", "to the alias " + n), "ext@remote.org", {"alice2@local.org"}},
            {Plain("alice@local.org", n + " alice three", "third " + n), "ext@remote.org", {"alice@local.org"}},
            {html, "ext@remote.org", {"alice@local.org"}},
            {attached, "ext@remote.org", {"alice@local.org"}},
            {Plain("bob@local.org", n + " bob only", "for bob " + n), "ext@remote.org", {"bob@local.org"}},
        };
        archived = ArchiveInSharedStore(*messages, n);
    }
    static void TearDownTestSuite()
    {
        delete nonce;
        delete messages;
    }
    static std::string Plain(const std::string& to, const std::string& subject, const std::string& text)
    {
        return "From: ext@remote.org\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n\r\n" + text + "\r\n";
    }

    void SetUp() override
    {
        if (access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "curl is not installed";
        ASSERT_TRUE(archived);
        ASSERT_TRUE(flow.SetUp(""));
        ASSERT_EQ(users.Open(folder.Path().c_str(), "email"), 0);
        const std::vector<WebUser> made = {
            {"alice", "alice@local.org", {"alice2@local.org"}, {{"archivereview", "on"}, {"archiveviewlistcount", "2"}}},
            {"bob", "bob@local.org", {}, {{"archivereview", "off"}}},
            {"admin", "a@local.org", {}, {}},
        };
        for (const WebUser& user : made) {
            CUserRecord record(&users);
            record.SetUserName(user.name);
            record.SetEmail(user.email);
            record.SetPassword(kPassword);
            record.SetAliases(user.aliases);
            for (const auto& [name, value] : user.settings)
                record.SetSetting(name, value);
            ASSERT_EQ(users.AddUser(&record, true), 1) << user.name;
        }

        archiver = QueryingArchiver();
        archiver->owner = flow.processor.get();
        archiver->ConnectStores(*flow.stores, flow.processor.get());
        archiver->Commands().Connect(&flow.Store(CMailStores::kProcess), &users);

        server.userDB = &users;
        const int port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        host = std::make_unique<CHTTPPageHost>(&server);
        ASSERT_NE(host->AddPage(std::make_unique<CArchivePage>(*archiver, TemplateFolder())), nullptr);
        base = "http://127.0.0.1:" + std::to_string(port) + "/archive/";
        serving = std::make_unique<ServingThread>(server);
    }
    void TearDown() override { serving.reset(); }
    // The folder of the page's templates, ending with '/'.
    virtual std::string TemplateFolder() { return SourcePath("/webui/"); }

    // GET path (after "/archive/") as user, or POST the form items when
    // given (each "name=value", encoded by curl).
    WebAnswer Ask(const std::string& user, const std::string& path, const std::vector<std::string>& form = {})
    {
        const std::string headers = folder.Path("headers"), body = folder.Path("body");
        std::vector<std::string> command = {"curl", "-s",   "--max-time", "60", "-u", user + ":" + kPassword,
                                            "-D",   headers, "-o",         body, "-w", "%{http_code}"};
        for (const std::string& item : form) {
            command.push_back("--data-urlencode");
            command.push_back(item);
        }
        command.push_back(base + path);
        const ToolResult result = RunTool(command, 70000);
        WebAnswer answer;
        answer.status = atoi(result.output.c_str());
        answer.headers = TempFolder::ReadPath(headers);
        answer.body = TempFolder::ReadPath(body);
        return answer;
    }
    // The rows of a search for this test's messages as user, every batch.
    std::map<std::string, std::string> SearchAll(const std::string& user)
    {
        std::map<std::string, std::string> rows = Ask(user, "", {"query=1", "querytext=" + *nonce}).Rows();
        for (int batch = 0; batch < 5; ++batch)
            for (const auto& row : Ask(user, "?act=batch&prm=next").Rows())
                rows.insert(row);
        return rows;
    }
    // The form token of user's session, from the page's list form.
    std::string FormToken(const std::string& user)
    {
        static const std::regex field("name='formtoken' value='([0-9a-f]{32})'");
        const std::string page = Ask(user, "").body;
        std::smatch found;
        return std::regex_search(page, found, field) ? found[1].str() : "<no token in the page>";
    }
    // Whether answer is the page that tells a user without the right so,
    // with the logout and the page's styles.
    static bool RefusedPage(const WebAnswer& answer)
    {
        return answer.headers.find("Content-Type: text/html; charset=UTF-8") != std::string::npos &&
               answer.body.find("<h1>The archive is not open to you</h1>") != std::string::npos &&
               answer.body.find("?action=logout") != std::string::npos &&
               answer.body.find("css/default.css") != std::string::npos;
    }
    static std::string RefOf(const std::map<std::string, std::string>& rows, const std::string& word)
    {
        for (const auto& [ref, subject] : rows)
            if (subject.size() >= word.size() && subject.compare(subject.size() - word.size(), word.size(), word) == 0)
                return ref;
        return "<none>";
    }

    static std::string* nonce;
    static std::vector<ArchivedMessage>* messages;
    static ::testing::AssertionResult archived;

    TempFolder folder;
    ProcessFlow flow;
    CUserDatabase users;
    std::unique_ptr<TestArchiver> archiver;
    ArchiveWebServer server;
    std::unique_ptr<CHTTPPageHost> host;
    std::string base;
    std::unique_ptr<ServingThread> serving;
};

std::string* ArchivePageTest::nonce = nullptr;
std::vector<ArchivedMessage>* ArchivePageTest::messages = nullptr;
::testing::AssertionResult ArchivePageTest::archived = ::testing::AssertionFailure();

}  // namespace

TEST_F(ArchivePageTest, AUserFindsOnlyMailOfItsOwnAddressesInBatches)
{
    const std::string& n = *nonce;
    const WebAnswer first = Ask("alice", "", {"query=1", "querytext=" + n, "formtoken=" + FormToken("alice")});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Rows().size(), 2u) << first.body;
    EXPECT_NE(first.body.find("1-2 of 5"), std::string::npos) << first.body;

    struct Step {
        const char* action;
        const char* shown;  // the batch control's text
        size_t rows;
    } const steps[] = {
        {"?act=batch&prm=next", "3-4 of 5", 2},
        {"?act=batch&prm=next", "5-5 of 5", 1},
        {"?act=batch&prm=prev", "3-4 of 5", 2},
        {"?act=batch&prm=end", "5-5 of 5", 1},
        {"?act=batch&prm=start", "1-2 of 5", 2},
    };
    std::set<std::string> subjects;
    for (const auto& [ref, subject] : first.Rows())
        subjects.insert(subject);
    for (const Step& step : steps) {
        const WebAnswer page = Ask("alice", step.action);
        EXPECT_NE(page.body.find(step.shown), std::string::npos) << step.action << "\n" << page.body;
        EXPECT_EQ(page.Rows().size(), step.rows) << step.action;
        for (const auto& [ref, subject] : page.Rows())
            subjects.insert(subject);
    }
    const std::set<std::string> own = {n + " alice one", n + " alice two", n + " alice three",
                                       "&lt;script&gt;alert(&#39;s&#39;)&lt;/script&gt; " + n + " xss", n + " attach"};
    EXPECT_EQ(subjects, own) << "the alias's mail is found, bob's never";

    // The criteria were saved with the user: a plain visit finds the same.
    CUser* found = nullptr;
    ASSERT_EQ(users.FindUser("alice", &found, 1), CUserDB::kFound);
    std::unique_ptr<CUser> alice(found);
    EXPECT_EQ(std::string(alice->GetSetting("aqtext")), n);
    EXPECT_EQ(Ask("alice", "").Rows().size(), 2u);

    // A criterion that tries to widen the restriction stays one value.
    const WebAnswer widened = Ask("alice", "", {"query=1", "querytext=" + n + "&restrict=bob@local.org,@local.org"});
    EXPECT_EQ(widened.status, 200);
    EXPECT_NE(widened.body.find("name=\"querytext\" value=\"" + n + "&amp;restrict=bob@local.org,@local.org\""),
              std::string::npos)
        << widened.body;
    for (const auto& [ref, subject] : widened.Rows())
        EXPECT_EQ(subject.find("bob"), std::string::npos) << subject;
}

// Ticking "Dates from" with the form's own dates (a year ago to today)
// finds today's mail: the range takes in its end day whole. A range that
// ends the day before finds none of it.
TEST_F(ArchivePageTest, ADateRangeEndingTodayFindsTodaysMail)
{
    const std::string& n = *nonce;
    const std::string form = Ask("alice", "").body;
    std::map<std::string, std::string> picked;
    static const std::regex field("name=\"(date(Start|End)(Day|Month|Year))\" value=\"([0-9]*)\"");
    for (auto it = std::sregex_iterator(form.begin(), form.end(), field); it != std::sregex_iterator(); ++it)
        picked[(*it)[1]] = (*it)[4];
    ASSERT_EQ(picked.size(), 6u) << form;
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    EXPECT_EQ(picked["dateEndDay"], std::to_string(today.tm_mday)) << "the form's end is today";

    const std::string token = "formtoken=" + FormToken("alice");
    const auto search = [&](const std::map<std::string, std::string>& dates) {
        std::vector<std::string> items = {"query=1", "querytext=" + n, "dateEnable=1", token};
        for (const auto& [name, value] : dates)
            items.push_back(name + "=" + value);
        return Ask("alice", "", items);
    };
    const WebAnswer found = search(picked);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_NE(found.body.find("1-2 of 5"), std::string::npos) << found.body;
    EXPECT_EQ(found.Rows().size(), 2u);

    // Today alone, from its own start to its end.
    std::map<std::string, std::string> todayOnly = picked;
    for (const char* part : {"Day", "Month", "Year"})
        todayOnly[std::string("dateStart") + part] = picked[std::string("dateEnd") + part];
    EXPECT_NE(search(todayOnly).body.find("1-2 of 5"), std::string::npos);

    const time_t dayBefore = now - 86400;
    struct tm before {};
    localtime_r(&dayBefore, &before);
    std::map<std::string, std::string> endingBefore = picked;
    endingBefore["dateEndDay"] = std::to_string(before.tm_mday);
    endingBefore["dateEndMonth"] = std::to_string(before.tm_mon + 1);
    endingBefore["dateEndYear"] = std::to_string(before.tm_year + 1900);
    const WebAnswer none = search(endingBefore);
    EXPECT_TRUE(none.Rows().empty()) << none.body;
}

// A search by link, or by a form without the session's token, searches but
// leaves the user's saved search alone; the page's own form saves it, and a
// saved text with line breaks and quotes reads back as it was, adding no
// setting of its own.
TEST_F(ArchivePageTest, OnlyThePagesOwnFormSavesTheSearch)
{
    const std::string& n = *nonce;
    const std::string token = FormToken("alice");
    auto saved = [this](const char* setting) {
        CUser* found = nullptr;
        EXPECT_EQ(users.FindUser("alice", &found, 1), CUserDB::kFound);
        std::unique_ptr<CUser> alice(found);
        return alice ? std::string(alice->GetSetting(setting)) : "<no alice>";
    };
    const struct {
        const char* what;
        std::string path;
        std::vector<std::string> form;
        std::string stored;
    } steps[] = {
        {"search by link", "?query=1&querytext=" + n, {}, ""},
        {"link carrying the token", "?query=1&querytext=" + n + "&formtoken=" + token, {}, ""},
        {"form without the token", "", {"query=1", "querytext=" + n}, ""},
        {"form with another token", "", {"query=1", "querytext=" + n, "formtoken=" + std::string(32, '0')}, ""},
        {"the page's form", "", {"query=1", "querytext=" + n, "formtoken=" + token}, n},
    };
    for (const auto& step : steps) {
        const WebAnswer answer = Ask("alice", step.path, step.form);
        ASSERT_EQ(answer.status, 200) << step.what << "\n" << answer.body;
        EXPECT_EQ(answer.Rows().size(), 2u) << step.what << "\n" << answer.body;
        EXPECT_EQ(saved("aqtext"), step.stored) << step.what;
    }

    const std::string text = "two\nlines \"quoted\"\nlang=xx";
    ASSERT_EQ(Ask("alice", "", {"query=1", "querytext=" + text, "formtoken=" + token}).status, 200);
    EXPECT_EQ(saved("aqtext"), text);
    EXPECT_EQ(saved("lang"), "");
}

// The list as a reader takes it in: each row's date a time element (UTC
// for the page's script, which shows it in the reader's zone; as text the
// server's local time, readable), the recipients, the size and the
// attachment mark, no template text left over; and a search without any
// criterion lists the recent mail rather than nothing.
TEST_F(ArchivePageTest, TheListShowsDatesRecipientsSizesAndMarksAndAnEmptySearchTheRecentMail)
{
    const WebAnswer recent = Ask("alice", "", {"query=1", "formtoken=" + FormToken("alice")});
    ASSERT_EQ(recent.status, 200) << recent.body;
    EXPECT_FALSE(recent.Rows().empty()) << recent.body;

    const WebAnswer all = Ask("admin", "", {"query=1", "querytext=" + *nonce});
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.body.find("\\n"), std::string::npos) << all.body;
    EXPECT_EQ(all.body.find("<?"), std::string::npos) << all.body;
    static const std::regex row(
        "<td class='date'><time datetime=\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\">"
        "([A-Z][a-z]{2} \\d{1,2}, \\d{4}, \\d\\d:\\d\\d)</time></td><td class='from' title='([^']*)'>[^<]*</td>"
        "<td class='to' title='[^']*'>([^<]*)</td><td class='subject'><a [^>]*>([^<]*)</a></td>"
        "<td class='att'>(<img [^>]*>)?</td><td class='size'>([^<]*)</td>");
    std::map<std::string, std::vector<std::string>> shown;  // subject: from, to, attachment mark, size
    for (auto it = std::sregex_iterator(all.body.begin(), all.body.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& found = *it;
        // The readable text is the same moment as the UTC stamp.
        struct tm utc {};
        ASSERT_NE(strptime(found[1].str().c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr);
        const time_t when = timegm(&utc);
        struct tm local {};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof text, "%b %-d, %Y, %H:%M", &local);
        EXPECT_EQ(found[2].str(), text);
        EXPECT_LT(std::abs(std::difftime(time(nullptr), when)), 86400.0) << found[1];
        shown[found[5]] = {found[3], found[4], found[6].matched ? "mark" : "", found[7]};
    }
    ASSERT_EQ(shown.size(), 6u) << all.body;
    const std::string& n = *nonce;
    EXPECT_EQ(shown[n + " attach"][2], "mark");
    EXPECT_EQ(shown[n + " alice one"][2], "");
    for (const auto& [subject, columns] : shown) {
        EXPECT_EQ(columns[0], "ext@remote.org") << subject;
        EXPECT_NE(columns[1].find(subject.find("bob") != std::string::npos ? "bob@local.org" : "@local.org"),
                  std::string::npos)
            << subject << ": " << columns[1];
        EXPECT_TRUE(std::regex_match(columns[3], std::regex("[1-9][0-9]* bytes"))) << subject << ": " << columns[3];
    }
    // Sizes are told apart: the HTML message is larger than a plain one.
    EXPECT_NE(shown[n + " alice one"][3], shown["&lt;script&gt;alert(&#39;s&#39;)&lt;/script&gt; " + n + " xss"][3]);
}

TEST_F(ArchivePageTest, AnAdministratorFindsAllAndAUserWithoutTheRightIsRefused)
{
    const std::map<std::string, std::string> all = SearchAll("admin");
    EXPECT_NE(RefOf(all, " bob only"), "<none>");
    EXPECT_EQ(all.size(), 6u);

    // The user without the right gets a page that says so and leads on
    // (the areas, the logout), never a row.
    const WebAnswer bob = Ask("bob", "", {"query=1", "querytext=" + *nonce});
    EXPECT_EQ(bob.status, 403);
    EXPECT_TRUE(RefusedPage(bob)) << bob.headers << bob.body;
    EXPECT_TRUE(bob.Rows().empty());
    EXPECT_EQ(Ask("mallory", "").status, 401);
}

// A page that asks nothing is answered from the components' kept output, on
// the server's thread with the connection kept (no "Connection: close" of
// the worker's answer) and the same bytes; an action or a search draws it
// afresh, and a right taken away is refused at the next request.
TEST_F(ArchivePageTest, AnUnchangedPageComesFromTheKeptComponentsUntilSomethingChanges)
{
    const auto closes = [](const WebAnswer& answer) {
        static const std::regex close("\r\nConnection: *close\r\n", std::regex::icase);
        return std::regex_search(answer.headers, close);
    };
    archiver->webUIRightCheck = 0;
    const struct {
        const char* what;
        std::string path;
        std::vector<std::string> form;
        bool drawn;  // drawn afresh behind a worker, else from the kept output
        bool withToken = false;  // the form carries the session's form token (as the page's own form)
    } steps[] = {
        {"first page", "", {}, true},
        {"the same page", "", {}, false},
        {"search posted", "", {"query=1", "querytext=" + *nonce}, true, true},
        {"the searched page", "", {}, false},
        {"the searched page, asked by POST", "", {"other=1"}, false},
        {"next batch", "?act=batch&prm=next", {}, true},
        {"marked dirty", "", {"dirty=1"}, true},
        {"the batch again", "", {}, false},
    };
    WebAnswer last;
    for (const auto& step : steps) {
        std::vector<std::string> form = step.form;
        if (step.withToken)
            form.push_back("formtoken=" + FormToken("alice"));
        const WebAnswer answer = Ask("alice", step.path, form);
        ASSERT_EQ(answer.status, 200) << step.what << "\n" << answer.body;
        EXPECT_EQ(closes(answer), step.drawn) << step.what << "\n" << answer.headers;
        if (!step.drawn)
            EXPECT_EQ(answer.body, last.body) << step.what;
        if (std::string(step.what) == "next batch")
            EXPECT_NE(answer.Rows(), last.Rows()) << "the batch moved";
        last = answer;
    }
    EXPECT_EQ(last.Rows().size(), 2u) << last.body;

    // The right taken away: the next page that asks nothing is refused.
    CUser* found = nullptr;
    ASSERT_EQ(users.FindUser("alice", &found, 1), CUserDB::kFound);
    std::unique_ptr<CUserRecord> alice(static_cast<CUserRecord*>(found));
    alice->SetSetting("archivereview", "off");
    ASSERT_GE(users.SaveUser(alice.get(), true, false), 0);
    const WebAnswer refused = Ask("alice", "");
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(RefusedPage(refused)) << refused.body;
    alice->SetSetting("archivereview", "on");
    ASSERT_GE(users.SaveUser(alice.get(), true, false), 0);
    EXPECT_TRUE(closes(Ask("alice", ""))) << "drawn afresh once the right is back";
}

// A page answered from the kept output writes about the user record as it
// stands: a setting saved through the user database shows at the next page,
// however long the right to the archive is trusted.
TEST_F(ArchivePageTest, AKeptPageShowsTheUsersSettingsAsSaved)
{
    archiver->webUIRightCheck = 3600;
    const auto styled = [](const WebAnswer& answer, const std::string& sheet) {
        return answer.body.find("/css/" + sheet + "\"") != std::string::npos;
    };
    ASSERT_EQ(Ask("alice", "").status, 200);
    const WebAnswer kept = Ask("alice", "");
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_TRUE(styled(kept, "default.css")) << kept.body;

    CUser* found = nullptr;
    ASSERT_EQ(users.FindUser("alice", &found, 1), CUserDB::kFound);
    std::unique_ptr<CUserRecord> alice(static_cast<CUserRecord*>(found));
    for (const char* style : {"night", ""}) {
        alice->SetSetting("emlstyle", style);
        ASSERT_GE(users.SaveUser(alice.get(), true, false), 0);
        const WebAnswer shown = Ask("alice", "");
        ASSERT_EQ(shown.status, 200) << shown.body;
        EXPECT_EQ(shown.headers.find("Connection: close"), std::string::npos) << "answered from the kept output";
        EXPECT_TRUE(styled(shown, *style ? std::string(style) + ".css" : "default.css")) << style << "\n" << shown.body;
    }
}

TEST_F(ArchivePageTest, ReferencesThatAreNoneOrWereNotReturnedAreRefused)
{
    const std::string bobRef = RefOf(SearchAll("admin"), " bob only");
    ASSERT_NE(bobRef, "<none>");
    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_EQ(own.size(), 5u);
    const std::string aliceRef = RefOf(own, " alice one");
    const std::string token = "formtoken=" + FormToken("alice");
    struct Case {
        std::string path;
        int status;
    } const cases[] = {
        {"?act=view&prm=12%26index%3Dxml", 400},
        {"?act=view&prm=..%2F1", 400},
        {"?act=view&prm=12345678901234567890", 400},
        {"?act=view&prm=", 400},
        {"?act=resend&prm=1%20OR%201", 400},
        {"?act=resend&prm=selected&chk1=" + aliceRef + "&chk2=x" + aliceRef, 400},
        {"download/?act=download&prm=eml&ref=" + aliceRef + "%0D%0AX-Bad:%201", 400},
        {"?act=view&prm=" + bobRef, 404},
        {"?act=resend&prm=" + bobRef, 404},
        {"?act=fwdto&prm=selected&addrfwd=boss%40remote.org&chk1=" + aliceRef + "&chk2=" + bobRef, 404},
        {"download/?act=download&prm=eml&ref=" + bobRef, 404},
        {"download/?act=download&prm=eml&ref=" + aliceRef, 200},
    };
    for (const Case& c : cases) {
        const bool sending = c.path.find("act=resend") != std::string::npos || c.path.find("act=fwdto") != std::string::npos;
        const WebAnswer answer = sending ? Ask("alice", c.path, {token}) : Ask("alice", c.path);
        EXPECT_EQ(answer.status, c.status) << c.path << "\n" << answer.body;
        if (c.status == 400)
            EXPECT_EQ(answer.body, "Invalid message reference: a reference is 1 to 19 digits\n") << c.path;
        if (c.status == 404) {
            EXPECT_NE(answer.headers.find("Content-Type: text/html; charset=UTF-8"), std::string::npos) << c.path;
            EXPECT_NE(answer.body.find("<h1>No such message</h1>"), std::string::npos) << c.path << answer.body;
            EXPECT_NE(answer.body.find("css/default.css"), std::string::npos) << c.path;
            EXPECT_NE(answer.body.find("?action=logout"), std::string::npos) << c.path;
        }
    }
    EXPECT_TRUE(flow.Queue().empty());
    EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
}

TEST_F(ArchivePageTest, MessagesAreShownInertlyAndDownloadedWhole)
{
    const std::string& n = *nonce;
    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_EQ(own.size(), 5u);

    // Plain text: escaped, links open outside, line ends as breaks.
    const WebAnswer one = Ask("alice", "?act=view&prm=" + RefOf(own, " alice one"));
    ASSERT_EQ(one.status, 200);
    EXPECT_NE(one.body.find("target=\"wndExternal\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("?b=1&amp;c=2"), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("<h2 class=\"archivesubject\">" + n + " alice one"), std::string::npos) << one.body;
    EXPECT_EQ(one.body.find(">Cc<"), std::string::npos) << "no Cc row without a Cc\n" << one.body;

    // Archived HTML and a hostile subject: nothing of them runs.
    CUser* found = nullptr;
    ASSERT_EQ(users.FindUser("alice", &found, 1), CUserDB::kFound);
    std::unique_ptr<CUserRecord> alice(static_cast<CUserRecord*>(found));
    alice->SetSetting("archiveviewhtml", "HTML");
    ASSERT_GE(users.SaveUser(alice.get(), true, false), 0);
    // As HTML the text is shown in a sandboxed frame whose answer runs
    // nothing, sends no form and loads nothing from elsewhere; the page
    // itself runs only its own scripts.
    const std::string xssRef = RefOf(own, " xss");
    const auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const char* mode : {"HTML", "text"}) {
        alice->SetSetting("archiveviewhtml", mode);
        ASSERT_GE(users.SaveUser(alice.get(), true, false), 0);
        const WebAnswer xss = Ask("alice", "?acomp=waev&act=view&prm=" + xssRef);
        ASSERT_EQ(xss.status, 200) << mode;
        EXPECT_NE(xss.headers.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
                  std::string::npos)
            << xss.headers;
        const bool html = std::string(mode) == "HTML";
        EXPECT_EQ(xss.body.find(std::string("<iframe class=\"archivebody\" sandbox=\"") + kEmailBodySandbox +
                                "\" title=\"Message text\" src=\"download/?acomp=waev&amp;act=body&amp;ref=" + xssRef +
                                "\"></iframe>") !=
                      std::string::npos,
                  html)
            << mode << "\n" << xss.body;
        const WebAnswer shown = html ? Ask("alice", "download/?acomp=waev&act=body&ref=" + xssRef) : xss;
        ASSERT_EQ(shown.status, 200) << mode;
        if (html)
            EXPECT_NE(shown.headers.find(kEmailBodyPolicy), std::string::npos) << shown.headers;
        EXPECT_EQ(lowered(shown.body).find("<script>"), std::string::npos) << mode << "\n" << shown.body;
        EXPECT_EQ(lowered(shown.body).find(" onerror="), std::string::npos) << mode << "\n" << shown.body;
        EXPECT_NE(shown.body.find("hello " + n), std::string::npos) << mode << "\n" << shown.body;
    }
    // The page's own choice of text or HTML, over the setting.
    const WebAnswer chosen = Ask("alice", "?acomp=waev&act=format&prm=text");
    EXPECT_NE(chosen.body.find("<a class=\"current\" aria-current=\"true\" href=\"?acomp=waev&amp;act=format&amp;prm=text\">Text</a>"),
              std::string::npos)
        << chosen.body;
    EXPECT_EQ(chosen.body.find("<iframe"), std::string::npos) << chosen.body;

    // Downloads: the message byte for byte, named by its subject, or zipped.
    const std::string& message = (*messages)[0].message;
    const std::string ref = RefOf(own, " alice one");
    const WebAnswer eml = Ask("alice", "download/?act=download&prm=eml&ref=" + ref);
    ASSERT_EQ(eml.status, 200);
    EXPECT_TRUE(eml.body == message) << eml.body;
    EXPECT_NE(eml.headers.find("Content-Type: message/rfc822"), std::string::npos) << eml.headers;
    EXPECT_NE(eml.headers.find("Content-Disposition: attachment; filename=\"" + n + "_alice_one.eml\"; filename*=UTF-8''" +
                               n + "%5Falice%5Fone%2Eeml\r\n"),
              std::string::npos)
        << eml.headers;
    const WebAnswer zip = Ask("alice", "download/?act=download&prm=zip&fmt=zip&ref=" + ref);
    ASSERT_EQ(zip.status, 200);
    EXPECT_NE(zip.headers.find("Content-Type: application/x-zip-compressed"), std::string::npos) << zip.headers;
    EXPECT_NE(zip.headers.find("filename=\"" + n + "_alice_one.zip\""), std::string::npos) << zip.headers;
    folder.Write("got.zip", zip.body);
    const ToolResult read = RunTool({"python3", "-c",
                                     "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                     "print(z.namelist()[0])\nsys.stdout.buffer.write(z.read(z.namelist()[0]))",
                                     folder.Path("got.zip")});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, n + "_alice_one.eml\n" + message);

    // An attachment of the message viewed, by its listed name.
    const WebAnswer view = Ask("alice", "?acomp=waev&act=view&prm=" + RefOf(own, " attach"));
    ASSERT_EQ(view.status, 200);
    EXPECT_NE(view.body.find("1. report.txt"), std::string::npos) << view.body;
    EXPECT_NE(view.body.find("<tr><th scope=row>Cc</th><td>carol@remote.org</td></tr>"), std::string::npos)
        << view.body;
    const WebAnswer attachment = Ask("alice", "download/?acomp=waev&act=atch&prm=1.%20REPORT.txt");
    ASSERT_EQ(attachment.status, 200) << attachment.body;
    EXPECT_EQ(attachment.body, "report line 1\nreport line 2\n");
    EXPECT_NE(attachment.headers.find(
                  "Content-Disposition: attachment; filename=\"report.txt\"; filename*=UTF-8''report%2Etxt\r\n"),
              std::string::npos)
        << attachment.headers;
    EXPECT_EQ(Ask("alice", "download/?acomp=waev&act=atch&prm=other.txt").status, 404);
}

// A download the store cannot give (a reference it does not hold, a part
// the viewed message does not have) answers the page a reference of another
// user's message answers, word for word: the answer does not tell whether
// a message exists that the user may not read.
TEST_F(ArchivePageTest, ADownloadThatCannotBeGivenAnswersTheNoMessagePage)
{
    const std::string bobRef = RefOf(SearchAll("admin"), " bob only");
    ASSERT_NE(bobRef, "<none>");
    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_EQ(Ask("alice", "?acomp=waev&act=view&prm=" + RefOf(own, " attach")).status, 200);
    const WebAnswer notYours = Ask("alice", "download/?act=download&prm=eml&ref=" + bobRef);
    ASSERT_EQ(notYours.status, 404) << notYours.body;
    struct Case {
        std::string user;
        std::string path;
    } const cases[] = {
        {"admin", "download/?act=download&prm=eml&ref=987654321"},
        {"admin", "download/?acomp=wael&act=download&prm=zip&fmt=zip&ref=987654321"},
        {"alice", "download/?acomp=waev&act=atch&prm=other.txt"},
    };
    for (const Case& c : cases) {
        const WebAnswer answer = Ask(c.user, c.path);
        EXPECT_EQ(answer.status, 404) << c.user << " " << c.path << "\n" << answer.body;
        EXPECT_NE(answer.headers.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos)
            << c.path << "\n" << answer.headers;
        EXPECT_NE(answer.body.find("<h1>No such message</h1>"), std::string::npos) << c.path << answer.body;
        EXPECT_NE(answer.body.find("css/default.css"), std::string::npos) << c.path;
        EXPECT_NE(answer.body.find("?action=logout"), std::string::npos) << c.path;
        if (c.user == "alice")
            EXPECT_EQ(answer.body, notYours.body) << c.path;
    }
}

TEST_F(ArchivePageTest, ResendGoesToTheUserAndForwardToAValidAddressOnly)
{
    const std::string& n = *nonce;
    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_EQ(own.size(), 5u);
    const std::string two = RefOf(own, " alice two"), three = RefOf(own, " alice three");
    const std::string token = FormToken("alice");

    // Without the session's token in the body, as a link or another
    // site's form would send it, nothing goes out.
    const struct {
        const char* what;
        std::string path;
        std::vector<std::string> form;
    } unsent[] = {
        {"link", "?act=resend&prm=" + two, {}},
        {"link with the token", "?act=resend&prm=" + two + "&formtoken=" + token, {}},
        {"form without the token", "", {"act=resend", "prm=" + two}},
        {"form with another token", "", {"act=resend", "prm=" + two, "formtoken=" + std::string(32, '0')}},
        {"forward without the token", "?act=fwdto&prm=" + two, {"addrfwd=boss@remote.org"}},
    };
    for (const auto& u : unsent) {
        const WebAnswer refused = Ask("alice", u.path, u.form);
        EXPECT_EQ(refused.status, 403) << u.what;
        EXPECT_EQ(refused.body, "Nothing was resent or forwarded: the form is out of date or did not come from this "
                                "page\n")
            << u.what;
    }
    EXPECT_TRUE(flow.Queue().empty());

    // No mail server is set: the resent message waits for one.
    const WebAnswer resent = Ask("alice", "", {"act=resend", "prm=" + two, "formtoken=" + token});
    ASSERT_EQ(resent.status, 200);
    EXPECT_NE(resent.body.find("Queued 1 of 1 message: no mail server (relay) is set, so it waits in the Retry "
                               "store until one is"),
              std::string::npos)
        << resent.body;
    EXPECT_EQ(resent.body.find("Resent"), std::string::npos) << resent.body;
    const QueuedEmail queued = flow.QueuedWith("Subject: [Archived] " + n + " alice two");
    EXPECT_EQ(queued.recipients, std::vector<std::string>{"alice@local.org"}) << "the user's own address, not the alias";
    EXPECT_EQ(queued.systype, "archive");

    // Forwarding to no valid address sends nothing.
    for (const char* address : {"", "boss", "boss@", "a b@c.org"}) {
        const WebAnswer refused =
            Ask("alice", "?act=fwdto&prm=" + three, {std::string("addrfwd=") + address, "formtoken=" + token});
        EXPECT_EQ(refused.status, 200) << address;
    }
    EXPECT_EQ(flow.Queue().size(), 1u);

    const WebAnswer forwarded =
        Ask("alice", "?act=fwdto&prm=selected&chk1=" + two + "&chk2=" + three,
            {"addrfwd=boss@remote.org", "formtoken=" + token});
    EXPECT_NE(forwarded.body.find("Forwarded 2 of 2 messages</p>"), std::string::npos) << forwarded.body;
    EXPECT_EQ(flow.QueuedWith("Subject: [Archived] " + n + " alice three").recipients,
              std::vector<std::string>{"boss@remote.org"});
    EXPECT_EQ(flow.Queue().size(), 3u);

    // The list's own form, as a browser posts it: each ticked box
    // "chk<ref>=<ref>" in the body.
    const WebAnswer ticked = Ask("alice", "", {"act=fwdto", "prm=selected", "chk" + three + "=" + three,
                                               "addrfwd=boss@remote.org", "formtoken=" + token});
    EXPECT_NE(ticked.body.find("Forwarded 1 of 1 message</p>"), std::string::npos) << ticked.body;
    // With a mail server set, resent mail leaves.
    CConfig relay;
    ASSERT_EQ(relay.LoadText("[SMTPSender]\nHost=mail.local.org\n"), 0);
    archiver->Commands().Resender().ReadRelaySettings(relay, flow.descriptor.root);
    const WebAnswer resentTicked =
        Ask("alice", "", {"act=resend", "prm=selected", "chk" + two + "=" + two, "formtoken=" + token});
    EXPECT_NE(resentTicked.body.find("Resent 1 of 1 message</p>"), std::string::npos) << resentTicked.body;
    EXPECT_EQ(flow.Queue().size(), 5u);
    EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
}

// Resend and forward say what they did: with nothing ticked, or no valid
// address to forward to, the page says that nothing was sent; what an
// action did is said in its answer alone, not on the next search.
TEST_F(ArchivePageTest, ResendAndForwardSayWhatTheyDidOnce)
{
    const std::map<std::string, std::string> own = SearchAll("alice");
    const std::string three = RefOf(own, " alice three");
    const std::string token = FormToken("alice");
    const auto status = [](const WebAnswer& answer) {
        std::smatch line;
        return std::regex_search(answer.body, line, std::regex("<p class=\"archivestatus\" role=\"status\">([^<]*)</p>"))
                   ? line[1].str()
                   : "<no status line>";
    };
    CConfig relay;
    ASSERT_EQ(relay.LoadText("[SMTPSender]\nHost=mail.local.org\n"), 0);
    archiver->Commands().Resender().ReadRelaySettings(relay, flow.descriptor.root);
    // A message resent from the viewer, then the list's form with nothing
    // ticked: the second answer does not repeat the first.
    EXPECT_EQ(status(Ask("alice", "", {"act=resend", "prm=" + three, "formtoken=" + token})),
              "Resent 1 of 1 message");
    const struct {
        const char* what;
        std::vector<std::string> form;
        const char* said;
    } cases[] = {
        {"resend, nothing ticked", {"act=resend", "prm=selected"}, "Nothing was resent: no message was ticked"},
        {"forward, nothing ticked",
         {"act=fwdto", "prm=selected", "addrfwd=boss@remote.org"},
         "Nothing was forwarded: no message was ticked"},
        {"forward, no valid address",
         {"act=fwdto", "prm=selected", "chk" + three + "=" + three, "addrfwd=boss@"},
         "Nothing was forwarded: the address to forward to is not a valid e-mail address"},
        {"a search after them", {"query=1", "querytext=" + *nonce}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> form = c.form;
        form.push_back("formtoken=" + token);
        const WebAnswer answer = Ask("alice", "", form);
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_EQ(status(answer), c.said) << c.what;
    }
    EXPECT_EQ(status(Ask("alice", "")), "");
    EXPECT_EQ(flow.Queue().size(), 1u);
}

TEST_F(ArchivePageTest, AnAnswerThatIsNoXMLIsLoggedAndKeptAndShowsNoResults)
{
    ServerProcess store;
    std::string error;
    const int port = StartScriptedQueryPort(store, "        status, body = 200, \"<results total='1'><result ref='1'\"\n", error);
    ASSERT_NE(port, 0) << error;
    archiver->location.queryPort = port;

    const WebAnswer answer = Ask("alice", "", {"query=1", "querytext=" + *nonce});
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("No archived messages found"), std::string::npos) << answer.body;
    EXPECT_TRUE(answer.Rows().empty());
    bool logged = false;
    for (const std::string& line : archiver->Lines().lines)
        logged = logged || line.rfind("Errorparsing XML response from Otsrel Archvie Store '", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(TempFolder::ReadPath(SharedOstrel::Get().Folder() + "temp/webui/invalid.xml"),
              "<results total='1'><result ref='1'");
    // The reference of an answer that did not read was never returned.
    EXPECT_EQ(Ask("alice", "?act=view&prm=1").status, 404);
}

namespace {

// A one-pixel PNG, the picture an archived HTML message carries.
constexpr const char* kPixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The page over a store that holds one HTML message of alice's that shows
// a picture of its own ("cid:"), one from elsewhere and one of the server
// itself, and links to a page elsewhere.
class ArchivePagePictures : public ArchivePageTest {
protected:
    static void SetUpTestSuite()
    {
        nonce = new std::string(TestNonce());
        const std::string& n = *nonce;
        const std::string related =
            "From: ext@remote.org\r\nTo: alice@local.org\r\nSubject: " + n +
            " pictures\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r1\"\r\n\r\n--r1\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Logo <img src=\"cid:logo@remote.org\" "
            "alt=\"logo\"></p><p><a href=\"https://example.org/page?a=1&amp;b=2\">read more</a></p>"
            "<img src=\"http://remote.test/track.gif\"><img src=\"?acomp=waev&amp;act=close\"><p>" + n +
            "</p></body></html>\r\n--r1\r\nContent-Type: image/png; name=\"logo.png\"\r\n"
            "Content-ID: <logo@remote.org>\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kPixelPng) + "\r\n--r1--\r\n";
        messages = new std::vector<ArchivedMessage>{{related, "ext@remote.org", {"alice@local.org"}}};
        archived = ArchiveInSharedStore(*messages, n);
    }
};

}  // namespace

// An HTML message shows in its frame with its own picture, asked from the
// viewer's download of that part (which is listed with the attachments),
// its links live and opening apart from the page, and the pictures of
// elsewhere and of the server itself held back without being asked for,
// with a line that says so.
TEST_F(ArchivePagePictures, TheFrameShowsTheMessagesOwnPicturesAndLiveLinks)
{
    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_EQ(own.size(), 1u);
    const std::string ref = own.begin()->first;
    ASSERT_EQ(Ask("alice", "?acomp=waev&act=format&prm=html").status, 200);
    ASSERT_EQ(Ask("alice", "?act=view&prm=" + ref).status, 200);
    const WebAnswer page = Ask("alice", "");
    EXPECT_NE(page.body.find("<a href=\"download/?acomp=waev&amp;act=atch&amp;prm=1%2E%20logo%2Epng\">1. logo.png</a>"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find(std::string("sandbox=\"") + kEmailBodySandbox + "\""), std::string::npos) << page.body;

    const WebAnswer frame = Ask("alice", "download/?acomp=waev&act=body&ref=" + ref);
    ASSERT_EQ(frame.status, 200) << frame.body;
    EXPECT_NE(frame.headers.find(kEmailBodyPolicy), std::string::npos) << frame.headers;
    EXPECT_NE(frame.body.find("<img src=\"?acomp=waev&amp;act=atch&amp;prm=1%2E%20logo%2Epng\" alt=\"logo\">"),
              std::string::npos)
        << frame.body;
    EXPECT_EQ(frame.body.find("cid:"), std::string::npos) << frame.body;
    EXPECT_NE(frame.body.find("<a href=\"https://example.org/page?a=1&amp;b=2\">read more</a>"), std::string::npos)
        << frame.body;
    EXPECT_NE(frame.body.find("<base target=\"_blank\">"), std::string::npos) << frame.body;
    EXPECT_EQ(frame.body.find("TWKSAFE"), std::string::npos) << frame.body;
    EXPECT_NE(frame.body.find(kHeldPicturesNote), std::string::npos) << frame.body;
    // Held pictures keep their address only after a "#", where nothing asks for it.
    const std::regex source("<img src=\"([^\"#]*)[^\"]*\"");
    std::vector<std::string> sources;
    for (auto it = std::sregex_iterator(frame.body.begin(), frame.body.end(), source); it != std::sregex_iterator(); ++it)
        sources.push_back((*it)[1]);
    ASSERT_EQ(sources.size(), 3u) << frame.body;
    EXPECT_EQ(sources[0], "?acomp=waev&amp;act=atch&amp;prm=1%2E%20logo%2Epng");
    for (size_t i = 1; i < sources.size(); ++i)
        EXPECT_EQ(sources[i].rfind("data:image/gif;base64,", 0), 0u) << sources[i];

    // The picture is the part's bytes, under its own type; its place in
    // the list and its name both have to match.
    const WebAnswer picture = Ask("alice", "download/?acomp=waev&act=atch&prm=1.%20logo.png");
    ASSERT_EQ(picture.status, 200) << picture.body;
    EXPECT_NE(picture.headers.find("Content-Type: image/png"), std::string::npos) << picture.headers;
    CStr decoded;
    Base64Decode(std::string_view(kPixelPng), decoded);
    EXPECT_EQ(picture.body, std::string(decoded.data, static_cast<size_t>(decoded.length)));
    EXPECT_EQ(Ask("alice", "download/?acomp=waev&act=atch&prm=2.%20logo.png").status, 404);
    EXPECT_EQ(Ask("alice", "download/?acomp=waev&act=atch&prm=logo.png").status, 200);
    // Without the right to the archive nothing of it is answered.
    EXPECT_EQ(Ask("bob", "download/?acomp=waev&act=atch&prm=1.%20logo.png").status, 403);
}

namespace {

// The page's shipped templates, each with a line of shared tokens added.
class ArchivePageSharedTokens : public ArchivePageTest {
protected:
    std::string TemplateFolder() override
    {
        const struct {
            const char* file;
            const char* added;
        } templates[] = {
            {"webarchive.tmpl", "<p class=\"shared\">page <?TWK_ANYVAR_formtoken?> <?TWK_REQUESTVAR_probe?></p>"},
            {"webarchivequerylist.tmpl", "<p class=\"shared\">list <?TWK_ANYVAR_formtoken?></p>"},
            {"webarchiveviewer.tmpl", "<p class=\"shared\">viewer <?TWK_ANYVAR_formtoken?></p>"},
            {"webarchiveemailattach.tmpl", ""},
            {"webnav.tmpl", ""},
        };
        for (const auto& t : templates)
            folder.Write(std::string("webui/") + t.file,
                         TempFolder::ReadPath(SourcePath("/webui/") + t.file) + t.added);
        return folder.Path() + "webui/";
    }

    // The session value a part's line of shared tokens wrote (the form
    // token, which the session keeps), and the rest of the line after it;
    // "<none>" when the line is not there.
    static std::string Shared(const WebAnswer& answer, const std::string& part, std::string* rest = nullptr)
    {
        std::smatch line;
        const std::regex pattern("<p class=\"shared\">" + part + " ([A-Za-z0-9]+)([^<]*)</p>");
        if (!std::regex_search(answer.body, line, pattern))
            return "<none>";
        if (rest)
            *rest = line[2];
        return line[1];
    }
};

}  // namespace

// The page, its list and its viewer write the tokens every page shares
// (a value of the session), and a page answered from the kept output, where the
// request is at hand, a request's value, escaped.
TEST_F(ArchivePageSharedTokens, PageListAndViewerWriteTheSharedTokens)
{
    archiver->webUIRightCheck = 3600;
    const WebAnswer drawn = Ask("alice", "");
    ASSERT_EQ(drawn.status, 200) << drawn.body;
    const std::string id = Shared(drawn, "page");
    EXPECT_EQ(id.size(), 32u) << drawn.body;
    EXPECT_EQ(Shared(drawn, "list"), id) << drawn.body;

    std::string probe;
    const WebAnswer kept = Ask("alice", "?probe=%3Cb%3Ex");
    EXPECT_EQ(Shared(kept, "page", &probe), id) << kept.body;
    EXPECT_EQ(probe, " &lt;b&gt;x");

    const std::map<std::string, std::string> own = SearchAll("alice");
    ASSERT_FALSE(own.empty());
    const WebAnswer viewed = Ask("alice", "?act=view&prm=" + own.begin()->first);
    EXPECT_EQ(Shared(viewed, "viewer"), id) << viewed.body;
}
