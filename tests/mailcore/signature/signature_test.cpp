// The signature inserters through the e-mail processor: the default and
// per-domain texts with their placeholders, added once (a second pass
// finds the text although a mail client changed its separators), added to
// base64 and quoted-printable bodies so that python3 still reads them, and
// never to inbound, signed or encrypted mail; and the users' own texts with
// their settings escaped for HTML.
#include "mailcore/signature/signature.h"

#include "tests/support/mailcore/process_flow.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Outbound(const std::string& id, const std::string& headers, const std::string& body,
                     const char* from = "ann@local.org")
{
    return "From: Ann <" + std::string(from) + ">\r\nTo: bob@remote.org\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
           "@local.org>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n" + headers + "\r\n" + body;
}

class LoggedLegitimizer : public CLegitimizer {
public:
    explicit LoggedLegitimizer(CUserDatabase* users) : CLegitimizer(users) {}
    CLog* CreateLog() override { return new LinesLog("legitimizer", kLogDebug); }
};

class SignatureTest : public ::testing::Test {
protected:
    void Start(const std::string& settings, CUserDatabase* users = nullptr)
    {
        ASSERT_TRUE(flow.SetUp("[Legitimizer]\n" + settings));
        auto process = std::make_unique<LoggedLegitimizer>(users);
        process->identity = {"Quarn Server", "https://quarn.example", "Example Ltd"};
        legitimizer = flow.Add(std::move(process));
        // Configured again: the identity is read at configuration.
        legitimizer->Configure(&flow.config, flow.descriptor.root, 0);
    }

    void Send(const std::string& id, const std::string& raw, const char* sender = "ann@local.org",
              const char* recipient = "bob@remote.org")
    {
        flow.PutIn(id, raw, sender, {recipient});
    }

    std::map<std::string, PythonRead> Read()
    {
        std::map<std::string, PythonRead> read;
        for (auto& [name, email] : flow.Queue())
            read[name] = flow.ReadWithPython({email.raw})[0];
        return read;
    }

    ProcessFlow flow;
    LoggedLegitimizer* legitimizer = nullptr;
};

