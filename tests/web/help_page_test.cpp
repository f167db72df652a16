// The help page: each way of not finding a topic (no file, a file without a
// root, a broken file, no parameters, an unknown protocol or client) shows
// its error and "Topic not found" in place of the topic's parts; a topic
// found gives its text, its attribute and its text rendered as a template
// with the shared tokens. The shipped files answer through the server, and
// the shipped topics name the address where each area really answers.
#include "foundation/text/string_replace.h"
#include "web/help_page.h"

#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/web_ui_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kHelpTokens =
    "E[<?TWK_HELP_ERROR?>] N[<?TWK_HELP_NODE_text?>] A[<?TWK_HELP_ATTR_title?>] T[<?TWK_HELP_TMPL_text?>] "
    "U[<?TWK_NOT_HELP?>] S[<?TWK_REQUESTVAR_q?>] L[<?TWK_HELP_TOPICS?>]";

constexpr const char* kHelpFile =
    "<?xml version=\"1.0\"?>\n<help>\n"
    " <protocol uid=\"imap\">\n"
    "  <client uid=\"tb\" title=\"Mail &amp; more\"><text>&lt;b&gt;q=&lt;?TWK_REQUESTVAR_q?&gt;&lt;/b&gt;"
    "&lt;?TWK_NOPE?&gt;</text></client>\n"
    " </protocol>\n"
    " <protocol uid=\"pop3\"><client uid=\"other\" title=\"POP\"><text>pop</text></client></protocol>\n"
    "</help>\n";

// The body the help page answers for target with the help file holding
// helpText (none when null).
std::string HelpBody(const char* helpText, const std::string& target, int* status = nullptr)
{
    TempFolder folder;
    const std::string templatePath = folder.Write("webhelp.tmpl", kHelpTokens);
    if (helpText)
        folder.Write("help.xml", helpText);
    CHelpPage page(nullptr, templatePath, folder.Path() + "help.xml");
    BuiltRequest built(target);
    CSendBuffer out;
    const int answered = page.HandleRequest(nullptr, &built.request, &out);
    if (status)
        *status = answered;
    const std::string body = SplitAnswer(answered, out).body;
    // The folder's name differs every run.
    return ReplaceAll(body, folder.Path(), "<folder>/");
}

// A web interface at url in the shipped files, its areas the pages named
// names (each asking for a login, the first the root, the others below it),
// and bob logged in.
struct HelpServer {
    HelpServer(std::initializer_list<const char*> names, const std::string& url = {})
    {
        users.Add("bob", "bob-secret");
        server.userDB = &users;
        server.configuredURL = url;
        server.CreatePages();
        int order = 0;
        for (const char* name : names) {
            auto area = std::make_unique<CWebPage>(name, CWebHandler::kLogin);
            area->AddStaticFolders();
            area->order = ++order;
            server.Areas().AddPage(std::move(area));
        }
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        if (server.CreateSession("bob", "127.0.0.1", &session) == 0)
            cookie = "Cookie: secureid=" + std::string(session->cookieText.data) + "\r\n";
    }

    WorkingFolderScope sources{SourceFolder()};
    TestUserDB users;
    CWebUIServer server;
    CWebSession* session = nullptr;
    std::string cookie;  // bob's session; empty when it could not be made
};

}  // namespace

TEST(HelpPage, TopicOrTheReasonThereIsNone)
{
    const std::string notFound = "N[Topic not found] A[Topic not found] T[Topic not found] ";
    const std::string tail = "U[<!-- Unknown token: TWK_NOT_HELP -->] S[&lt;x&gt;] ";
    // The file's topics, listed where none was found, each a link by its
    // uids and its title.
    const std::string topics =
        "L[<ul class=\"helptopics\"><li><a href=\"?protocol=imap&amp;client=tb\">Mail &amp; more</a></li>"
        "<li><a href=\"?protocol=pop3&amp;client=other\">POP</a></li></ul>]";
    const std::string back = "L[<p class=\"helpback\"><a href=\"?\">All help topics</a></p>]";
    struct Case {
        const char* help;  // null: no file
        const char* query;
        std::string body;
    } cases[] = {
        {nullptr, "?protocol=imap&client=tb&q=<x>", "E[Missing <folder>/help.xml] " + notFound + tail + "L[]"},
        {nullptr, "?q=<x>", "E[Missing <folder>/help.xml] " + notFound + tail + "L[]"},
        {"<!-- no element -->", "?protocol=imap&client=tb&q=<x>",
         "E[<folder>/help.xml missing root node] " + notFound + tail + "L[]"},
        // Without a topic asked for, the page is the list of topics.
        {kHelpFile, "?q=<x>", "E[] N[] A[Help topics] T[] " + tail + topics},
        {kHelpFile, "?protocol=imap&q=<x>", "E[Topic not found] " + notFound + tail + topics},
        {kHelpFile, "?protocol=imap&client=other&q=<x>", "E[Topic not found] " + notFound + tail + topics},
        {kHelpFile, "?protocol=pop3&client=tb&q=<x>", "E[Topic not found] " + notFound + tail + topics},
        {kHelpFile, "?protocol=IMAP&client=tb&q=<x>", "E[Topic not found] " + notFound + tail + topics},
        // The topic's text is the product's own markup; the values the
        // shared tokens write in it are escaped.
        {kHelpFile, "?protocol=imap&client=tb&q=<x>",
         "E[] N[<b>q=<?TWK_REQUESTVAR_q?></b><?TWK_NOPE?>] A[Mail & more] "
         "T[<b>q=&lt;x&gt;</b><!-- Unknown token: TWK_NOPE -->] " + tail + back},
        {kHelpFile, "?protocol=pop3&client=other&q=<x>", "E[] N[pop] A[POP] T[pop] " + tail + back},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_EQ(HelpBody(c.help, std::string("/help/") + c.query, &status), c.body) << c.query;
        EXPECT_EQ(status, 200);
    }
    // A file that is not well-formed says so.
    const std::string broken = HelpBody("<help><protocol uid=\"imap\">", "/help/?protocol=imap&client=tb");
    EXPECT_EQ(broken.rfind("E[<folder>/help.xml is not well-formed: ", 0), 0u) << broken;
    EXPECT_NE(broken.find("N[Topic not found]"), std::string::npos) << broken;
}

