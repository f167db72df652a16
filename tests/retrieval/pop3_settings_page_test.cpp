// The users' download settings page: only a logged-in user whose
// "p3denableui" is on sees it; a POST of the form saves the settings (a
// refused value saves nothing), the password is never shown and an empty
// password field keeps it, and the POP3 Reader looks at the user again; a
// POST without the session's form token saves nothing.
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "retrieval/pop3_reader_manager.h"
#include "retrieval/pop3_settings_page.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"
#include "webbase/form_token.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Calls the settings page's handler directly with HTTP requests built as text, so no socket or
// server runs. A fixture owns the database, the reader manager, the page and one web session per
// user name. A test adds users, sends a request through the fixture, which attaches the form token
// as asked, and compares the status and body. It then reads the settings back from the database,
// so what was stored is checked apart from what the page says. This short template puts the values
// in a fixed order between bars, which lets a whole answer be compared as one string.
const char kTemplate[] = "<p><?P3D_NOTICE?></p><?P3D_EMAIL?>|<?P3D_SERVER?>|<?P3D_PORT?>|<?P3D_NAME?>|"
                         "<?P3D_ENABLE?>|<?P3D_PROT_IMAP?>|<?P3D_ACTION_EXPIRE?>|<?P3D_SCHEDULE?>|<?TWK_USER_NAME?>"
                         "<?TWK_FORM_TOKEN?>";

// How a POST carries the form token.
enum class Token { kInBody, kNone, kInQuery, kOther };

// Member order matters: the manager's path is built from the folder, and the page holds pointers
// to the database and the manager, so it is declared after them and destroyed before them.
struct PageFixture {
    TempFolder folder;
    CUserDatabase db;
    CPOP3ReaderManager manager{folder.Path() + "pop3/"};
    std::unique_ptr<CPOP3SettingsPage> page;
    std::map<std::string, CWebSession> sessions;  // by user name

    // The page is made here, not in a member initializer, because the database has to be open and
    // the template written first.
    PageFixture()
    {
        EXPECT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
        page = std::make_unique<CPOP3SettingsPage>(&db, &manager, folder.Write("pop3settings.tmpl", kTemplate));
    }
    // Each user starts with a stored password, giving the tests a known value to look for in pages
    // and after a save.
    void AddUser(const char* name, bool pageOn)
    {
        CUserRecord user(&db);
        user.SetUserName(name);
        user.SetEmail((std::string(name) + "@example.test").c_str());
        user.settingsLoaded = true;
        user.ChangeSetting("p3denableui", pageOn ? "On" : "Off");
        user.ChangeSetting("p3dpassword", "old-secret");
        ASSERT_EQ(db.AddUser(&user, true), 1);
    }
    // The status and the body of a request by user (empty: no one) in the
    // user's session; the page's token field is cut from the body.
    std::pair<int, std::string> Request(const std::string& user, const std::string& method, std::string body,
                                        Token token = Token::kInBody)
    {
        // A first request creates the session and later ones reuse it. The reference stays valid
        // when the foreign token below adds another session, since inserting into a std::map moves
        // no element.
        CWebSession& session = sessions[user];
        if (!user.empty())
            session.SetUser(user.c_str());
        const std::string field = FormTokenField(session);
        const std::string sessionToken = SessionFormToken(session);
        std::string target = "/pop3reader/";
        if (token == Token::kInBody)
            body += "&formtoken=" + sessionToken;
        else if (token == Token::kInQuery)
            target += "?formtoken=" + sessionToken;
        else if (token == Token::kOther)
            body += "&formtoken=" + SessionFormToken(sessions["another session"]);
        // Built after the token has been added, so that Content-Length counts it too.
        const std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        CStr raw(static_cast<int32_t>(head.size() + body.size()), (head + body).data());
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
        CSendBuffer out;
        const int status = page->HandleRequest(&session, &request, &out);
        // An answer without text has a null data pointer, from which a std::string must not be
        // built.
        std::string text = out.text.data ? std::string(out.text.data, static_cast<size_t>(out.text.length)) : "";
        const size_t bodyAt = text.find("\r\n\r\n");
        text = bodyAt == std::string::npos ? text : text.substr(bodyAt + 4);
        // The token belongs to the session and can't be written into an expected string, so its
        // field is cut out. A 200 answer without the field fails the test; a refusal may lack it.
        const size_t fieldAt = text.find(field);
        if (fieldAt != std::string::npos)
            text.erase(fieldAt, field.size());
        else if (status == 200)
            ADD_FAILURE() << "no form token field in " << text;
        return {status, text};
    }
    // Looks the user up anew on each call and owns the record found. A setting that was never
    // stored reads as an empty string.
    std::string Setting(const char* user, const char* name)
    {
        CUser* found = nullptr;
        EXPECT_EQ(db.FindUser(user, &found, 1), kUsersOk);
        std::unique_ptr<CUserRecord> record(static_cast<CUserRecord*>(found));
        if (!record)
            return "";
        record->LoadSettings(false);
        return record->GetSetting(name);
    }
};

// A form the page accepts. The name is percent-encoded, so alice%40remote must come back as
// alice@remote.
const std::string kForm = "p3denable=On&p3dserver=pop.example.test&p3dport=995&p3dssl=On&p3dprot=IMAP&"
                          "p3daction=Expire&p3dname=alice%40remote&p3dpassword=&p3dschedule=15&p3dexpiretime=3";

}  // namespace