TEST_F(SignatureTest, DefaultAndDomainTextsWithPlaceholdersInEveryEncoding)
{
    // The second record serves other.local; the third is switched off, so
    // local.org keeps the default.
    Start("EnableDefaultSignature=1\nDefaultSignature=-- Sent through <product> for <company>\n"
          "Domain0=unused.example\nDomainSwitch0=1\nDomainSignature0=Unused text\n"
          "Domain1=other.local\nDomainSwitch1=1\nDomainSignature1=Legal notice of <domain>\n"
          "Domain2=local.org\nDomainSwitch2=0\nDomainSignature2=Switched off\n");
    Send("plain", Outbound("plain", "", "Hello Bob.\r\n"));
    // "Hello Bob." in base64.
    Send("base64", Outbound("base64", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
                            "SGVsbG8gQm9iLg0K\r\n"));
    Send("qp", Outbound("qp", "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                        "Hello=20Bob.\r\n"));
    Send("domain", Outbound("domain", "", "Hello Bob.\r\n", "cy@other.local"), "cy@other.local");
    Send("inbound", Outbound("inbound", "", "Hello Bob.\r\n", "eve@remote.org"), "eve@remote.org", "bob@local.org");
    Send("internal", Outbound("internal", "", "Hello Bob.\r\n"), "ann@local.org", "bob@local.org");
    Send("signed", Outbound("signed", "MIME-Version: 1.0\r\nContent-Type: multipart/signed; boundary=\"s\"\r\n",
                            "--s\r\nContent-Type: text/plain\r\n\r\nHello Bob.\r\n--s\r\n"
                            "Content-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--s--\r\n"));
    Send("encrypted", Outbound("encrypted", "MIME-Version: 1.0\r\nContent-Type: application/x-pkcs7-mime\r\n"
                               "Content-Transfer-Encoding: base64\r\n", "AAAA\r\n"));
    flow.Run();
    std::map<std::string, PythonRead> read = Read();
    ASSERT_EQ(read.size(), 8u);
    for (const char* id : {"plain", "base64", "qp"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read[id].defects, 0);
        EXPECT_NE(read[id].plain.find("Hello Bob."), std::string::npos) << read[id].plain;
        EXPECT_NE(read[id].plain.find("-- Sent through Quarn Server for Example Ltd"), std::string::npos)
            << read[id].plain;
    }
    EXPECT_NE(read["domain"].plain.find("Legal notice of other.local"), std::string::npos) << read["domain"].plain;
    EXPECT_EQ(read["domain"].plain.find("Sent through"), std::string::npos);
    for (const char* id : {"inbound", "internal", "signed"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read[id].plain.find("Sent through"), std::string::npos) << read[id].plain;
    }
    EXPECT_EQ(flow.Queue()["encrypted"].raw.find("Sent through"), std::string::npos);
}

// A mail client rewrapped the signature and changed its punctuation: the
// second pass still finds it and adds nothing.
TEST_F(SignatureTest, TheTextIsAddedOnceAlthoughSeparatorsChanged)
{
    Start("LogLevel=Debug\nEnableDefaultSignature=1\nDefaultSignature=Example Ltd - registered in Nowhere, number 12345.\n");
    Send("once", Outbound("once", "", "Hello.\r\n"));
    Send("rewrapped", Outbound("rewrapped", "", "Hello.\r\n\r\nEXAMPLE LTD\r\n> registered in Nowhere; number: 12345\r\n"));
    flow.Run();
    std::string first = flow.Queue()["once"].raw;
    ASSERT_NE(first.find("registered in Nowhere, number 12345."), std::string::npos) << first;
    // The message goes round once more.
    flow.Store(CMailStores::kQueue).Files().Invalidate();
    auto queued = flow.Store(CMailStores::kQueue).FindByName("once");
    ASSERT_TRUE(queued);
    legitimizer->ProcessInPlace(&flow.Store(CMailStores::kQueue), *queued);
    const std::string second = Serialised(*queued);
    EXPECT_EQ(second.find("registered in Nowhere"), second.rfind("registered in Nowhere")) << second;
    const std::string rewrapped = flow.Queue()["rewrapped"].raw;
    EXPECT_EQ(rewrapped.find("registered in Nowhere, number"), std::string::npos) << rewrapped;
    auto& lines = flow.ProcessLog(*legitimizer).lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Message has the correct signature. Released for further processing."),
              lines.end());
    // The detailed log names the message.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Checking for Signature (sender domain local.org) for email <once>"),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(SignatureTest, TheHtmlBodyGetsTheHtmlTextBeforeItsEnd)
{
    Start("EnableDefaultSignature=1\nDefaultSignature=Example Ltd\nDefaultSignatureHTML=<p><b>Example</b> Ltd</p>\n");
    Send("alt", Outbound("alt", "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n",
                         "--a\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--a\r\nContent-Type: text/html\r\n\r\n"
                         "<html><body><p>Hi.</p></body></html>\r\n--a--\r\n"));
    flow.Run();
    const PythonRead read = Read()["alt"];
    EXPECT_EQ(read.defects, 0);
    EXPECT_NE(read.plain.find("Example Ltd"), std::string::npos) << read.plain;
    const size_t signature = read.html.find("<b>Example</b> Ltd");
    ASSERT_NE(signature, std::string::npos) << read.html;
    EXPECT_LT(signature, read.html.find("</body>")) << read.html;
}

// A 1x1 GIF, 43 bytes once decoded.
constexpr char kLogoGif[] = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

// The signature's image goes after the bodies of an alternative (which
// becomes a related multipart holding a new alternative), joins a related
// multipart, and makes a lone HTML body a related multipart; a second pass
// adds neither text nor image.
TEST_F(SignatureTest, InlineImagesFollowTheAlternativeBodies)
{
    Start(std::string("LogLevel=Full\nEnableDefaultSignature=1\nDefaultSignature=Example Ltd\n"
                      "DefaultSignatureHTML=<p><b>Example</b> Ltd <img src=\"cid:logo.gif\"></p>"
                      "<data id=\"TWK_INLINE_DATA\"><item cid=\"logo.gif\">") +
          kLogoGif + "</item></data>\n");
    const std::string alternative = "--a\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--a\r\n"
                                    "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                    "<html><body><p>Hi=2E</p></body></html>\r\n--a--\r\n";
    struct Case {
        const char* id;
        std::string headers;
        std::string body;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"alt", "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n", alternative,
         {"multipart/related", "multipart/alternative", "text/plain", "text/html", "image/gif"}},
        {"html", "MIME-Version: 1.0\r\nContent-Type: text/html\r\n", "<html><body><p>Hi.</p></body></html>\r\n",
         {"multipart/related", "text/html", "image/gif"}},
        {"mixed", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n",
         "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n" + alternative +
             "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
             "filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--m--\r\n",
         {"multipart/mixed", "multipart/related", "multipart/alternative", "text/plain", "text/html", "image/gif",
          "application/pdf"}},
        {"related", "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n",
         "--r\r\nContent-Type: text/html\r\n\r\n<html><body><img src=\"cid:own.png\"></body></html>\r\n"
         "--r\r\nContent-Type: image/png\r\nContent-ID: <own.png>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "iVBORw0KGgo=\r\n--r--\r\n",
         {"multipart/related", "text/html", "image/png", "image/gif"}},
    };
    for (const Case& c : cases)
        Send(c.id, Outbound(c.id, c.headers, c.body));
    flow.Run();
    // Each message goes round once more.
    CEmailStore& queue = flow.Store(CMailStores::kQueue);
    queue.Files().Invalidate();
    std::vector<std::string> twice;
    for (const Case& c : cases) {
        auto queued = queue.FindByName(c.id);
        ASSERT_TRUE(queued) << c.id;
        legitimizer->ProcessInPlace(&queue, *queued);
        twice.push_back(Serialised(*queued));
    }
    const std::vector<PythonRead> read = flow.ReadWithPython(twice);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const PythonRead& message = read[i];
        EXPECT_EQ(message.defects, 0) << twice[i];
        EXPECT_EQ(message.parts, c.parts);
        EXPECT_EQ(message.contentIdSizes.at("<logo.gif>"), 43u);
        const size_t signature = message.html.find("<b>Example</b> Ltd <img src=\"cid:logo.gif\">");
        ASSERT_NE(signature, std::string::npos) << message.html;
        EXPECT_EQ(message.html.rfind("<b>Example</b>"), signature) << message.html;
        EXPECT_LT(signature, message.html.find("</body>")) << message.html;
        if (message.parts[1] == "multipart/alternative" || message.parts[2] == "multipart/alternative") {
            EXPECT_EQ(message.plain.rfind("Hi.", 0), 0u) << message.plain;
            EXPECT_EQ(message.plain.find("Example Ltd"), message.plain.rfind("Example Ltd")) << message.plain;
            EXPECT_NE(message.html.find("<p>Hi.</p>"), std::string::npos) << message.html;
        }
    }
    // Below the most detailed level the lines leave the message and the
    // part's type out.
    const auto& lines = flow.ProcessLog(*legitimizer).lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Checking for Signature for domain 'local.org'..."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Message part is not text or html format. Not adding Signature."),
              lines.end());
}

