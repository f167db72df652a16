// The verification image token through the page tree: a visitor without a
// session is given one of the sessions made for visitors (no cookie, no
// login), whose id the hidden field and the picture's address carry; the
// picture is drawn from the code only the session holds; a code is 6
// letters and digits of both cases without i, l, 1, o and 0, new at every
// render, and answers once; a visitor's session opens no login page; a
// logged-in user's own session serves the token.
#include "webbase/http_interface.h"
#include "webbase/web_page.h"

#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/test_user_db.h"
#include "foundation/text/string_replace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

namespace {

// Draws a "picture" that is the code itself.
class CodeEchoServer : public CHTTPInterface {
public:
    int MakeVerificationImage(const char* code, int32_t width, int32_t height, std::string& png) override
    {
        png += "png " + std::to_string(width) + "x" + std::to_string(height) + ":" + code;
        return 1;
    }
};

// Shows the verification token, or with a posted answer whether it was
// right.
class VerifyFormPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override
    {
        const char* type = request->GetParam(4, "type", 1);
        if (type && std::string(type) == "direct")
            return CWebPage::HandleRequest(session, request, out);
        std::string body;
        if (request->GetFormField(8, "vrfycode", 1)) {
            body = "verified=" + std::to_string(VerifyCode(session, request));
        } else {
            PageTokenContext context(session, request);
            CStr expanded;
            ExpandCommonToken(context, "TWK_VERIFYIMAGE", nullptr, -1, expanded);
            body = expanded.data ? expanded.data : "";
        }
        WriteHTTPHeader(out->text, 200, nullptr, static_cast<int64_t>(body.size()), -1, "text/html", 0, 0, nullptr, 1,
                        0);
        out->text.AppendSz(body.c_str());
        return 200;
    }
};

struct VerifyFormFixture {
    VerifyFormFixture()
    {
        users.Add("bob", "bob-secret");
        server.userDB = &users;
        root.SetServer(&server);
        root.AddChild(&mail);
        server.root = &root;
    }
    ~VerifyFormFixture() { server.root = nullptr; }

    // The session id of a rendered token and its code; empty when the
    // token's markup is not as pages write it.
    struct Shown {
        std::string id;
        std::string code;
        std::string pictureAddress;
    };
    Shown Render(const std::string& target, const std::string& headLines = {})
    {
        const DispatchedAnswer answer = DispatchRequest(server, target, headLines);
        if (headLines.empty())
            EXPECT_EQ(answer.head.find("Set-Cookie"), std::string::npos) << "a visitor's session is no cookie";
        static const std::regex kMarkup(
            "<input type=\"hidden\" name=\"secureid\" value=\"([A-Za-z0-9=]+)\"/>"
            "<img width=\"120\" height=\"32\" alt=\"Verification code\" "
            "src=\"(\\?secureid=([A-Za-z0-9=]+)&amp;type=direct&amp;rand=[0-9a-f]+&amp;vrfyimg=[0-9a-f]+\\.png)\"/>");
        std::smatch parts;
        Shown shown;
        if (!std::regex_match(answer.body, parts, kMarkup) || parts[1] != parts[3]) {
            ADD_FAILURE() << answer.body;
            return shown;
        }
        shown.id = parts[1];
        shown.pictureAddress = parts[2];
        CWebSession* session = server.FindSession(shown.id.c_str(), 0);
        EXPECT_NE(session, nullptr);
        const char* code = session ? session->GetValue("vrfycode") : nullptr;
        shown.code = code ? code : "";
        return shown;
    }

    std::string Answer(const std::string& id, const std::string& code)
    {
        return DispatchRequest(server, "/", {}, "secureid=" + id + "&vrfycode=" + code).body;
    }

    TestUserDB users;
    CodeEchoServer server;
    VerifyFormPage root{"vrfy"};
    CWebPage mail{"mail", CWebHandler::kLogin};
};

std::string Unescaped(std::string address)
{
    return ReplaceAll(std::move(address), "&amp;", "&");
}

}  // namespace

