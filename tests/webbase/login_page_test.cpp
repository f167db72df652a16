// The login page of a node with a login template: each login result's
// message from the options of its token (nothing where the template gives
// none), the fields, the URL and the button with what the request sent
// escaped, the node's own tokens, and a password reminder asked for on the
// page.
#include "webbase/http_interface.h"
#include "webbase/web_page.h"

#include "core/service/template.h"
#include "net/send_buffer.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dispatched_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A login page with a token of its own and, when asked, a reminder it can
// send.
class ReminderPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int ExpandPageToken(const char* url, CTemplate* page, int32_t tokenIndex, CStr& out) override
    {
        if (strcmp(page->GetToken(tokenIndex), "TWK_PAGE_OWN") != 0)
            return 0;
        out.AppendSz("own");
        ownTokenURL = url;
        return 1;
    }
    int PasswordReadvise(const char* userName, CStr& out) override
    {
        if (!reminds)
            return CWebPage::PasswordReadvise(userName, out);
        out.AppendSz("[reminded ");
        out.AppendSz(userName);
        out.AppendSz("]");
        return -7;
    }
    bool reminds = false;
    std::string ownTokenURL;  // the URL the page's own token was last expanded for
};

// The node "mail" of an interface, whose login template is text.
struct LoginTemplateFixture {
    // An empty text: the test loads the template.
    explicit LoginTemplateFixture(const std::string& text)
    {
        if (!text.empty())
            EXPECT_EQ(page.LoadBuffer(text.c_str(), nullptr, "login"), 1);
        node.SetLoginTemplate(&page);
    }
    // The node's login page for result, asked by target (with form).
    DispatchedAnswer Show(int result, const std::string& target = "/mail", const std::string& form = {})
    {
        BuiltRequest built(target, {}, form);
        CSendBuffer out;
        return SplitAnswer(node.ShowLoginPage(result, {}, "127.0.0.1", &built.request, &out), out);
    }

    CHTTPInterface server{4, 0};
    ReminderPage node{&server, "mail", CWebHandler::kLogin};
    CTemplate page;
};

}  // namespace