// Users' own signatures come from the user database: the user is found by
// an address or alias matching the envelope sender (unwrapped), and only a
// user whose "sigcustom" is on gets a text of his own.
TEST_F(SignatureTest, UsersOwnSignaturesComeFromTheUserDatabase)
{
    TempFolder usersFolder;
    CUserDatabase users;
    ASSERT_EQ(users.Open(usersFolder.Path().c_str(), "email"), 0);
    struct User {
        const char* name;
        const char* display;
        std::vector<std::string> aliases;
        const char* sigcustom;
        const char* text;
        const char* title;
    };
    const User made[] = {
        {"ann", "Ann Smith", {}, "1", "<displayname>, <title> of <usercompany>", "Head of R&D"},
        {"cy", "Cy Young", {"cyrus@local.org"}, "1", "", ""},
        {"dee", "Dee", {}, "0", "Dee's own text", "Boss"},
    };
    for (const User& u : made) {
        CUserRecord user(&users);
        user.SetUserName(u.name);
        user.SetEmail((std::string(u.name) + "@local.org").c_str());
        user.SetDisplayName(u.display);
        user.SetPassword("pw");
        user.SetAliases(u.aliases);
        user.SetSetting("sigcustom", u.sigcustom);
        user.SetSetting("sigcustomtext", u.text);
        user.SetSetting("title", u.title);
        user.SetSetting("company", "A&B");
        ASSERT_EQ(users.AddUser(&user, true), 1);
    }
    Start("EnableDefaultSignature=1\nEnableCustomSigs=1\n"
          "DefaultSignature=-- Example Ltd<usercustom>, sent by <displayname> (<title>)</usercustom>\n",
          &users);
    struct Case {
        const char* id;
        const char* sender;
        const char* signature;
    };
    // Each text on lines of its own after the message text (python3 reads
    // the line ends of a single-part body as LF).
    const Case cases[] = {
        {"ann", "ann@local.org", "Hello. \n \nAnn Smith, Head of R&D of A&B"},
        {"ann-batv", "prvs=1234abcd=ann@local.org", "Hello. \n \nAnn Smith, Head of R&D of A&B"},
        // No text of his own: the default with his placeholders, the empty
        // title one blank.
        {"cy-alias", "cyrus@local.org", "Hello. \n \n-- Example Ltd , sent by Cy Young ( ) "},
        {"dee-off", "dee@local.org", "Hello. \n \n-- Example Ltd \n"},
        {"stranger", "zed@local.org", "Hello. \n \n-- Example Ltd \n"},
    };
    for (const Case& c : cases)
        Send(c.id, Outbound(c.id, "", "Hello.\r\n", c.sender), c.sender);
    flow.Run();
    std::map<std::string, PythonRead> read = Read();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_NE(read[c.id].plain.find(c.signature), std::string::npos) << ::testing::PrintToString(read[c.id].plain);
    }
}

