// The help page: each way of not finding a topic (no file, a file without a
// root, a broken file, no parameters, an unknown protocol or client) shows
// its error and "Topic not found" in place of the topic's parts; a topic
// found gives its text, its attribute and its text rendered as a template
// with the shared tokens. The shipped files answer through the server.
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

#include <memory>
#include <string>

namespace {

constexpr const char* kHelpTokens =
    "E[<?TWK_HELP_ERROR?>] N[<?TWK_HELP_NODE_text?>] A[<?TWK_HELP_ATTR_title?>] T[<?TWK_HELP_TMPL_text?>] "
    "U[<?TWK_NOT_HELP?>] S[<?TWK_REQUESTVAR_q?>]";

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
    std::string shown = body;
    for (size_t at = shown.find(folder.Path()); at != std::string::npos; at = shown.find(folder.Path()))
        shown.replace(at, folder.Path().size(), "<folder>/");
    return shown;
}

}  // namespace

TEST(HelpPage, TopicOrTheReasonThereIsNone)
{
    const std::string notFound = "N[Topic not found] A[Topic not found] T[Topic not found] ";
    const std::string tail = "U[<!-- Unknown token: TWK_NOT_HELP -->] S[&lt;x&gt;]";
    struct Case {
        const char* help;  // null: no file
        const char* query;
        std::string body;
    } cases[] = {
        {nullptr, "?protocol=imap&client=tb&q=<x>", "E[Missing <folder>/help.xml] " + notFound + tail},
        {"<!-- no element -->", "?protocol=imap&client=tb&q=<x>",
         "E[<folder>/help.xml missing root node] " + notFound + tail},
        {kHelpFile, "?q=<x>", "E[<folder>/help.xml missing root node] " + notFound + tail},
        {kHelpFile, "?protocol=imap&q=<x>", "E[Topic not found] " + notFound + tail},
        {kHelpFile, "?protocol=imap&client=other&q=<x>", "E[Topic not found] " + notFound + tail},
        {kHelpFile, "?protocol=pop3&client=tb&q=<x>", "E[Topic not found] " + notFound + tail},
        {kHelpFile, "?protocol=IMAP&client=tb&q=<x>", "E[Topic not found] " + notFound + tail},
        // The topic's text is the product's own markup; the values the
        // shared tokens write in it are escaped.
        {kHelpFile, "?protocol=imap&client=tb&q=<x>",
         "E[] N[<b>q=<?TWK_REQUESTVAR_q?></b><?TWK_NOPE?>] A[Mail & more] "
         "T[<b>q=&lt;x&gt;</b><!-- Unknown token: TWK_NOPE -->] " + tail},
        {kHelpFile, "?protocol=pop3&client=other&q=<x>", "E[] N[pop] A[POP] T[pop] " + tail},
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

// The server's help page, below the root that asks for a login, shows the
// shipped topics to a logged-in user, with the user's own values.
TEST(HelpPage, ShippedTopicsAnswerThroughTheServer)
{
    WorkingFolderScope sources(SourceFolder());
    TestUserDB users;
    users.Add("bob", "bob-secret");
    CWebUIServer server;
    server.userDB = &users;
    server.CreatePages();
    server.Areas().AddPage(std::make_unique<CWebPage>("mail", CWebHandler::kLogin));
    server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
    CWebSession* session = nullptr;
    ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &session), 0);
    const std::string cookie = "Cookie: secureid=" + std::string(session->cookieText.data) + "\r\n";

    EXPECT_EQ(DispatchRequest(server, "/help/?protocol=imap&client=thunderbird").body.find("Thunderbird"),
              std::string::npos)
        << "the page asks for a login first";
    for (const char* topic : {"protocol=imap&client=thunderbird", "protocol=imap&client=other",
                              "protocol=pop3&client=thunderbird", "protocol=smtp&client=other"}) {
        const DispatchedAnswer answer = DispatchRequest(server, std::string("/help/?") + topic, cookie);
        EXPECT_EQ(answer.status, 200) << topic;
        EXPECT_NE(answer.head.find("text/html"), std::string::npos) << topic;
        EXPECT_NE(answer.body.find("<b>bob</b>"), std::string::npos) << topic << answer.body;
        EXPECT_EQ(answer.body.find("Topic not found"), std::string::npos) << topic << answer.body;
        EXPECT_EQ(answer.body.find("Unknown token"), std::string::npos) << topic << answer.body;
    }
    const DispatchedAnswer unknown = DispatchRequest(server, "/help/?protocol=imap&client=nothing", cookie);
    EXPECT_NE(unknown.body.find("<p class=\"error\">Topic not found</p>"), std::string::npos) << unknown.body;
}