TEST(WebLoginTemplate, EachResultShowsTheOptionOfItsMessage)
{
    LoginTemplateFixture full(
        "[<?TWK_LOGIN_ERROR[no user,wrong,expired,sent,unsupported,caps,throttled,other,plain]?>]");
    LoginTemplateFixture shortList("[<?TWK_LOGIN_ERROR[x,y]?>]");
    LoginTemplateFixture bare("[<?TWK_LOGIN_ERROR?>]");
    const struct {
        int result;
        const char* full;
        const char* shortList;  // with only two options
    } cases[] = {
        {0, "", ""},       {-2, "", ""},         {-3, "expired", ""},     {-4, "no user", "x"},
        {-5, "wrong", "y"}, {-6, "caps", ""},    {-7, "sent", ""},        {-8, "unsupported", ""},
        {-9, "throttled", ""}, {-1, "other", ""}, {-10, "plain", ""}, {-11, "other", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(full.Show(c.result).body, "[" + std::string(c.full) + "]") << c.result;
        EXPECT_EQ(shortList.Show(c.result).body, "[" + std::string(c.shortList) + "]") << c.result;
        EXPECT_EQ(bare.Show(c.result).body, "[]") << c.result;
    }

    // The shipped template has a message for every result that needs one.
    LoginTemplateFixture shipped("");
    ASSERT_EQ(shipped.page.Load(SourcePath("/webui/weblogin.tmpl").c_str(), nullptr), 1);
    const struct {
        int result;
        const char* message;
    } messages[] = {
        {-3, "The session is invalid or has expired."},
        {-5, "The password specified is incorrect."},
        {-6, "The password specified is incorrect. Is capslock on?"},
        {-9, "Too many failed logins from this address; try again later."},
        {-1, "An unknown error occurred with the login."},
    };
    for (const auto& m : messages)
        EXPECT_NE(shipped.Show(m.result).body.find("<p class=\"error\">" + std::string(m.message) + "</p>"),
                  std::string::npos)
            << m.result;
}

TEST(WebLoginTemplate, TheFieldsCarryWhatTheRequestSentEscaped)
{
    LoginTemplateFixture login("<form action='<?TWK_LOGIN_URL?>'><?TWK_LOGIN_USER?><?TWK_LOGIN_PASS?>"
                               "<?TWK_LOGIN_SUBMIT[Log in 'now']?><?TWK_LOGIN_SUBMIT?></form>"
                               "<?TWK_PAGE_OWN?>|<?TWK_NOBODY?>");
    const DispatchedAnswer plain = login.Show(-2);
    // The page itself is a good answer; the handler says a login is needed.
    EXPECT_EQ(plain.status, 401);
    EXPECT_EQ(plain.head.rfind("HTTP/1.1 200", 0), 0u) << plain.head;
    EXPECT_NE(plain.head.find("Content-Type: text/html"), std::string::npos) << plain.head;
    EXPECT_EQ(plain.body.substr(0, plain.body.find("</form>") + 7),
              "<form action='/mail'><input type='TEXT' name='TWK_USER' value=''>"
              "<input type='PASSWORD' name='TWK_PASS'>"
              "<INPUT TYPE='SUBMIT' NAME='TWK_LOGIN' VALUE='Log in &#39;now&#39;'>"
              "<INPUT TYPE='SUBMIT' NAME='TWK_LOGIN' VALUE=''></form>");
    // The node's own token with the URL; the rest through the template's handlers.
    EXPECT_EQ(plain.body.substr(plain.body.find("</form>") + 7), "own|<!-- Unknown token: 'TWK_NOBODY' -->");
    EXPECT_EQ(login.node.ownTokenURL, "/mail");
    // The tokens every page shares come before the node's own, with what
    // the request sent escaped.
    LoginTemplateFixture shared("<?TWK_REQUESTVAR_lang?>|<?TWK_SECUREID?>|<?TWK_PAGE_OWN?>");
    EXPECT_EQ(shared.Show(-2, "/mail?lang=%3Cb%3E").body, "&lt;b&gt;||own");

    const struct {
        const char* what;
        std::string target;
        std::string form;
        const char* user;  // the user field's value as written
        const char* url;   // the form's action as written
    } cases[] = {
        {"query", "/mail?TWK_USER=+bob+", "", "bob", "/mail"},
        {"query before form", "/mail?TWK_USER=bob", "TWK_USER=ann", "bob", "/mail"},
        {"form", "/mail", "TWK_USER=ann", "ann", "/mail"},
        {"quotes and brackets dropped", "/mail?TWK_USER=%27%3E%3Cb%22", "", "b", "/mail"},
        {"ampersand", "/mail?TWK_USER=a%26b", "", "a&amp;b", "/mail"},
        {"hostile URL", "/mail/'><script>x</script>", "", "", "/mail/&#39;&gt;&lt;script&gt;x&lt;/script&gt;"},
    };
    for (const auto& c : cases) {
        const DispatchedAnswer answer = login.Show(-5, c.target, c.form);
        EXPECT_NE(answer.body.find("value='" + std::string(c.user) + "'>"), std::string::npos) << c.what << answer.body;
        EXPECT_EQ(answer.body.rfind("<form action='" + std::string(c.url) + "'>", 0), 0u) << c.what << answer.body;
        EXPECT_EQ(answer.body.find("<script"), std::string::npos) << c.what << answer.body;
        EXPECT_EQ(login.node.ownTokenURL, c.target.substr(0, c.target.find('?'))) << c.what;
    }
}

TEST(WebLoginTemplate, AReminderAskedForOnThePageGivesTheMessageOfItsResult)
{
    LoginTemplateFixture login("[<?TWK_LOGIN_ERROR[no user,wrong,expired,sent,unsupported]?>]");
    // The base sends none: "not supported".
    EXPECT_EQ(login.Show(-2, "/mail?TWK_USER=bob", "actionvar=readviseemail").body, "[unsupported]");
    login.node.reminds = true;
    EXPECT_EQ(login.Show(-2, "/mail?TWK_USER=bob", "actionvar=readviseemail").body, "[reminded bob][sent]");
    // Only the form field asks; anything else leaves the result alone.
    EXPECT_EQ(login.Show(-5, "/mail?TWK_USER=bob&actionvar=readviseemail").body, "[wrong]");
    EXPECT_EQ(login.Show(-5, "/mail?TWK_USER=bob", "actionvar=readvise").body, "[wrong]");
}
