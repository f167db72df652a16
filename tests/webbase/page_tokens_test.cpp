// The tokens every page shares, as one table of golden outputs over a small
// page tree, request, session and user: the order names are matched in,
// the variables with their conditions, the URL and port tokens, the style,
// the user's fields and controls, the menu entries and area tabs, and
// hostile values from the request, the session and the user record coming
// out as inert text.
#include "webbase/http_interface.h"
#include "webbase/page_tokens.h"
#include "webbase/web_page.h"

#include "core/service/template.h"
#include "foundation/text/string_replace.h"
#include "net/auth_user_db.h"
#include "net/http_web_session.h"
#include "tests/support/core/fake_app_host.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/test_user_db.h"
#include "webbase/form_token.h"
#include "webbase/login_value.h"
#include "webbase/web_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

void SetText(CStr& field, const char* text)
{
    field.Set(static_cast<int32_t>(std::strlen(text)), text);
}

// The page "settings" below the root "main", beside "help" and the page
// "admin" that only an administrator may use; a POST of "/settings" with a
// query, headers and a form; a session with a value; the user bob.
struct TokenFixture {
    TokenFixture()
        : request("/settings?view=list&q=%3Cscript%3Ealert(1)%3C%2Fscript%3E&n=%22onmouseover%3D%22alert(1)",
                  "X-Evil: <img src=x onerror=alert(1)>\r\nX-Plain: plain\r\n",
                  "a=bcd&p=%27%3E%3Csvg%20onload%3Dalert(1)%3E&view=post")
    {
        SetText(server.url, "http://mail.example.com:8080/");
        SetText(server.pathPrefix, "/pre");
        server.plain.port = 8080;
        SetText(server.plain.host, "10.0.0.5");
        SetText(server.adminAddress, "admin@example.com");
        SetText(server.adminName, "Admin <root>");
        server.styles.AddCopy("Default");
        server.styles.AddCopy("Blue");
        root.AddChild(&settings);
        root.AddChild(&help);
        root.AddChild(&admin);
        root.SetServer(&server);
        settings.SetCharset("utf-8");
        EXPECT_EQ(session.MakeId("bob"), 0);
        session.SetValue("link", "javascript:alert(1)");
        session.SetValue("enc", "&lt;script&gt;");
        session.clockOffset = -5400;
        SetText(user.name, "bob");
        user.SetSetting("d", "Bob <b>\"B\"</b>");
        user.SetSetting("e", "bob@example.com");
        user.SetSetting("emlstyle", "Blue");
        user.SetSetting("colour", "Blue");
        user.SetSetting("note", "' onfocus='alert(1)");
        user.SetSetting("html", "on");
        user.SetSetting("alias", "anne.long.name@example.com,bob.longer.name@example.com,c@example.com");
        user.SetSetting("lists", "pear, <b>apple</b> ,Fig,,");
        user.SetSetting("birthday", "Tue, 17 Jun 2003");
        context.session = &session;
        context.request = &request.request;
        context.user = &user;
    }

    // The expansion of token on the page "settings", and whether it was a
    // shared token.
    std::string Expand(const std::string& token, int* handled = nullptr)
    {
        CTemplate page;
        EXPECT_EQ(page.LoadBuffer(("<?" + token + "?>").c_str(), nullptr, "tokens"), 1);
        CStr out;
        const int result = settings.ExpandCommonToken(context, page.GetToken(0), &page, 0, out);
        if (handled)
            *handled = result;
        return out.data ? std::string(out.data, static_cast<size_t>(out.length)) : "";
    }

    // Admin pages answer only the user "root".
    struct AdminPage : CWebPage {
        using CWebPage::CWebPage;
        bool IsUserAllowed(CUser* who) override { return who && std::string(who->GetName()) == "root"; }
    };

    CHTTPInterface server;
    CWebPage root{"main"};
    CWebPage settings{"settings"};
    CWebPage help{"help"};
    AdminPage admin{"admin"};
    BuiltRequest request;
    CWebSession session;
    CUser user;
    PageTokenContext context;
};