TEST(VerificationToken, VisitorsSessionCarriesThePictureAndOneAnswer)
{
    VerifyFormFixture f;
    const VerifyFormFixture::Shown first = f.Render("/");
    ASSERT_FALSE(first.id.empty());
    EXPECT_EQ(f.server.SessionCount(), 1u);
    CWebSession* visitor = f.server.FindSession(first.id.c_str(), 0);
    ASSERT_NE(visitor, nullptr);
    EXPECT_FALSE(visitor->HasUser());

    // The picture's address asks for the drawing of the session's code.
    const DispatchedAnswer picture = DispatchRequest(f.server, "/" + Unescaped(first.pictureAddress));
    EXPECT_EQ(picture.status, 200);
    EXPECT_NE(picture.head.find("image/png"), std::string::npos) << picture.head;
    EXPECT_EQ(picture.body, "png 120x32:" + first.code);

    // The form posts the id back: the same session, a new code each time.
    const VerifyFormFixture::Shown again = f.Render("/?secureid=" + first.id);
    EXPECT_EQ(again.id, first.id);
    EXPECT_NE(again.code, first.code);
    EXPECT_EQ(f.server.SessionCount(), 1u);

    // An answer, right or wrong, uses the code up.
    std::string lower = again.code;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(f.Answer(again.id, lower), "verified=1");
    EXPECT_EQ(f.Answer(again.id, lower), "verified=0");
    const VerifyFormFixture::Shown third = f.Render("/?secureid=" + first.id);
    EXPECT_EQ(f.Answer(third.id, "xxxxxx"), "verified=0");
    EXPECT_EQ(f.Answer(third.id, third.code), "verified=0");
    // Without a code in the session there is no picture either.
    EXPECT_EQ(DispatchRequest(f.server, "/" + Unescaped(third.pictureAddress)).body, "");

    // A visitor's session logs nobody in.
    const DispatchedAnswer login = DispatchRequest(f.server, "/mail/?secureid=" + first.id);
    EXPECT_EQ(login.status, 401);
    EXPECT_EQ(f.server.SessionCount(), 1u);
}

TEST(VerificationToken, CodesAreSixMixedCharactersThatDoNotReadAlike)
{
    VerifyFormFixture f;
    std::set<char> seen;
    bool upper = false, lower = false, digit = false;
    for (int render = 0; render < 40; ++render) {
        const std::string code = f.Render("/").code;
        EXPECT_EQ(code.size(), 6u) << code;
        for (const char c : code) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << code;
            EXPECT_EQ(std::string("il1o0").find(c), std::string::npos) << code;
            upper = upper || std::isupper(static_cast<unsigned char>(c));
            lower = lower || std::islower(static_cast<unsigned char>(c));
            digit = digit || std::isdigit(static_cast<unsigned char>(c));
        }
    }
    EXPECT_TRUE(upper && lower && digit);
    // Forty visitors from one address kept only the address's share.
    EXPECT_LE(f.server.SessionCount(), static_cast<size_t>(f.server.maxAnonymousPerAddress));
}

// A logged-in user's page asks no new session: the code goes into the
// user's own, which only its cookie names (neither the form nor the
// picture's address carries its id).
TEST(VerificationToken, LoggedInUsersOwnSessionServes)
{
    VerifyFormFixture f;
    CWebSession* bob = nullptr;
    ASSERT_EQ(f.server.CreateSession("bob", "127.0.0.1", &bob), 0);
    const std::string cookie = "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n";
    const DispatchedAnswer answer = DispatchRequest(f.server, "/", cookie);
    EXPECT_TRUE(std::regex_match(answer.body, std::regex("<img width=\"120\" height=\"32\" alt=\"Verification code\" "
                                                         "src=\"\\?type=direct&amp;rand=[0-9a-f]+&amp;"
                                                         "vrfyimg=[0-9a-f]+\\.png\"/>")))
        << answer.body;
    const char* code = bob->GetValue("vrfycode");
    EXPECT_EQ(std::string(code ? code : "").size(), 6u);
    EXPECT_EQ(f.server.SessionCount(), 1u);
}