// Users' settings go into HTML escaped; their own HTML text stays HTML; a
// setting left empty becomes one blank.
TEST(SignatureTemplate, UserSettingsAreEscapedInHtmlAndEmptyOnesBecomeABlank)
{
    CSignatureTemplate base;
    SignatureIdentity identity{"Quarn", "https://quarn.example", "Example"};
    base.Prepare("<displayname> | <title> | <phone>", "<p>&lt;displayname&gt; <i><title></i> <phone></p>", identity,
                 "local.org");
    CUserRecord user(nullptr);
    user.display = "Ann <Boss> & Co";
    user.SetSetting("title", "R&amp;D <lead's>");
    CSignatureTemplate own;
    own.BuildForUser(base, user, identity, "local.org");
    const std::string plain(own.plainText.data, own.plainText.length);
    const std::string html(own.htmlText.data, own.htmlText.length);
    EXPECT_NE(plain.find("Ann <Boss> & Co | R&amp;D <lead's> |  "), std::string::npos) << plain;
    EXPECT_NE(html.find("Ann &lt;Boss&gt; &amp; Co <i>R&amp;amp;D &lt;lead&#39;s&gt;</i>  </p>"), std::string::npos) << html;

    user.SetSetting("sigcustomhtml", "<b>Ann</b> of <usercompany>");
    user.SetSetting("company", "A&B");
    CSignatureTemplate custom;
    custom.BuildForUser(base, user, identity, "local.org");
    const std::string customHtml(custom.htmlText.data, custom.htmlText.length);
    EXPECT_NE(customHtml.find("<b>Ann</b> of A&amp;B"), std::string::npos) << customHtml;
}

// A base text naming "<usercustomsig>" takes the user's own text at every
// such place, and what the user's text holds is not searched again.
TEST(SignatureTemplate, TheUsersTextStandsAtEveryUserCustomSigOfTheBase)
{
    CSignatureTemplate base;
    SignatureIdentity identity{"Quarn", "https://quarn.example", "Example"};
    base.Prepare("[<usercustomsig>] <product> [<usercustomsig>]", "", identity, "local.org");
    CUserRecord user(nullptr);
    user.display = "Ann";
    user.SetSetting("sigcustomtext", "<displayname> <usercustomsig>");
    CSignatureTemplate own;
    own.BuildForUser(base, user, identity, "local.org");
    const std::string plain(own.plainText.data, own.plainText.length);
    EXPECT_NE(plain.find("[Ann <usercustomsig>] Quarn [Ann <usercustomsig>]"), std::string::npos) << plain;
}

}  // namespace