// One token, how the fixture is changed first, and its expansion; "{sid}"
// stands for the session's id.
struct TokenCase {
    const char* token;
    void (*adjust)(TokenFixture&);
    const char* expected;
};

void NoUser(TokenFixture& f)
{
    f.context.user = nullptr;
    f.context.session = nullptr;
}
void NoStyle(TokenFixture& f) { f.user.SetSetting("emlstyle", ""); }
void Port80(TokenFixture& f) { f.server.plain.port = 80; }
void NoColour(TokenFixture& f) { f.user.SetSetting("colour", ""); }
void PasswordsDiffer(TokenFixture& f) { f.settings.passwordChangeResult = 1; }
void EmptyPasswordGiven(TokenFixture& f) { f.settings.passwordChangeResult = 2; }
void LdapPassword(TokenFixture& f) { SetText(f.user.password, "$ldap$cn=bob"); }
void AheadHourAndHalf(TokenFixture& f) { f.session.clockOffset = 5400; }
void LoggedIn(TokenFixture& f) { f.session.SetUser("bob"); }

const TokenCase kTokenCases[] = {
    // Matching order: the longer name first, TWK_STYLES taken as TWK_STYLE;
    // the style sheet named from the root (after the URL prefix).
    {"TWK_URL_PORT", nullptr, "8080"},
    {"TWK_URL_SERVER", nullptr, "mail.example.com"},
    {"TWK_URL", nullptr, "http://mail.example.com:8080/"},
    {"TWK_STYLES", NoStyle,
     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\"/>\n"
     "<link type=\"text/css\"  rel=\"stylesheet\" href=\"/pre/css/default.css\" media=\"screen\"/>"},
    {"TWK_STYLE", nullptr,
     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\"/>\n"
     "<link type=\"text/css\" rel=\"stylesheet\" href=\"/pre/css/blue.css\" media=\"screen\"/>"},
    {"TWK_USER_PASSWORDHIDDEN", LdapPassword, "$ldap$"},
    {"TWK_USER_PASSWORDSHOW", LdapPassword, "(Password as stored in LDAP)"},
    {"TWK_USER_PASSWORD", nullptr, ""},
    {"TWK_COMPONENTS_END", nullptr, "</form>"},
    // Host and port of the listening server.
    {"TWK_WEBUI_PROTOCOL", nullptr, "http"},
    {"TWK_WEBUI_HOST", nullptr, "10.0.0.5"},
    {"TWK_WEBUI_PORT", nullptr, ":8080"},
    {"TWK_WEBUI_PORT", Port80, ""},
    {"TWK_PREFIX", nullptr, "/pre"},
    {"TWK_THIS_URL", nullptr, "/settings"},
    {"TWK_LOGOUT_URL", nullptr, "/pre/settings?action=logout"},
    // A visitor's session is named in its page; a user's goes by its cookie alone.
    {"TWK_SECUREID", nullptr, "{sid}"},
    {"TWK_SECUREID", LoggedIn, ""},
    {"TWK_CHARSET", nullptr, "utf-8"},
    {"twk_output_encoding", nullptr, "utf-8"},
    {"TWK_XMLVERSION_HEADER", nullptr, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"},
    {"xml version=\"1.0\"", nullptr, "<?xml version=\"1.0\"?>"},
    // Variables, plain and through the conditional form.
    {"TWK_REQUESTVAR_view", nullptr, "list"},
    {"TWK_REQUESTVAR_view=list?selected:", nullptr, "selected"},
    {"TWK_REQUESTVAR_view=li?yes:no", nullptr, "yes"},
    {"TWK_REQUESTVAR_view!=list?yes:no", nullptr, "no"},
    {"TWK_REQUESTVAR_view=grid?yes:no", nullptr, "no"},
    {"TWK_REQUESTVAR_none=?yes:no", nullptr, "no"},
    {"TWK_REQUESTVAR_view=?yes:no", nullptr, "yes"},
    {"TWK_REQUESTVAR_view!=?yes:no", nullptr, "no"},
    {"TWK_REQUESTVAR_none!=?yes:no", nullptr, "yes"},
    {"TWK_REQUESTVAR_view?yes:no", nullptr, ""},
    {"TWK_POSTVAR_a=b?yes:no", nullptr, "yes"},
    {"TWK_POSTVAR_view", nullptr, "post"},
    {"TWK_ANYVAR_view", nullptr, "post"},
    {"TWK_ANYVAR_link", nullptr, "javascript:alert(1)"},
    {"TWK_HTTPHDR_X-Plain:", nullptr, "plain"},
    // Hostile values come out as text.
    {"TWK_REQUESTVAR_q", nullptr, "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"TWK_REQUESTVAR_n", nullptr, "&quot;onmouseover=&quot;alert(1)"},
    {"TWK_HTTPHDR_X-Evil:", nullptr, "&lt;img src=x onerror=alert(1)&gt;"},
    {"TWK_POSTVAR_p", nullptr, "&#39;&gt;&lt;svg onload=alert(1)&gt;"},
    {"TWK_ANYVAR_p", nullptr, "&#39;&gt;&lt;svg onload=alert(1)&gt;"},
    {"TWK_ANYVAR_enc", nullptr, "&amp;lt;script&amp;gt;"},
    {"TWK_DISPLAY_NAME", nullptr, "Bob &lt;b&gt;&quot;B&quot;&lt;/b&gt;"},
    {"TWK_USER_FIELD(note)", nullptr, "&#39; onfocus=&#39;alert(1)"},
    {"TWK_ADMIN_NAME", nullptr, "Admin &lt;root&gt;"},
    // The user's fields and controls.
    {"TWK_USER_NAME", nullptr, "bob"},
    {"TWK_USER_EMAIL", nullptr, "bob@example.com"},
    {"TWK_USER_NAME", NoUser, ""},
    {"TWK_ADMIN_EMAIL", nullptr, "admin@example.com"},
    {"TWK_ADMIN_EMAIL", NoUser, ""},
    {"TWK_USER_FIELD(alias)", nullptr,
     "anne.long.name@example.com,\r\nbob.longer.name@example.com,c@example.com"},
    {"TWK_USER_LIST[lists,class=\"wide\"]", nullptr,
     "<SELECT class=wide name=userdatalistlists>\r\n<OPTION >&lt;b&gt;apple&lt;/b&gt;</OPTION><OPTION >Fig</OPTION>"
     "<OPTION >pear</OPTION></SELECT>"},
    {"TWK_USER_TOGGLE[html,checked,]", nullptr, ""},
    {"TWK_USER_TOGGLE[html,checked,plain]", nullptr, "checked"},
    {"TWK_USER_SELECT[colour,red,!blue]", nullptr,
     "<select name=setusrfieldcolour>\r\n<OPTION >red</OPTION><OPTION SELECTED>blue</OPTION></select>\n"},
    {"TWK_USER_SELECT[colour,!red,blue]", NoColour,
     "<select name=setusrfieldcolour>\r\n<OPTION SELECTED>red</OPTION><OPTION >blue</OPTION></select>\n"},
    {"TWK_USER_SELECT[emlstyle,TWK_STYLES]", nullptr,
     "<select name=setusrfieldemlstyle>\r\n<OPTION >Default</OPTION><OPTION SELECTED>Blue</OPTION></select>\n"},
    {"TWK_USER_SELECT", nullptr, ""},
    {"TWK_PASSWORDERROR[differ,empty]", nullptr, ""},
    {"TWK_PASSWORDERROR[differ,empty]", PasswordsDiffer, "differ"},
    {"TWK_PASSWORDERROR[differ,empty]", EmptyPasswordGiven, "empty"},
    {"TWK_PASSWORDERROR[differ]", EmptyPasswordGiven, ""},
    {"TWK_BROWSEROFFSET", nullptr, "-5400"},
    {"TWK_BROWSEROFFSETHOURS", nullptr, "-2"},
    {"TWK_BROWSEROFFSETHOURS", AheadHourAndHalf, "2"},
    {"TWK_BROWSEROFFSETTZ", nullptr, "-0130"},
    {"TWK_BROWSEROFFSETTZ", AheadHourAndHalf, "+0130"},
    {"TWK_BROWSEROFFSET", NoUser, ""},
    // Menu entries and area tabs; an entry the user may not use is left out;
    // an entry's picture is named from the root.
    {"TWK_MENU_TABLI[help,help.gif,Help]", nullptr,
     "<li ><a title=\"Help\" href=\"/pre/help/\"><img src=\"/pre/img/help.gif\" alt=\"Help\" />\r\n</a>"
     "<label><a title=\"Help\" href=\"/pre/help/\">Help</a></label></li>\r\n"},
    {"twk_menu_tabli[settings,set.gif,Settings]", nullptr,
     "<li class=\"select\"><a title=\"Settings\" href=\"/pre/settings/\"><img src=\"/pre/img/set.gif\" "
     "alt=\"Settings\" />\r\n</a><label><a title=\"Settings\" href=\"/pre/settings/\">Settings</a>"
     "</label></li>\r\n"},
    {"TWK_MENU_TAB[help,menu,x,help.gif,text,Help]", nullptr,
     "<div class=\"menu\">\r\n<div class=\"Help\">\r\n<a title=\"Help\" href=\"/pre/help/\">"
     "<img src=\"/pre/img/help.gif\" alt=\"Help\" />\r\n</a></div>\r\n<div class=\"text\">\r\n"
     "<a title=\"Help\" href=\"/pre/help/\">Help</a></div>\r\n</div>\r\n"},
    {"TWK_MENU_TAB[help,menu,x,help.gif]", nullptr,
     "<!-- Token: 'TWK_MENU_TAB[help,menu,x,help.gif]' is missing required options (5) -->"},
    // The root answers at "/", whatever its name.
    {"TWK_MENU_TABLI[main,m.gif,Main]", nullptr,
     "<li ><a title=\"Main\" href=\"/pre/\"><img src=\"/pre/img/m.gif\" alt=\"Main\" />\r\n</a>"
     "<label><a title=\"Main\" href=\"/pre/\">Main</a></label></li>\r\n"},
    {"TWK_MENU_TABLI[admin,a.gif,Admin]", nullptr, ""},
    {"TWK_MENU_TABLI[nowhere,a.gif,Nowhere]", nullptr, ""},
    {"TWK_AREA_TAB[<tr>,Help,help,h.gif,</tr>]", nullptr,
     "<tr><td class=headertab><a class=headertab title=\"Help\" href=\"/help/\"><img alt=\"Help\" "
     "border=0 src=\"img/h.gif\"></a></td><td width=\"4\" class=headertab><img alt=\"\" src=\"img/spcr.gif\" ></td>"
     "<td class=headertab><a class=headertab title=\"Help\" href=\"/help/\">Help</a></td>"
     "<td width=\"4\" class=headertab></td></tr>"},
    {"TWK_AREA_TAB[<tr>,Main,main,m.gif,</tr>]", nullptr,
     "<tr><td class=headertab><a class=headertab title=\"Main\" href=\"/\"><img alt=\"Main\" "
     "border=0 src=\"img/m.gif\"></a></td><td width=\"4\" class=headertab><img alt=\"\" src=\"img/spcr.gif\" ></td>"
     "<td class=headertab><a class=headertab title=\"Main\" href=\"/\">Main</a></td>"
     "<td width=\"4\" class=headertab></td></tr>"},
    {"TWK_AREA_TAB[<tr>,Main,main,m.gif]", nullptr, ""},
};

TEST(PageTokens, GoldenTable)
{
    for (const TokenCase& row : kTokenCases) {
        TokenFixture fixture;
        if (row.adjust)
            row.adjust(fixture);
        int handled = 0;
        const std::string got = fixture.Expand(row.token, &handled);
        EXPECT_EQ(handled, 1) << row.token;
        EXPECT_EQ(got, ReplaceAll(row.expected, "{sid}", fixture.session.cookieText.data)) << row.token;
    }
}

// Names that only begin like a shared token, or differ in case where case
// counts, are the page's own.
TEST(PageTokens, OtherTokensAreNotShared)
{
    TokenFixture fixture;
    for (const char* token : {"TWK_PAGE_OWN", "twk_url", "TWK_USER", "TWK_COMPONENT", "xmlns"}) {
        int handled = -1;
        EXPECT_EQ(fixture.Expand(token, &handled), "") << token;
        EXPECT_EQ(handled, 0) << token;
    }
}

// The components form carries the session's form token and never the
// session's id (the cookie names the session, and no script of the page can
// read it); the user's login value names the user and never carries the
// password.
TEST(PageTokens, FormsCarryTheFormTokenAndNoSessionOrPassword)
{
    TokenFixture fixture;
    LoggedIn(fixture);
    const std::string token = SessionFormToken(fixture.session);
    ASSERT_FALSE(token.empty());
    const std::string sid = fixture.session.cookieText.data;
    const std::string form = fixture.Expand("TWK_COMPONENTS_START");
    EXPECT_EQ(form,
              "<form method=\"POST\" action=\"/pre/settings\" name=\"frmcomps\" id=\"frmcomps\" "
              "enctype=\"multipart/form-data\">\r\n"
              "<INPUT TYPE=HIDDEN NAME=\"acomp\" VALUE=\"\">\r\n<INPUT TYPE=HIDDEN NAME=\"act\" "
              "VALUE=\"\">\r\n<INPUT TYPE=HIDDEN NAME=\"prm\" VALUE=\"\">\r\n<INPUT TYPE=HIDDEN NAME=\"dirty\" "
              "VALUE=\"\">\r\n" +
                  FormTokenField(fixture.session));
    EXPECT_EQ(form.find(sid), std::string::npos);
    EXPECT_EQ(form.find(fixture.session.name.data), std::string::npos);
    EXPECT_NE(token, std::string(fixture.session.name.data));
    EXPECT_EQ(fixture.Expand("TWK_FORM_TOKEN"), FormTokenField(fixture.session));

    SetText(fixture.user.password, "bob-secret");
    fixture.server.loginKey = "0123456789abcdef0123456789abcdef";
    const std::string login = fixture.Expand("TWK_USER_LOGIN");
    EXPECT_FALSE(login.empty());
    EXPECT_EQ(login.find("bob-secret"), std::string::npos);
    std::string named;
    EXPECT_EQ(DecodeLoginValue(login, fixture.server.loginKey, 0, named), kLoginValueOk);
    EXPECT_EQ(named, "bob");
}

// Without a user of its own, a page's tokens write about the session's
// user, looked up once for the whole page; a session whose user is gone
// writes nothing about anyone.
TEST(PageTokens, TheSessionsUserIsLookedUpOncePerPage)
{
    TokenFixture fixture;
    TestUserDB users;
    users.Add("bob", "$ldap$cn=bob");
    fixture.server.userDB = &users;
    fixture.context.user = nullptr;
    fixture.session.SetUser("bob");
    EXPECT_EQ(fixture.Expand("TWK_USER_NAME") + "|" + fixture.Expand("TWK_USER_PASSWORD"),
              "bob|(Password as stored in LDAP)");
    EXPECT_EQ(users.lookups, 1);

    PageTokenContext gone(&fixture.session, &fixture.request.request);
    fixture.session.SetUser("ann");
    CStr out;
    EXPECT_EQ(fixture.settings.ExpandCommonToken(gone, "TWK_USER_NAME", nullptr, -1, out), 1);
    EXPECT_EQ(out.length, 0);
}

// A page that renders without a parsed template (a token and its text
// only) still gets a token's options, from the token's own text.
TEST(PageTokens, OptionsComeFromTheTokenWithoutATemplate)
{
    TokenFixture fixture;
    for (const std::string token : {"TWK_USER_SELECT[colour,red,!blue]", "TWK_USER_TOGGLE[html,on,off]"}) {
        CStr out;
        EXPECT_EQ(fixture.settings.ExpandCommonToken(fixture.context, token.c_str(), nullptr, -1, out), 1);
        EXPECT_EQ(std::string(out.data ? out.data : ""), fixture.Expand(token)) << token;
    }
    CStr menu;
    fixture.settings.ExpandCommonToken(fixture.context, "TWK_MENU_TAB[help]", nullptr, -1, menu);
    EXPECT_EQ(menu.length, 0) << "no template to report the missing options in";
}

// The product's name from the running application; the server's clock as
// a calendar time in UTC; a date picker set to the user's date.
TEST(PageTokens, ApplicationClockAndDateTokens)
{
    TokenFixture fixture;
    EXPECT_EQ(fixture.Expand("TWK_PRODUCTNAME"), "");
    {
        CFakeAppHost app;
        app.productName = "Quarn <Mail> Server";
        EXPECT_EQ(fixture.Expand("TWK_PRODUCTNAME"), "Quarn &lt;Mail&gt; Server");
        EXPECT_EQ(fixture.Expand("TWK_PRODUCTNAMENBSP"), "Quarn&nbsp;&lt;Mail&gt;&nbsp;Server");
    }
    const std::string time = fixture.Expand("TWK_SERVERTIME");
    EXPECT_TRUE(std::regex_match(time, std::regex("2[0-9]{7}T[0-9]{6}Z"))) << time;
    EXPECT_TRUE(std::regex_match(fixture.Expand("TWK_DATEEPOCH"), std::regex("[1-9][0-9]{9,}")));

    const std::string picker = fixture.Expand("TWK_USER_DATE_PICKER(setuserdatebirthday,[b,Birthday,"
                                              "1,2,3,4,5,6,7,8,9,10,11,12]");
    EXPECT_NE(picker.find("<option value=\"17\" selected>"), std::string::npos) << picker;
    EXPECT_NE(picker.find("<option value=\"2003\" selected>"), std::string::npos) << picker;
}

// A component named by the token is the session's, rendered in its
// wrapper; without a session there is none, and the token is not taken.
TEST(PageTokens, ComponentsRenderForASession)
{
    struct NamedComponent : CWebComponent {
        using CWebComponent::CWebComponent;
        int HandleRequest(CWebSession*, CHTTPRequest*) override { return 0; }
        int Render(CWebSession*, CHTTPRequest*, CStr& out) override
        {
            out.AppendSz("shown");
            return 1;
        }
    };
    struct ComponentPage : CWebPage {
        using CWebPage::CWebPage;
        CWebComponent* CreateComponent(CWebSession*, const char* name) override
        {
            return std::string(name) == "list" ? new NamedComponent("list", false) : nullptr;
        }
    };
    TokenFixture fixture;
    ComponentPage page("lists");
    fixture.root.AddChild(&page);
    CTemplate tokens;
    ASSERT_EQ(tokens.LoadBuffer("<?TWK_COMP_list?><?TWK_COMP_none?>", nullptr, "components"), 1);
    CStr out;
    EXPECT_EQ(page.ExpandCommonToken(fixture.context, tokens.GetToken(0), &tokens, 0, out), 1);
    EXPECT_NE(std::string(out.data ? out.data : "").find("shown"), std::string::npos);
    EXPECT_EQ(page.ExpandCommonToken(fixture.context, tokens.GetToken(1), &tokens, 1, out), 0);
    fixture.context.session = nullptr;
    EXPECT_EQ(page.ExpandCommonToken(fixture.context, tokens.GetToken(0), &tokens, 0, out), 0);
    fixture.session.EndParts();
}

}  // namespace