TEST(POP3SettingsPage, OnlyAUserWhoseDownloadPageIsOnSeesIt)
{
    PageFixture f;
    f.AddUser("alice", true);
    f.AddUser("bob", false);
    EXPECT_EQ(f.Request("", "GET", "").first, 403);
    EXPECT_EQ(f.Request("bob", "GET", "").first, 403);
    // This name has a session but no user in the database.
    EXPECT_EQ(f.Request("nobody", "GET", "").first, 403);
    const auto shown = f.Request("alice", "GET", "");
    EXPECT_EQ(shown.first, 200);
    EXPECT_EQ(shown.second.find("old-secret"), std::string::npos);
    EXPECT_NE(shown.second.find("alice@example.test"), std::string::npos) << shown.second;
}

TEST(POP3SettingsPage, APostSavesTheDownloadAndARefusedValueSavesNothing)
{
    PageFixture f;
    f.AddUser("alice", true);
    const auto saved = f.Request("alice", "POST", kForm);
    EXPECT_EQ(saved.first, 200);
    EXPECT_EQ(saved.second, "<p>Saved.</p>alice@example.test|pop.example.test|995|alice@remote|checked|selected|"
                            "selected|15|alice");
    EXPECT_EQ(f.Setting("alice", "p3dpassword"), "old-secret") << "an empty password field keeps it";
    EXPECT_EQ(f.Setting("alice", "p3dprot"), "IMAP");
    EXPECT_EQ(f.Setting("alice", "p3dssl"), "On");

    // Each row has one bad value among good ones, such as port 70000, above the 65535 limit, or an
    // encoded CR LF in the server name.
    struct Refused {
        const char* name;
        std::string form;
    } refused[] = {
        {"protocol", "p3dprot=SMTP&p3daction=Keep&p3dport=110&p3dschedule=5&p3dexpiretime=1"},
        {"action", "p3dprot=POP3&p3daction=Burn&p3dport=110&p3dschedule=5&p3dexpiretime=1"},
        {"port", "p3dprot=POP3&p3daction=Keep&p3dport=70000&p3dschedule=5&p3dexpiretime=1"},
        {"schedule", "p3dprot=POP3&p3daction=Keep&p3dport=110&p3dschedule=0&p3dexpiretime=1"},
        {"line break in the server", "p3dprot=POP3&p3daction=Keep&p3dport=110&p3dschedule=5&p3dexpiretime=1&"
                                     "p3dserver=a%0D%0Ab"},
    };
    for (const Refused& r : refused) {
        const auto answer = f.Request("alice", "POST", r.form);
        EXPECT_EQ(answer.first, 200) << r.name;
        EXPECT_NE(answer.second.find("not saved"), std::string::npos) << r.name;
        // Every row but the first sends the valid protocol POP3, so a form saved in part would
        // replace the IMAP stored before.
        EXPECT_EQ(f.Setting("alice", "p3dprot"), "IMAP") << r.name;
        EXPECT_EQ(f.Setting("alice", "p3dserver"), "pop.example.test") << r.name;
    }
    std::string withPassword = kForm;
    // The 12 characters replaced are the field's name and its equals sign. The ampersand is sent
    // as %26, as a bare one would end the value after "new".
    withPassword.replace(withPassword.find("p3dpassword="), 12, "p3dpassword=new%26pw");
    EXPECT_EQ(f.Request("alice", "POST", withPassword).first, 200);
    EXPECT_EQ(f.Setting("alice", "p3dpassword"), "new&pw");
}

TEST(POP3SettingsPage, ValuesAreEscapedInThePage)
{
    PageFixture f;
    f.AddUser("alice", true);
    // The value is stored by one request and shown by the next, so the escaping is checked on what
    // comes out of the database.
    f.Request("alice", "POST", "p3dprot=POP3&p3daction=Keep&p3dport=110&p3dschedule=5&p3dexpiretime=1&"
                               "p3dserver=%3Cscript%3E%22x%22");
    const auto shown = f.Request("alice", "GET", "");
    EXPECT_NE(shown.second.find("&lt;script&gt;&quot;x&quot;"), std::string::npos) << shown.second;
    EXPECT_EQ(shown.second.find("<script>"), std::string::npos) << shown.second;
}

TEST(POP3SettingsPage, APostWithoutTheSessionsFormTokenSavesNothing)
{
    PageFixture f;
    f.AddUser("alice", true);
    // No token, the right token in the query instead of the body, and a token of another session
    // are each refused with 403, unlike a bad value, which gets 200 and a notice.
    for (const Token token : {Token::kNone, Token::kInQuery, Token::kOther}) {
        const auto refused = f.Request("alice", "POST", kForm, token);
        EXPECT_EQ(refused.first, 403);
        EXPECT_NE(refused.second.find("not saved"), std::string::npos) << refused.second;
        EXPECT_EQ(f.Setting("alice", "p3dserver"), "");
        EXPECT_EQ(f.Setting("alice", "p3dprot"), "");
    }
    // The same form passes with the right token in the body, which shows that the token alone
    // caused the refusals.
    EXPECT_EQ(f.Request("alice", "POST", kForm).first, 200);
    EXPECT_EQ(f.Setting("alice", "p3dserver"), "pop.example.test");
}