TEST(HelpPage, WithoutItsTemplateThePageAnswers500)
{
    CHelpPage page(nullptr, "/nonexistent/webhelp.tmpl", "/nonexistent/help.xml");
    BuiltRequest built("/help/?protocol=imap&client=tb");
    CSendBuffer out;
    EXPECT_EQ(page.HandleRequest(nullptr, &built.request, &out), 500);
}

// The server's help page, below the root that asks for a login, lists the
// shipped topics to a logged-in user and shows each with the user's own
// values and the style sheet linked from the root (which, as every area,
// serves the static folders); the topics send no
// reader to a server this system does not run (IMAP, POP3).
TEST(HelpPage, ShippedTopicsAnswerThroughTheServer)
{
    HelpServer web({"mail"});
    CWebUIServer& server = web.server;
    ASSERT_FALSE(web.cookie.empty());
    const std::string& cookie = web.cookie;

    EXPECT_EQ(DispatchRequest(server, "/help/").body.find("helptopics"), std::string::npos)
        << "the page asks for a login first";
    const DispatchedAnswer list = DispatchRequest(server, "/help/", cookie);
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.head.find("text/html; charset=UTF-8"), std::string::npos) << list.head;
    EXPECT_NE(list.body.find("<h1>Help topics</h1>"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("<p class=\"error\"></p>"), std::string::npos) << list.body;
    std::vector<std::string> topics;
    const std::regex link("<li><a href=\"\\?(protocol=[a-z]+&amp;client=[a-z]+)\">");
    for (std::sregex_iterator it(list.body.begin(), list.body.end(), link), end; it != end; ++it)
        topics.push_back(std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"));
    EXPECT_GE(topics.size(), 4u) << list.body;
    for (const std::string& topic : topics) {
        const DispatchedAnswer answer = DispatchRequest(server, "/help/?" + topic, cookie);
        EXPECT_EQ(answer.status, 200) << topic;
        EXPECT_NE(answer.head.find("text/html"), std::string::npos) << topic;
        EXPECT_NE(answer.body.find("<b>bob</b>"), std::string::npos) << topic << answer.body;
        for (const char* absent : {"Topic not found", "Unknown token", "IMAP", "POP3", " 143", " 993", " 110", " 995"})
            EXPECT_EQ(answer.body.find(absent), std::string::npos) << topic << ": " << absent << "\n" << answer.body;
    }
    // The page links its style sheet from the root, which serves it.
    EXPECT_NE(list.body.find("href=\"/css/default.css\""), std::string::npos) << list.body;
    const DispatchedAnswer style = DispatchRequest(server, "/css/default.css", cookie);
    EXPECT_EQ(style.status, 200);
    EXPECT_NE(style.head.find("Content-Type: text/css"), std::string::npos) << style.head;
    const DispatchedAnswer unknown = DispatchRequest(server, "/help/?protocol=imap&client=nothing", cookie);
    EXPECT_NE(unknown.body.find("<p class=\"error\">Topic not found</p>"), std::string::npos) << unknown.body;
}

// The shipped topics of webmail and of the quarantine name the address where
// each area answers: the site's root for the area at the root of the tree,
// its own folder for one below it.
TEST(HelpPage, ShippedTopicsNameWhereEachAreaAnswers)
{
    struct Case {
        std::initializer_list<const char*> areas;  // the first is the root
        const char* webmail;
        const char* quarantine;
    } cases[] = {
        {{"webmail", "spam"}, "http://mail.example/", "http://mail.example/spam/"},
        {{"spam", "webmail"}, "http://mail.example/webmail/", "http://mail.example/"},
        {{"archive", "webmail", "spam"}, "http://mail.example/webmail/", "http://mail.example/spam/"},
    };
    for (const Case& c : cases) {
        HelpServer web(c.areas, "http://mail.example");
        ASSERT_FALSE(web.cookie.empty());
        for (const auto& [topic, address] : {std::pair{"webmail", c.webmail}, std::pair{"quarantine", c.quarantine}}) {
            SCOPED_TRACE(std::string(*c.areas.begin()) + " at the root, the topic " + topic);
            const DispatchedAnswer answer =
                DispatchRequest(web.server, std::string("/help/?protocol=web&client=") + topic, web.cookie);
            EXPECT_EQ(answer.status, 200);
            EXPECT_NE(answer.body.find(std::string("<b>") + address + "</b>"), std::string::npos) << answer.body;
            // The address the topic names is one the server answers.
            const std::string path = std::string(address).substr(std::strlen("http://mail.example"));
            EXPECT_EQ(DispatchRequest(web.server, path, web.cookie).status, 200) << path;
        }
    }
}
