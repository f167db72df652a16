// The webmail message view and compose form: a message shown with its
// headers escaped and its HTML served apart under a policy that runs no
// script, its attachments and the whole message downloaded, and messages
// sent only on a POST with the session's form token, only as one of the
// user's addresses, with no form field able to start a header line, with
// the ticked attachments of their original, saved as drafts and sent from
// there, read back by python3's email package from the Queue store.
#include "foundation/text/string_replace.h"
#include "web/webmail_email_view.h"

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_element.h"
#include "foundation/codecs/charset_str.h"
#include "foundation/files/mem_stream.h"
#include "message/mime_message.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/build_paths.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "web/web_ui_server.h"
#include "web/webmail_message.h"
#include "web/webmail_page.h"
#include "web/webmail_reply_text.h"
#include "webbase/file_data_source.h"
#include "webbase/form_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// What is shown between markers: S while a message or form is shown, V and
// the header and content tokens while viewing, E, the error and the fields
// in brackets while composing; the attachment area after them.
constexpr const char* kViewTemplate =
    "@@<?TWK_SELECTEDEMAILSTART?>S<?TWK_EMAIL_VIEW?>V{<?TWK_EMAIL_HEADER_FROM?>|<?TWK_EMAIL_HEADER_SUBJECT?>|"
    "<?TWK_EMAIL_CONTENT?>}<?TWK_EMAIL_ATTACHMENTS?><?TWK_EMAIL_INLINEIMAGES?><?TWK_EMAIL_VIEW_END?>"
    "<?TWK_EMAIL_EDIT?>E(<?TWK_EMAIL_COMPOSE_ERROR?>)"
    "[<?TWK_EMAIL_HEADER_FROM?>|<?TWK_EMAIL_HEADER_TO?>|<?TWK_EMAIL_HEADER_BCC?>|<?TWK_EMAIL_HEADER_SUBJECT?>]"
    "<?TWK_EMAIL_CONTENT?>ab=<?TWK_ADDRESSBOOK_EMAIL_CSV?>;<?TWK_EMAIL_ATTACHMENTS?><?TWK_EMAIL_EDIT_END?>"
    "<?TWK_SELECTEDEMAILEND?>@@";

// A message with an image its HTML names by "cid:", two files and an
// attached message that uses the boundary the webmail writes.
const std::string kWithFiles =
    "From: Eve <eve@example.test>\r\nTo: bob@example.test\r\nSubject: files\r\nMessage-ID: <files@example.test>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
    "--rel\r\nContent-Type: text/html\r\n\r\n<p>Logo <img src=\"cid:logo@x\"></p>\r\n"
    "--rel\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--rel--\r\n"
    "--outer\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n"
    "--outer\r\nContent-Type: text/plain; name=\"b.txt\"\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n"
    "\r\nnot forwarded\r\n"
    "--outer\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"inner.eml\"\r\n\r\n"
    "From: x@y.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_TWK_0001\"\r\n\r\n"
    "------=_NextPart_000_TWK_0001\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
    "------=_NextPart_000_TWK_0001--\r\n"
    "--outer--\r\n";

// The href of the anchor titled title in html, its "&amp;" as "&"; "" when none.
std::string LinkTitled(const std::string& html, const std::string& title)
{
    const size_t titled = html.find("title=\"" + title + "\"");
    // A missing title leaves npos, which goes straight on to the check below. Otherwise rfind
    // walks back from the title to the nearest href, so this works for anchors that write href
    // before title, and a later link on the page cannot be taken by mistake.
    const size_t href = titled == std::string::npos ? titled : html.rfind("href=\"", titled);
    if (href == std::string::npos)
        return {};
    // The prefix href=" is six characters long, so the value starts at href + 6 and runs up to the
    // next double quote.
    std::string link = html.substr(href + 6, html.find('"', href + 6) - href - 6);
    // Dropping the four characters after the ampersand turns "&amp;" into "&", and the search goes
    // on behind it. So one level of escaping is undone: "&amp;amp;" gives "&amp;", not "&".
    for (size_t at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;", at + 1))
        link.erase(at + 1, 4);
    return link;
}

// The values of the send boxes in html, in order; with ending, of those
// whose value is followed by it.
std::vector<std::string> SendBoxes(const std::string& html, const std::string& ending = "\"")
{
    std::vector<std::string> values;
    // The value starts right behind this text, so the box is found only while the page writes name
    // directly before value, with one space between them.
    const std::string box = "name=\"frmsend\" value=\"";
    // The ending is compared from the value's closing quote on. The default, that quote alone,
    // fits each box; "\" CHECKED>" fits a box whose tag goes on with the tick, which is how the
    // tests tell ticked boxes from the rest.
    for (size_t at = html.find(box); at != std::string::npos; at = html.find(box, at + 1))
        if (html.compare(html.find('"', at + box.size()), ending.size(), ending) == 0)
            values.push_back(html.substr(at + box.size(), html.find('"', at + box.size()) - at - box.size()));
    return values;
}

// Markup sits in three places: the sender's name, the subject and the HTML body. The alerts are
// numbered so that a failing test shows which one came through. There is no plain text part, so a
// reply has to make its quoted text from the HTML.
constexpr const char* kHostile =
    "From: \"Eve <b>\" <eve@example.test>\r\nTo: bob@example.test\r\nSubject: <img src=x onerror=alert(1)>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p>Hello</p><script>alert(2)</script><img src=\"x\" onerror=\"alert(3)\"></body></html>\r\n";

// Percent-encodes a form value byte by byte. Line breaks, '&' and UTF-8 bytes therefore reach the
// server's form parser as data: "a b\r\n" becomes "a%20b%0D%0A". Without it a '&' in a value would
// start a new field, and the tests with line breaks in a field would not test what they mean to.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            out += c;
        else {
            // Room for '%', two hexadecimal digits and the ending zero. The cast to unsigned char
            // keeps a byte such as 0xC3 from being widened as a negative number, which would print
            // more than two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    return out;
}

// Runs the webmail page inside a real server object, without a socket: requests go straight to
// Dispatch with the cookie of a session made for bob. Mail he sends goes to the flow's processor
// and is read back from its queue, and his mailbox is looked at through the page's own mail root.
class WebMailViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use page,
        // bob and token without checking them first.
        ASSERT_TRUE(flow.SetUp(""));
        // The working folder is this temporary folder for the whole test, so a relative path into
        // webui finds this copy and not the source tree.
        std::filesystem::copy(SourcePath("/webui"), folder.Path("webui"), std::filesystem::copy_options::recursive);
        // The page's template holds nothing but the component's tag, and the component's own
        // template puts "@@" at both ends. View relies on those markers to cut the component's
        // text out of the answer.
        folder.Write("tmpl/webmail.tmpl", "<?TWK_COMP_wmev?>");
        folder.Write("tmpl/webmailemailview.tmpl", kViewTemplate);
        ASSERT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        CUserRecord user(&db);
        user.SetUserName("bob");
        user.SetEmail("bob@example.test");
        // A name outside ASCII makes the From header of each sent message need encoding, which the
        // tests of sent mail check.
        user.SetDisplayName("Bob Bäcker");
        user.SetPassword("secret");
        // Two real addresses and a wildcard. The wildcard is there to show that it is neither
        // offered in the form's From list nor accepted as a sender.
        user.SetAliases({"bob@example.test", "robert@example.test", "*@example.test"});
        ASSERT_EQ(db.AddUser(&user, true), 1);
        server.userDB = &db;
        auto made = std::make_unique<CWebMailPage>(&server, CWebMailPage::kPageName, folder.Path("tmpl/"),
                                                   folder.Path("mailroot"), folder.Path("webmailtemp/"));
        // The plain pointer is taken before the server becomes the owner of the page, and stays
        // good as long as the server lives.
        page = made.get();
        // The page has to be enabled before SetupInterface, because the tree is built from the
        // areas enabled at that moment.
        page->enabled = true;
        // Connects the page's outgoing mail with the flow's queue, which is where the tests look
        // for it.
        page->emailProcessor = flow.processor.get();
        // The names are set before the mailbox is made, so that the drafts and sent folders the
        // tests ask for are known under them from the start.
        page->MailRoot().SetSpecialFolderNames("INBOX", "Drafts", "Sent Items");
        server.Areas().AddPage(std::move(made));
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        ASSERT_EQ(page->MailRoot().CreateMailbox("example.test", "bob"), kMailboxOk);
        // The session is made directly, without the login form. The form token is derived from
        // this session, so it fits only requests that carry this session's cookie.
        ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
        token = SessionFormToken(*bob);
    }

    // Goes through the page's mail root, so a test sees the same folders, flags and address book
    // that the page has just changed.
    CUserMailbox* Box() { return page->MailRoot().OpenMailbox("bob@example.test"); }
    // Sets bob's settings (name, value; quoted where needed).
    void Settings(const std::vector<std::pair<std::string, std::string>>& values)
    {
        // The record is fetched, changed and written back, so the new settings take effect for the
        // page through the database. A failed ASSERT here leaves this helper only; the calling
        // test goes on.
        std::unique_ptr<CUserRecord> user = db.FindRecord("bob", true);
        ASSERT_TRUE(user);
        for (const auto& [name, value] : values)
            user->ChangeQuotedSetting(name.c_str(), value);
        ASSERT_GE(db.SaveUser(user.get(), true, false), 0);
    }
    // The compose form's text area (its tag and text).
    static std::string TextArea(const std::string& shown)
    {
        const size_t start = shown.find("<TEXTAREA class=\"emailcontent\"");
        const size_t end = shown.find("</TEXTAREA>", start);
        // Without a complete text area the whole text is returned, so that a failed comparison
        // prints what was really shown. The closing tag is not part of the result. A "</TEXTAREA>"
        // in a quoted message must arrive escaped, or the text would be cut short here.
        return start == std::string::npos || end == std::string::npos ? shown : shown.substr(start, end - start);
    }
    uint32_t Store(const std::string& raw)
    {
        // Puts raw into bob's INBOX as if eve had sent it; the envelope sender is fixed whatever
        // the From header says. The UID returned is the last one added, so it belongs to this
        // message as long as nothing else is stored in between.
        SFolderMessage message;
        message.raw = raw;
        message.sender = "eve@example.test";
        CMailFolderStore* inbox = Box()->GetFolder("INBOX");
        EXPECT_EQ(inbox->Messages().AddEmailSimple(&message, 0, true, false), kFolderOk);
        return inbox->Index().GetLastAddedUID();
    }
    DispatchedAnswer Ask(const std::string& target, const std::string& form = {})
    {
        // With an empty form the request is a GET, otherwise a POST. The tests that a GET must
        // change nothing depend on this. A streamed body is not read here; downloads use Fetch.
        return DispatchRequest(server, target, "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n",
                               form);
    }
    // A GET of target with its streamed body read to the end.
    DispatchedAnswer Fetch(const std::string& target)
    {
        BuiltRequest built(target, "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n");
        CSendBuffer out;
        const int status = server.Dispatch(&built.request, &out);
        // Fill adds the next piece to the text and returns false once the source has no more, so
        // the loop needs no body. Splitting the answer before this would lose the streamed part.
        while (out.source && out.source->Fill(out.text)) {
        }
        return SplitAnswer(status, out);
    }
    // The component's text between its markers after a POST of form.
    std::string View(const std::string& form)
    {
        // The acomp field names the component the rest of the form is meant for; without it act
        // and prm would not reach the message view.
        const DispatchedAnswer answer = Ask("/", "acomp=wmev&" + form);
        const size_t begin = answer.body.find("@@");
        const size_t end = answer.body.rfind("@@");
        // An answer with fewer than two markers, or another status than 200, is returned as a
        // description instead of an empty string, because "" is a valid result: it means that no
        // message and no form is shown.
        if (answer.status != 200 || begin == std::string::npos || end == begin)
            return "status " + std::to_string(answer.status) + ": " + answer.body;
        // For "@@SE()@@" begin is 0 and end is 6, so four characters from position 2 are taken:
        // "SE()".
        return answer.body.substr(begin + 2, end - begin - 2);
    }
    // A send of the compose form with fields (name, value), URL-encoded;
    // with the session's token when withToken.
    std::string Send(const std::vector<std::pair<std::string, std::string>>& fields, bool withToken = true)
    {
        // The result tells how the send went: "" when the form has closed because the message was
        // sent, "SE()" when it is still open without a reason given, and "SE(No recipient)" or the
        // like when it was refused with one.
        std::string form = "act=eml&prm=send";
        if (withToken)
            form += "&formtoken=" + token;
        for (const auto& [name, value] : fields)
            form += "&" + name + "=" + Escaped(value);
        return Head(View(form));
    }
    // A POST of the compose form with fields (name, value), URL-encoded,
    // and the session's token: what the component shows then.
    std::string Post(const std::string& prm, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        // Fields are a list and not a map, so a name can be given several times, as frmsend is
        // once for each ticked attachment. Unlike Send, this returns the whole form, so that its
        // fields can be checked.
        std::string form = "act=eml&prm=" + prm + "&formtoken=" + token;
        for (const auto& [name, value] : fields)
            form += "&" + name + "=" + Escaped(value);
        return View(form);
    }
    // The shown text before the compose fields.
    static std::string Head(const std::string& shown) { return shown.substr(0, shown.find('[')); }

    // Members are destroyed from the last to the first, and the order matters: the server goes
    // before the database and the flow it points to, and the working folder is left before the
    // temporary folder it lies in goes away.
    ProcessFlow flow;
    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
    CUserDatabase db;
    CWebUIServer server;
    // Both pointers are borrowed: the page belongs to the server's areas, and the session was made
    // by the server.
    CWebMailPage* page = nullptr;
    CWebSession* bob = nullptr;
    std::string token;
};

}  // namespace

TEST(WebMailMessage, AddressListsSplitOutsideQuotesAndNameOnlyGoodAddresses)
{
    // Commas, semicolons and line breaks divide the list, but not inside single or double quotes,
    // so "Doe, J" and 'O;Neil' stay whole. The blank line and the comma at the end add no empty
    // items.
    EXPECT_EQ(SplitAddressList("a@x.test, \"Doe, J\" <j@x.test>;'O;Neil' <o@x.test>\r\n\r\n c@x.test ,"),
              (std::vector<std::string>{"a@x.test", "\"Doe, J\" <j@x.test>", "'O;Neil' <o@x.test>", "c@x.test"}));
    // An empty address means that the item names none that can be used: the '>' is missing, or the
    // address has a space in it. Such items must not become recipients.
    struct Case {
        const char* item;
        const char* address;
    } const cases[] = {
        {"a@x.test", "a@x.test"}, {"Ann <a@x.test>", "a@x.test"}, {"<a@x.test>", "a@x.test"},
        {"no address", ""},       {"Ann <a@x.test", ""},         {"a b@x.test", ""},
        {"ann(at@x.test)", ""},  // the '@' of a comment divides no address
    };
    for (const Case& c : cases)
        EXPECT_EQ(ItemAddress(c.item), c.address) << c.item;
}

TEST(WebMailMessage, NoFieldStartsAHeaderAndPythonReadsTheMessage)
{
    WebMailMessage message;
    message.from = "bob@example.test";
    message.displayName = "Bob \"B\" Bäcker";
    message.to = "Ann <ann@x.test>\r\nBcc: evil@x.test, \"Jürgen \r\nX-Evil: 1\" <j@x.test>";
    message.cc = "cy@x.test";
    message.bcc = "hidden@x.test";
    message.subject = "Grüße\r\nBcc: evil2@x.test";
    message.content = "Line one\r\nLine two with =\r\n";
    message.date = "Thu, 17 Dec 2026 12:00:00 +0000";
    message.messageId = "1.2@example.test";
    // The folders are cut off and the name a"b.bin is left. The explicit length of four is needed
    // because the data starts with a zero byte, at which a plain literal would end.
    message.files.push_back({"C:\\docs\\a\"b.bin", "application/octet-stream", std::string("\0\1\2\xFF", 4)});
    const std::string raw = ComposeWebMailMessage(message);
    const std::vector<PythonRead> read = ProcessFlow().ReadWithPython({raw});
    ASSERT_EQ(read.size(), 1u);
    const PythonRead& mail = read[0];
    EXPECT_EQ(mail.defects, 0) << raw;
    // Counting headers as python sees them is the real check: the texts of the fields may still be
    // in the message, but not as headers of their own.
    EXPECT_EQ(mail.headers.count("Subject"), 1u) << raw;
    EXPECT_EQ(mail.headers.count("Bcc"), 0u) << raw;
    EXPECT_EQ(mail.headers.count("X-Evil"), 0u) << raw;
    EXPECT_EQ(mail.Header("Subject"), "=?UTF-8?B?R3LDvMOfZSAgQmNjOiBldmlsMkB4LnRlc3Q=?=");
    EXPECT_EQ(mail.Header("From-address"), "=?UTF-8?B?Qm9iICJCIiBCw6Rja2Vy?=|bob@example.test");
    // The hidden recipient must be nowhere in the text, neither in a header nor in the body, since
    // every recipient gets this same text.
    EXPECT_EQ(raw.find("hidden@x.test"), std::string::npos);
    EXPECT_EQ(mail.plain, "Line one\nLine two with =\n");
    // The name keeps its quote: written encoded, it cannot end the parameter.
    EXPECT_EQ(mail.files.count("a\"b.bin"), 1u) << raw;
    EXPECT_EQ(mail.files.at("a\"b.bin"), std::string("\0\1\2\xC3\xBF", 5));  // as latin-1 decoded into UTF-8
    // The envelope's recipients come from To, Cc and Bcc in that order, as bare addresses. This is
    // the one place where the Bcc address appears.
    EXPECT_EQ(WebMailRecipients(message),
              (std::vector<std::string>{"ann@x.test", "j@x.test", "cy@x.test", "hidden@x.test"}));
}

// python's email package with its modern policy reads a composed message:
// one line per fact, texts as hexadecimal UTF-8.
constexpr const char* kModernRead = R"(
import email, email.policy, sys
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=email.policy.default)
h = lambda text: text.encode('utf-8', 'surrogateescape').hex()
print('defects', sum(len(p.defects) for p in m.walk()))
print('subject', h(m['Subject']))
for a in m['From'].addresses:
    print('from', h(a.display_name), h(a.addr_spec))
print('body', h(m.get_body(('plain',)).get_content()))
for a in m.iter_attachments():
    print('file', h(a.get_filename() or ''), a.get_content_type(), (a.get_payload(decode=True) or b'').hex())
)";

// Writes bytes as python's hex() does, two lower-case digits each. Compared this way, a line break
// in a text cannot break the rule of one line per fact, and the encoding of python's output does
// not matter.
std::string Hex(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out += pair;
    }
    return out;
}

TEST(WebMailMessage, NonAsciiHeadersTextAndFileNamesReachPythonAndOurOwnParser)
{
    WebMailMessage message;
    message.from = "bob@example.test";
    message.displayName = "Jürgen Bäcker";
    message.to = "ann@x.test";
    message.subject = "Grüße aus Köln, 東京";
    message.content = "Hällo Ann,\r\nnaïve café — ✓\r\n";
    message.date = "Thu, 17 Dec 2026 12:00:00 +0000";
    message.messageId = "2.3@example.test";
    // Seven bytes that a transfer as text would damage: a zero byte, a byte above ASCII, a line
    // break and '=', which has a meaning in quoted-printable.
    const std::string binary("\0\1\2\xFF\r\n=", 7);
    // Both kinds of path are cut to the last name, behind a backslash here and behind a slash in
    // the next file. The next file's empty type is sent as application/octet-stream.
    message.files.push_back({"C:\\docs\\Übersicht 2026.pdf", "application/pdf", binary});
    message.files.push_back({"/tmp/say \"hi\".txt", "", "plain text\r\n"});
    // A copied message that uses the boundary an older version of this
    // page wrote.
    message.parts.push_back("Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"inner.eml\"\r\n"
                            "\r\nFrom: x@y.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_TWK_0001\"\r\n\r\n"
                            "------=_NextPart_000_TWK_0001\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
                            "------=_NextPart_000_TWK_0001--\r\n");
    // The copied part contains boundary lines of its own. If the new message used the same
    // boundary, python would see the outer message end inside the inner one and would report
    // defects or other parts.
    const std::string raw = ComposeWebMailMessage(message);

    TempFolder folder;
    folder.Write("sent.eml", raw);
    const ToolResult run = RunTool({"/usr/bin/python3", "-c", kModernRead, folder.Path("sent.eml")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The copied part comes before the files. Its line ends with a space and no data because
    // python's get_payload gives None for a message part, which the script prints as an empty
    // string. Line breaks in the body are read as a single "\n", while the attached files keep
    // their "\r\n".
    const std::string expected = "defects 0\nsubject " + Hex(message.subject) + "\nfrom " + Hex("Jürgen Bäcker") +
                                 " " + Hex("bob@example.test") + "\nbody " + Hex("Hällo Ann,\nnaïve café — ✓\n") +
                                 "\nfile " + Hex("inner.eml") + " message/rfc822 \nfile " +
                                 Hex("Übersicht 2026.pdf") + " application/pdf " + Hex(binary) + "\nfile " +
                                 Hex("say \"hi\".txt") + " application/octet-stream " + Hex("plain text\r\n") + "\n";
    EXPECT_EQ(run.output, expected) << raw;

    // The list and the view name the files through this system's own parser.
    CMemStream stream;
    // The stream is declared before the message that reads from it, so it outlives the message and
    // its parts.
    stream.buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    CMimeMessage top;
    top.SetSource(&stream, 0, static_cast<int32_t>(raw.size()));
    std::vector<std::string> names;
    // kAttachEmails makes the walk stop at attached messages too; inner.eml is the first name
    // expected.
    for (CMimeMessage* part = top.FindFirstAttachment(kAttachEmails); part;
         part = top.FindNextAttachment(part, kAttachEmails)) {
        // A copy of the name is converted, so names compare in UTF-8 whatever charset the header
        // used. A name without data counts as "" instead of being read through a null pointer.
        CCharsetStr name(part->GetFileName());
        name.ConvertTo("UTF-8");
        names.emplace_back(name.data ? name.data : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"inner.eml", "Übersicht 2026.pdf", "say \"hi\".txt"})) << raw;
}

TEST_F(WebMailViewTest, AMessageIsShownEscapedAndItsHTMLServedUnderAPolicyWithoutScripts)
{
    const uint32_t uid = Store(kHostile);
    const std::string shown = View("act=se&prm=" + std::to_string(uid));
    // Searching backwards from position 0 can match only at the start, so this says that the text
    // begins with "SV{": the view is shown, not the form.
    EXPECT_EQ(shown.rfind("SV{", 0), 0u) << shown;
    EXPECT_NE(shown.find("Eve &lt;b&gt;"), std::string::npos) << shown;
    // The subject's image tag must come out escaped. The body's markup cannot be here at all,
    // because the page holds only an iframe that points to it.
    EXPECT_EQ(shown.find("<img"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<script"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("<iframe class=\"emlbody\" sandbox=\"") + kEmailBodySandbox + "\""), std::string::npos)
        << shown;
    // Showing the message is what marks it as seen; no further request is needed.
    EXPECT_NE(Box()->GetFolder("INBOX")->Flags().GetFlagsByUID(uid) & kMessageSeen, 0);

    // A direct request gets the component's own answer without the page around it. This is the
    // address the iframe loads the HTML body from.
    const DispatchedAnswer body = Ask("/?type=direct&acomp=wmev&act=body&prm=" + std::to_string(uid));
    EXPECT_EQ(body.status, 200);
    EXPECT_NE(body.head.find(CWebMailEmailView::kBodyPolicy), std::string::npos) << body.head;
    EXPECT_NE(body.head.find("Cache-Control: no-store"), std::string::npos) << body.head;
    EXPECT_NE(body.body.find("<p>Hello</p>"), std::string::npos) << body.body;
    // The script is taken out of the HTML as well as forbidden by the policy, so the body stays
    // without it even where the policy header is not obeyed. The same goes for event attributes.
    EXPECT_EQ(body.body.find("<script"), std::string::npos) << body.body;
    EXPECT_EQ(body.body.find(" onerror="), std::string::npos) << body.body;

    // A message that is not there says so.
    EXPECT_NE(View("act=se&prm=999").find(CWebMailEmailView::kLoadFailed), std::string::npos);
}

TEST_F(WebMailViewTest, SendingNeedsTheFormTokenAndOneOfTheUsersAddresses)
{
    // This opens the form that the cases below send from. A refused send leaves it open, so one
    // opening is enough for all of them.
    EXPECT_EQ(Head(View("act=eml&prm=new")), "SE()");
    const std::vector<std::pair<std::string, std::string>> good = {
        {"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "Hi"}, {"frmcont", "Text"}};
    // Each case breaks one rule. " , " has only separators and so gives no recipient, and a
    // subject of nothing but a line break counts as none. A missing token brings the form back
    // without a reason.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields;
        bool withToken;
        const char* shown;
    } const cases[] = {
        {"no token", good, false, "SE()"},
        {"another address", {{"frmfrom", "boss@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "Hi"}}, true,
         "SE(Not one of your addresses)"},
        {"a wildcard alias", {{"frmfrom", "*@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "Hi"}}, true,
         "SE(Not one of your addresses)"},
        {"no recipient", {{"frmfrom", "bob@example.test"}, {"frmto", " , "}, {"frmsubj", "Hi"}}, true,
         "SE(No recipient)"},
        {"no subject", {{"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "\r\n"}}, true,
         "SE(No subject)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.fields, c.withToken), c.shown) << c.what;
        // Checked after each case and not once at the end, so that a message that went out in
        // spite of the error shown is put down to the right case.
        EXPECT_TRUE(flow.Queue().empty()) << c.what;
    }
    // A GET with the token in its query sends nothing either.
    Ask("/?acomp=wmev&act=eml&prm=send&formtoken=" + token + "&frmfrom=bob%40example.test&frmto=ann%40x.test&frmsubj=Hi");
    // The token alone is not enough: the same fields, valid in a POST, must have no effect in the
    // query of a GET, which a mere link can cause.
    EXPECT_TRUE(flow.Queue().empty());
}

TEST_F(WebMailViewTest, ASentMessageIsQueuedWithBccOnlyInTheEnvelopeKeptAndItsOriginalAnswered)
{
    const uint32_t original = Store(kHostile);
    // The reply has no UID of its own: it answers the message shown last, so the original has to
    // be opened first.
    View("act=se&prm=" + std::to_string(original));
    EXPECT_EQ(Head(View("act=eml&prm=rply")), "SE()");
    EXPECT_EQ(Send({{"frmfrom", "Robert@example.test"},
                    {"frmto", "Eve <eve@example.test>"},
                    {"frmbcc", "hidden@x.test"},
                    {"frmsubj", "Re: hello\r\nX-Evil: 1"},
                    {"frmcont", "Thanks"}}),
              "");
    const std::map<std::string, QueuedEmail> queue = flow.Queue();
    ASSERT_EQ(queue.size(), 1u);
    const QueuedEmail& sent = queue.begin()->second;
    // The address chosen was written with a capital R. It matches the alias without regard to
    // case, and the message goes out with the alias as it is stored.
    EXPECT_EQ(sent.sender, "robert@example.test");
    EXPECT_EQ(sent.recipients, (std::vector<std::string>{"eve@example.test", "hidden@x.test"}));
    // The queue keeps the hidden recipient in its list of recipients, but the text delivered to
    // everyone must not name it.
    EXPECT_EQ(sent.raw.find("hidden@x.test"), std::string::npos) << sent.raw;
    const PythonRead mail = flow.ReadWithPython({sent.raw}).at(0);
    EXPECT_EQ(mail.headers.count("Subject"), 1u) << sent.raw;
    EXPECT_EQ(mail.headers.count("X-Evil"), 0u) << sent.raw;
    // The line break in the subject has become a space, so "X-Evil: 1" is plain subject text.
    EXPECT_EQ(mail.Header("Subject"), "Re: hello X-Evil: 1");
    EXPECT_EQ(mail.Header("To-address"), "Eve|eve@example.test");
    EXPECT_EQ(mail.Header("From-address"), "=?UTF-8?B?Qm9iIELDpGNrZXI=?=|robert@example.test");
    EXPECT_EQ(mail.plain, "Thanks\n");

    // Sending does more than queue the message: the original is flagged as answered, a copy goes
    // to the sent folder and the temporary folder is left empty.
    EXPECT_NE(Box()->GetFolder("INBOX")->Flags().GetFlagsByUID(original) & kMessageAnswered, 0);
    EXPECT_EQ(Box()->GetSentFolder()->Index().GetCount(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("webmailtemp")));
}

TEST_F(WebMailViewTest, RepliesAreAddressedToTheSenderAsTheAddressTheOriginalWasSentTo)
{
    const uint32_t original = Store("From: \"Eve E\" <eve@example.test>\r\nTo: Robert <ROBERT@example.test>\r\n"
                                    "Cc: bob@example.test, cy@x.test\r\nSubject: RE: plans\r\n\r\nText\r\n");
    View("act=se&prm=" + std::to_string(original));
    // The exact list of senders: the two real addresses, without the wildcard, and with the one
    // the mail was addressed to selected.
    const std::string from = "<SELECT class=\"emailheaderedit\" NAME=frmfrom tabindex=1>"
                             "<OPTION value=\"bob@example.test\">bob@example.test</OPTION>"
                             "<OPTION selected value=\"robert@example.test\">robert@example.test</OPTION></SELECT>";
    struct Case {
        const char* prm;
        std::string to;
        const char* subject;
    } const cases[] = {
        {"rply", "&#39;Eve E&#39; &lt;eve@example.test&gt;", "Re: RE: plans"},
        {"rplyall", "&#39;Eve E&#39; &lt;eve@example.test&gt;, &lt;cy@x.test&gt;", "Re: RE: plans"},
        {"fwd", "", "Fw: RE: plans"},
    };
    for (const Case& c : cases) {
        const std::string shown = View(std::string("act=eml&prm=") + c.prm);
        EXPECT_NE(shown.find("[" + from + "|"), std::string::npos) << c.prm << ": " << shown;
        EXPECT_NE(shown.find("name=\"frmto\" value=\"" + c.to + "\""), std::string::npos) << c.prm << ": " << shown;
        EXPECT_NE(shown.find(std::string("value=\"") + c.subject + "\""), std::string::npos) << c.prm << ": " << shown;
    }
}

TEST_F(WebMailViewTest, AnUploadedFileIsSentAsAnAttachment)
{
    View("act=eml&prm=new");
    // The length of 13 takes in the zero byte and stops after "\r", so the file ends in a lone
    // carriage return. It sits right before the line break of the closing boundary and must not be
    // lost with it.
    const std::string data("PK\0\x01\xFF binary\r\n", 13);
    std::filesystem::create_directories(folder.Path("spool"));
    std::filesystem::create_directories(folder.Path("uploads"));
    // The compose form posted as multipart with fields and the file.
    auto post = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
        // The body is built by hand because this form is multipart, where values stand as they are
        // between boundary lines; Post sends percent-encoded fields only.
        std::string body;
        for (const auto& [name, value] : fields)
            body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        body += "--b0\r\nContent-Disposition: form-data; name=\"frmattachfile\"; filename=\"C:\\up\\r\xC3\xA9sum\xC3\xA9.zip\"\r\n"
                "Content-Type: application/zip\r\n\r\n" + data + "\r\n--b0--\r\n";
        auto* spool = new CHTTPSpoolFile;  // the request takes it over
        EXPECT_EQ(spool->Create(folder.Path("spool/").c_str()), 0);
        // The body goes into the spool file and only the head is given as text, so the upload is
        // parsed from the file.
        spool->Write(static_cast<int32_t>(body.size()), body.data());
        const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nCookie: secureid=" + std::string(bob->cookieText.data) +
                                 "\r\nContent-Type: multipart/form-data; boundary=b0\r\n\r\n";
        // The head's text is filled first, since Set is given its length together with the text.
        // The upload folder is set afterwards, but before Dispatch, which is where the uploaded
        // file is handled.
        CStr text;
        text.Set(static_cast<int32_t>(head.size()), head.data());
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", text.length, &text, &spool);
        request.uploadFolder.Set(0, "");
        request.uploadFolder.AppendSz(folder.Path("uploads/").c_str());
        CSendBuffer out;
        EXPECT_EQ(server.Dispatch(&request, &out), 200);
        return SplitAnswer(200, out).body;
    };
    const std::vector<std::pair<std::string, std::string>> form = {
        {"acomp", "wmev"}, {"formtoken", token}, {"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"},
        {"frmsubj", "Files"}, {"frmcont", "See"}};
    // The fields are taken by value, so the shared form stays unchanged and each call adds its own
    // act and prm.
    auto with = [&](std::vector<std::pair<std::string, std::string>> fields,
                    const std::vector<std::pair<std::string, std::string>>& more) {
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    // Sent at once; or uploaded first, the form then open with the file
    // ticked, and sent with its box.
    post(with(form, {{"act", "eml"}, {"prm", "send"}}));
    // This request has act=upload and no prm, so the file is kept for the open form and nothing is
    // sent. Its answer is the form again, with the typed subject still in place.
    const std::string uploaded = post(with(form, {{"act", "upload"}}));
    EXPECT_EQ(flow.Queue().size(), 1u) << "an upload sends nothing";
    const std::vector<std::string> boxes = SendBoxes(uploaded, "\" CHECKED>");
    ASSERT_EQ(boxes.size(), 1u) << uploaded;
    EXPECT_NE(uploaded.find("value=\"Files\""), std::string::npos) << uploaded;
    // This send carries no file data, only the value of the ticked box. The bytes in the second
    // message must therefore come from what the server kept of the upload.
    Post("send", {{"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "Files"},
                  {"frmcont", "See"}, {"frmsend", boxes[0]}});

    const std::map<std::string, QueuedEmail> queue = flow.Queue();
    ASSERT_EQ(queue.size(), 2u);
    // Both ways of attaching must give the same message, so the first and the last of the two
    // queued messages go through the same checks, whichever was sent first.
    for (const PythonRead& mail : flow.ReadWithPython({queue.begin()->second.raw, queue.rbegin()->second.raw})) {
        EXPECT_EQ(mail.defects, 0);
        EXPECT_EQ(mail.parts, (std::vector<std::string>{"multipart/mixed", "text/plain", "application/zip"}));
        ASSERT_EQ(mail.files.size(), 1u);
        EXPECT_EQ(mail.files.begin()->first, "r\xC3\xA9sum\xC3\xA9.zip");
        // python hands the bytes over as latin-1 text, so the 0xFF byte arrives in UTF-8.
        EXPECT_EQ(mail.files.begin()->second, std::string("PK\0\x01\xC3\xBF binary\r\n", 14));
        EXPECT_EQ(mail.plain, "See");
    }
}

TEST(WebMailComposeText, TheSignatureAndAQuotedOriginalAsTheUserSetsThem)
{
    // The original's text ends with the signature that signed_ uses. That makes the case in which
    // the signature is already in the quoted text.
    WebMailQuotedOriginal original{"Eve <eve@x.test>", "bob@x.test", "Mon, 1 Jan 2024", "Plans", "one\r\ntwo\n-- \nBob"};
    WebMailUserSettings plain;
    WebMailUserSettings signed_;
    signed_.signature = "-- \nBob";
    // Each setting starts as a copy of the one before, so off also has the '|' and the signature
    // "Robert" and differs from bar only in not including the original.
    WebMailUserSettings bar = signed_;
    bar.replyChar = '|';
    bar.signature = "Robert";
    WebMailUserSettings off = bar;
    off.includeOriginal = false;
    const std::string block = "\r\n\r\n----- Original Message -----\r\nFrom: Eve <eve@x.test>\r\nTo: bob@x.test\r\n"
                              "Sent: Mon, 1 Jan 2024\r\nSubject: Plans\r\n";
    // A signature already found in the quoted text is not added a second time, while "Robert",
    // which is not there, goes above the block. Quoted lines get the reply character and "\r\n"
    // whatever line ends they had. The signature keeps its own line breaks.
    struct Case {
        const char* what;
        const WebMailUserSettings& settings;
        bool quoting;
        std::string text;
    } const cases[] = {
        {"new, no signature", plain, false, "\r\n\r\n"},
        {"new, signed", signed_, false, "\r\n\r\n-- \nBob\r\n"},
        {"quoted, no signature", plain, true, "\r\n\r\n" + block + ">one\r\n>two\r\n>-- \r\n>Bob\r\n"},
        {"quoted, the original holds the signature", signed_, true,
         "\r\n\r\n" + block + ">one\r\n>two\r\n>-- \r\n>Bob\r\n"},
        {"quoted, signed", bar, true, "\r\n\r\nRobert\r\n" + block + "|one\r\n|two\r\n|-- \r\n|Bob\r\n"},
        {"not quoting", off, true, "\r\n\r\nRobert\r\n"},
    };
    for (const Case& c : cases) {
        const WebMailComposeText compose = ComposeStartText(c.settings, c.quoting ? &original : nullptr);
        EXPECT_EQ(compose.text, c.text) << c.what;
        // Short texts get the smallest height of 25 rows.
        EXPECT_EQ(compose.rows, 25) << c.what;
    }
    // Seventy line breaks would need more than 70 rows; the height stops at 60.
    original.text = std::string(70, '\n');
    EXPECT_EQ(ComposeStartText(plain, &original).rows, 60);
}

TEST_F(WebMailViewTest, RepliesQuoteTheOriginalEscapedAndMessagesShowAsTheUserSets)
{
    const uint32_t original = Store("From: Eve <eve@example.test>\r\nTo: bob@example.test\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
                                    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n"
                                    "a long line of words to wrap </TEXTAREA><script>alert(1)</script>\r\n");
    View("act=se&prm=" + std::to_string(original));
    // With "none" as the reply character a quoted line starts with a space. The signature holds
    // markup to show that it is escaped just like the quoted text.
    Settings({{"emlrplychar", "none"}, {"emlsignature", "Bob\n<b>B</b>"}});
    const std::string reply = TextArea(View("act=eml&prm=rply"));
    // The whole text is compared, since what matters is the order: signature, block of headers
    // with the subject decoded, quoted text. The "</TEXTAREA>" in the mail is escaped; unescaped
    // it would close the field and let the script behind it run.
    EXPECT_EQ(reply, "<TEXTAREA class=\"emailcontent\" NAME=frmcont COLS=80 ROWS=25>\r\n\r\nBob\n&lt;b&gt;B&lt;/b&gt;"
                     "\r\n\r\n\r\n----- Original Message -----\r\nFrom: Eve &lt;eve@example.test&gt;\r\n"
                     "To: bob@example.test\r\nSent: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: Grüße\r\n"
                     " a long line of words to wrap &lt;/TEXTAREA&gt;&lt;script&gt;alert(1)&lt;/script&gt;\r\n");
    // With the original switched off even a forward starts with the signature alone.
    Settings({{"emlrplyinclude", "off"}});
    EXPECT_EQ(TextArea(View("act=eml&prm=fwd")),
              "<TEXTAREA class=\"emailcontent\" NAME=frmcont COLS=80 ROWS=25>\r\n\r\nBob\n&lt;b&gt;B&lt;/b&gt;\r\n");

    // Shown as text: escaped in place, wrapped at the user's line width.
    Settings({{"emlviewhtml", "Text"}, {"emlviewlinewidth", "20"}});
    const std::string text = View("act=se&prm=" + std::to_string(original));
    EXPECT_EQ(text.find("<iframe"), std::string::npos) << text;
    // "a long line of words" is exactly 20 characters long, the width set above, so it still fits
    // and the break replaces the space behind it.
    EXPECT_NE(text.find("a long line of words<BR>to wrap"), std::string::npos) << text;
    EXPECT_EQ(text.find("<script"), std::string::npos) << text;
    Settings({{"emlviewhtml", "HTML"}});
    // The setting decides and not the kind of mail: this message is plain text and still goes into
    // the iframe.
    EXPECT_NE(View("act=se&prm=" + std::to_string(original)).find("<iframe"), std::string::npos);

    // An original of HTML alone is quoted as its text.
    Settings({{"emlrplyinclude", "on"}, {"emlrplychar", ">"}});
    // The message is opened first so that the reply quotes this one and not the plain text mail
    // from before.
    View("act=se&prm=" + std::to_string(Store(kHostile)));
    const std::string quoted = TextArea(View("act=eml&prm=rply"));
    // "<p>Hello</p>" is quoted as "Hello" without its tags, with the escaped '>' in front. The
    // script is left out with its content, not merely stripped of its tags.
    EXPECT_NE(quoted.find("\r\n&gt;Hello\r\n"), std::string::npos) << quoted;
    EXPECT_EQ(quoted.find("&lt;p&gt;"), std::string::npos) << quoted;
    EXPECT_EQ(quoted.find("alert(2)"), std::string::npos) << quoted;
}

TEST_F(WebMailViewTest, TheAddressBookIsOfferedEscapedAndSendingAddsNewRecipientsWhenSet)
{
    const std::vector<std::pair<std::string, std::string>> send = {
        {"frmfrom", "bob@example.test"}, {"frmto", "'Ann A' <ann@x.test>, known@x.test"},
        {"frmcc", "Cy <cy@x.test>"}, {"frmbcc", "hidden@x.test"}, {"frmsubj", "Hi"}};
    Box()->Addresses().SetAddressName("Known", "known@x.test");
    // A successful send closes the form, so a new one is opened before each send.
    View("act=eml&prm=new");
    EXPECT_EQ(Send(send), "");
    // By default nothing is added to the address book: the one entry is the address put there
    // above.
    EXPECT_EQ(Box()->Addresses().CountAddresses(), 1) << "added without the setting";

    Settings({{"emlautoaddbook", "on"}});
    View("act=eml&prm=new");
    EXPECT_EQ(Send(send), "");
    struct Entry {
        const char* email;
        const char* name;
    } const entries[] = {{"known@x.test", "Known"}, {"ann@x.test", "Ann A"}, {"cy@x.test", "Cy"}, {"hidden@x.test", ""}};
    // One known address and three new ones: Ann from To, Cy from Cc and the hidden one from Bcc.
    // The known address was in To as well and must be neither doubled nor lose its name.
    EXPECT_EQ(Box()->Addresses().CountAddresses(), 4);
    for (const Entry& entry : entries) {
        CXMLElement* found = Box()->Addresses().FindAddress(entry.email);
        ASSERT_TRUE(found) << entry.email;
        // An entry without a name may lack the attribute, which reads as null, so both forms are
        // compared as "".
        const char* name = found->GetAttribute("name");
        EXPECT_STREQ(name ? name : "", entry.name) << entry.email;
    }

    // The compose form's list: each value quoted for CSV, the whole escaped for HTML.
    Box()->Addresses().DeleteAllAddresses(false);
    Box()->Addresses().SetAddressName("", "a&b@x.test");
    // This address holds a double quote and markup. For CSV the quote is doubled, then the whole
    // is escaped for HTML, so x"> becomes &quot;x&quot;&quot;&gt; in the page. In the other order
    // the CSV quotes would no longer fit the value.
    Box()->Addresses().SetAddressName("", "x\"><img src=x onerror=alert(1)>@x.test");
    const std::string shown = View("act=eml&prm=new");
    EXPECT_NE(shown.find("ab=&quot;a&amp;b@x.test&quot;,&quot;x&quot;&quot;&gt;&lt;img src=x onerror=alert(1)&gt;@x.test"
                         "&quot;;"),
              std::string::npos)
        << shown;
}

TEST_F(WebMailViewTest, AttachmentsAndTheWholeMessageDownloadAndCidImagesShowInTheBody)
{
    const uint32_t uid = Store(kWithFiles);
    const std::string shown = View("act=se&prm=" + std::to_string(uid));
    // The image the body names is not listed; the others are, in order.
    EXPECT_EQ(shown.find("title=\"logo.png\""), std::string::npos) << shown;
    const size_t a = shown.find("title=\"a.bin\"");
    const size_t b = shown.find("title=\"b.txt\"");
    const size_t inner = shown.find("title=\"inner.eml\"");
    // A title that is not found gives npos, the largest value. With the order checked and the last
    // one known to be found, the other two must have been found too.
    EXPECT_TRUE(a < b && b < inner && inner != std::string::npos) << shown;

    const DispatchedAnswer body = Fetch("/?type=direct&acomp=wmev&act=body&prm=" + std::to_string(uid));
    // The "cid:" address means nothing to a browser, so it has been replaced by a link that
    // fetches the attachment from this server.
    EXPECT_EQ(body.body.find("cid:"), std::string::npos) << body.body;
    ASSERT_NE(body.body.find("act=atch"), std::string::npos) << body.body;

    // The links are taken from the page as a user would follow them, and the bytes must be exactly
    // those stored, line ends included. An attachment reference that fits no file, or a UID one
    // past the stored message, answers 404.
    struct Case {
        std::string target;
        int status;
        const char* type;
        const char* name;
        std::string bytes;
    } const cases[] = {
        {LinkTitled(shown, "a.bin"), 200, "application/octet-stream", "a.bin", std::string("\0\1\2\xFF", 4)},
        {LinkTitled(shown, "inner.eml"), 200, "message/rfc822", "inner.eml",
         kWithFiles.substr(kWithFiles.find("From: x@"), kWithFiles.find("--outer--") - kWithFiles.find("From: x@"))},
        {"/?type=direct&acomp=wmev&act=dl&prm=" + std::to_string(uid), 200, "message/rfc822", "files.eml", kWithFiles},
        {"/?type=direct&acomp=wmev&act=atch&prm=0%253A1%253Aa.bin", 404, nullptr, nullptr, ""},
        {"/?type=direct&acomp=wmev&act=dl&prm=" + std::to_string(uid + 1), 404, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const DispatchedAnswer answer = Fetch(c.target);
        // The status is looked for with a space on both sides, as in the status line, so that the
        // same digits in a longer number do not count.
        EXPECT_NE(answer.head.find(" " + std::to_string(c.status) + " "), std::string::npos)
            << c.target << ": " << answer.head;
        if (c.status != 200)
            continue;
        EXPECT_NE(answer.head.find(std::string("Content-Type: ") + c.type), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find(std::string("filename=\"") + c.name + "\""), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body, c.bytes) << c.target;
    }
    // The body's image link gives the picture.
    const size_t src = body.body.find("src=\"");
    // The link stands in an HTML attribute, so each "&amp;" has to be turned back into "&" before
    // it can be used as a request.
    std::string image = body.body.substr(src + 5, body.body.find('"', src + 5) - src - 5);
    for (size_t at = image.find("&amp;"); at != std::string::npos; at = image.find("&amp;", at + 1))
        image.erase(at + 1, 4);
    // The eight bytes that begin every PNG file, and here the whole attached image.
    EXPECT_EQ(Fetch(image).body, "\x89PNG\r\n\x1A\n") << image;
}

TEST_F(WebMailViewTest, AWholeMessageDownloadsAlikeFromMemoryAndThroughATemporaryFile)
{
    const uint32_t uid = Store(kWithFiles);
    const int64_t size = static_cast<int64_t>(kWithFiles.size());
    // Up to the bound the message waits in memory for the connection;
    // past it in a temporary file.
    struct Case {
        // The edge is tested from both sides: with a bound equal to the message's size it stays in
        // memory, one byte less sends it through a file. A bound of 0 puts it in a file as well.
        int64_t bound;
        bool inFile;
    } const cases[] = {{CWebMailPage::kDefaultMemoryDownloadBytes, false}, {size, false}, {size - 1, true}, {0, true}};
    for (const Case& c : cases) {
        page->memoryDownloadBytes = c.bound;
        BuiltRequest built("/?type=direct&acomp=wmev&act=dl&prm=" + std::to_string(uid),
                           "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n");
        CSendBuffer out;
        const int status = server.Dispatch(&built.request, &out);
        // The source is looked at before the body is read. An empty path means that the data is
        // held in memory, anything else that it waits in a file.
        const auto* source = dynamic_cast<const CFileDataSource*>(out.source.get());
        ASSERT_NE(source, nullptr) << c.bound;
        EXPECT_EQ(!source->Path().empty(), c.inFile) << c.bound;
        while (out.source && out.source->Fill(out.text)) {
        }
        const DispatchedAnswer answer = SplitAnswer(status, out);
        EXPECT_EQ(answer.body, kWithFiles) << c.bound;
        // The headers must not depend on the way chosen. The length in particular has to be known
        // before the body is streamed.
        for (const std::string& line : {"Content-Length: " + std::to_string(size) + "\r\n",
                                         std::string("Content-Type: message/rfc822\r\n"),
                                         std::string("Content-Disposition: attachment; filename=\"files.eml\"")})
            EXPECT_NE(answer.head.find(line), std::string::npos) << c.bound << ": " << answer.head;
    }
}

TEST_F(WebMailViewTest, AForwardCarriesTheTickedAttachmentsOfItsOriginalOnly)
{
    const uint32_t uid = Store(kWithFiles);
    View("act=se&prm=" + std::to_string(uid));
    const std::string form = View("act=eml&prm=fwd");
    const std::vector<std::string> boxes = SendBoxes(form);
    // The form lists the image as well, though the view leaves it out because the body shows it.
    // That puts a.bin at index 1 and inner.eml at index 3.
    ASSERT_EQ(boxes.size(), 4u) << form;  // the image, a.bin, b.txt and inner.eml, each ticked
    EXPECT_EQ(SendBoxes(form, "\" CHECKED>").size(), 4u) << form;
    EXPECT_EQ(Post("send", {{"frmfrom", "bob@example.test"},
                            {"frmto", "ann@x.test"},
                            {"frmsubj", "Fw: files"},
                            {"frmsend", boxes[1]},
                            {"frmsend", boxes[3]}}),
              "");
    const std::map<std::string, QueuedEmail> queue = flow.Queue();
    ASSERT_EQ(queue.size(), 1u);
    const PythonRead mail = flow.ReadWithPython({queue.begin()->second.raw}).at(0);
    EXPECT_EQ(mail.defects, 0) << queue.begin()->second.raw;
    // The last two parts belong to the attached message: its own multipart and the text inside,
    // reached because the list goes down into it. The image and b.txt, whose boxes were not sent,
    // are missing.
    EXPECT_EQ(mail.parts, (std::vector<std::string>{"multipart/mixed", "text/plain", "application/octet-stream",
                                                    "message/rfc822", "multipart/mixed", "text/plain"}))
        << queue.begin()->second.raw;
    ASSERT_EQ(mail.files.size(), 1u);
    EXPECT_EQ(mail.files.at("a.bin"), std::string("\0\1\2\xC3\xBF", 5));  // latin-1 read into UTF-8
}

TEST_F(WebMailViewTest, ADraftIsSavedEditedAndLeavesTheDraftsFolderWhenSent)
{
    CMailFolderStore* drafts = Box()->GetDraftsFolder();
    ASSERT_NE(drafts, nullptr);
    View("act=eml&prm=new");
    const std::vector<std::pair<std::string, std::string>> fields = {{"frmfrom", "robert@example.test"},
                                                                     {"frmto", "Ann <ann@x.test>"},
                                                                     {"frmbcc", "hidden@x.test"},
                                                                     {"frmsubj", "Plan"},
                                                                     {"frmcont", "Draft <text>\r\nline 2"}};
    // Without the form token nothing is saved.
    View("act=eml&prm=save&frmfrom=bob%40example.test&frmsubj=x");
    EXPECT_EQ(drafts->Index().GetCount(), 0);
    // Saving leaves the form open, filled with the values just saved, so the user can go on
    // writing.
    std::string form = Post("save", fields);
    EXPECT_EQ(drafts->Index().GetCount(), 1);
    for (const char* filled : {"<OPTION selected value=\"robert@example.test\">", "value=\"Ann &lt;ann@x.test&gt;\"",
                               "name=\"frmbcc\" value=\"hidden@x.test\"", "value=\"Plan\"",
                               ">Draft &lt;text&gt;\r\nline 2</TEXTAREA>"})
        EXPECT_NE(form.find(filled), std::string::npos) << filled << " in " << form;
    // Saved again, the draft is replaced; sent, it leaves the folder.
    Post("save", {{"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"}, {"frmbcc", "hidden@x.test"},
                  {"frmsubj", "Plan 2"}});
    // The count stays at 1 because the form remembers which draft it was saved as, and the new
    // text replaces that one.
    EXPECT_EQ(drafts->Index().GetCount(), 1);
    // The UID is asked for after the second save, so that the flag is checked on the draft that is
    // there now.
    const uint32_t saved = drafts->Index().GetLastAddedUID();
    EXPECT_NE(drafts->Flags().GetFlagsByUID(saved) & kMessageDraft, 0);
    EXPECT_EQ(Head(Post("send", {{"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"},
                                 {"frmbcc", "hidden@x.test"}, {"frmsubj", "Plan 2"}})),
              "");
    EXPECT_EQ(drafts->Index().GetCount(), 0);
    // The hidden recipient has to survive the way through the draft into the envelope, and still
    // must not appear in the text that is sent.
    std::map<std::string, QueuedEmail> queue = flow.Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.begin()->second.recipients, (std::vector<std::string>{"ann@x.test", "hidden@x.test"}));
    EXPECT_EQ(queue.begin()->second.raw.find("hidden@x.test"), std::string::npos);

    // A draft chosen in the drafts folder opens for editing, its Bcc kept,
    // and is removed once sent.
    View("act=eml&prm=new");
    Post("save", fields);
    const uint32_t kept = drafts->Index().GetLastAddedUID();
    // A UID is looked up in the session's current folder. Without this switch the request below
    // would look for the draft in another folder.
    CWebMailPage::SetCurrentFolder(bob, drafts->GetName());
    // Starting a new message first makes the form forget the draft just saved, so that what
    // follows is really read from the stored draft.
    View("act=eml&prm=new");
    form = View("act=se&prm=" + std::to_string(kept));
    // The same act=se that shows a mail as "SV{" opens the form when the message is a draft.
    EXPECT_EQ(Head(form), "SE()");
    // A saved draft has to keep its Bcc, unlike a sent message, or the hidden recipient would be
    // lost on reopening.
    EXPECT_NE(form.find("name=\"frmbcc\" value=\"hidden@x.test\""), std::string::npos) << form;
    Post("send", fields);
    EXPECT_EQ(drafts->Index().GetCount(), 0);
    EXPECT_EQ(flow.Queue().size(), 2u);
}

// The Cc row is shown only for a message that has a Cc.
TEST_F(WebMailViewTest, TheCcRowIsShownOnlyWithACc)
{
    // Replaces the fixture's template before the first request of this test; it keeps the "@@"
    // markers, which View needs.
    folder.Write("tmpl/webmailemailview.tmpl",
                 "@@<?TWK_EMAIL_VIEW?>V[<?TWK_EMAIL_CC?>cc:<?TWK_EMAIL_HEADER_CC?>;<?TWK_EMAIL_CC_END?>]"
                 "<?TWK_EMAIL_VIEW_END?>@@");
    // A Cc header that is present but empty counts as none, the same as a missing one.
    const struct {
        const char* headers;
        bool row;
    } cases[] = {
        {"Cc: cy@example.test\r\n", true},
        {"Cc: \r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const uint32_t uid = Store(std::string("From: eve@example.test\r\n") + c.headers + "Subject: s\r\n\r\nbody\r\n");
        const std::string viewed = View("act=se&prm=" + std::to_string(uid));
        EXPECT_NE(viewed.find("V["), std::string::npos) << viewed;
        // The lower-case "cc:" is the template's own label inside the row, so finding it means the
        // row is shown, whatever the mail holds.
        EXPECT_EQ(viewed.find("cc:") != std::string::npos, c.row) << c.headers << viewed;
        if (c.row)
            EXPECT_NE(viewed.find("cy@example.test"), std::string::npos) << viewed;
    }
}

TEST_F(WebMailViewTest, ImportanceSensitivityDateAndSenderAreShownEscapedAndOfferedInTheForm)
{
    // Shows the same header tokens in the view and in the form, because they give different things
    // there: a text with an icon in the view, a list to choose from in the form.
    folder.Write("tmpl/webmailemailview.tmpl",
                 "@@<?TWK_EMAIL_VIEW?>V[<?TWK_EMAIL_HEADER_IMPORTANCE?>|<?TWK_EMAIL_HEADER_SENSITIVITY?>|"
                 "<?TWK_EMAIL_HEADER_DATE?>|<?TWK_EMAIL_HEADER_DISPLAYNAME?>]<?TWK_EMAIL_ATTACHMENTCONTROLSHIDE?>"
                 "<?TWK_EMAIL_ATTACHMENTCONTROL?><?TWK_EMAIL_ATTACHMENTCONTROLSHIDEEND?><?TWK_EMAIL_VIEW_END?>"
                 "<?TWK_EMAIL_EDIT?>E[<?TWK_EMAIL_HEADER_IMPORTANCE?>|<?TWK_EMAIL_HEADER_SENSITIVITY?>|"
                 "<?TWK_EMAIL_ATTACHMENTBUTTON?>|<?TWK_EMAIL_ATTACHMENTCONTROL?>]<?TWK_EMAIL_EDIT_END?>@@");
    // In the marked mail "high" is shown as "High", the date becomes a time element in UTC with
    // the header's text kept in a comment, and two spaces in the name become two &nbsp;. The plain
    // mail lacks both marks, so Normal is selected, and its unreadable date is shown as escaped
    // text.
    struct Case {
        const char* what;
        const char* headers;
        std::vector<std::string> viewed;  // in the view, in order
        std::vector<std::string> replied;  // in the reply form, in order
    } const cases[] = {
        {"marked",
         "From: \"Eve <b>  Ex\" <eve@example.test>\r\nImportance: high\r\nSensitivity: Company-Confidential\r\n"
         "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n",
         {"V[High<IMG BORDER=0 SRC=img/high.gif", "Company-confidential<IMG BORDER=0 SRC=img/confidential.gif",
          "<time datetime=\"2026-12-15T10:00:00Z\">Dec 15, 2026, ",
          "<!--(Tue, 15 Dec 2026 10:00:00 +0000)-->|Eve&nbsp;&lt;b&gt;&nbsp;&nbsp;Ex]<!--"},
         {"E[<SELECT tabindex=2 NAME=frmimp SIZE=1><OPTION selected>High</OPTION><OPTION>Low</OPTION>"
          "<OPTION>Normal</OPTION></SELECT>|<SELECT tabindex=3 NAME=frmsens SIZE=1><OPTION selected>"
          "Company-confidential</OPTION>",
          "name=\"frmattachfile\""}},
        {"plain, a date that is none",
         "From: eve@example.test\r\nDate: soon --><script>x</script>\r\n",
         {"SRC=img/spcr.gif", "SRC=img/spcr.gif",
          "|soon --&gt;&lt;script&gt;x&lt;/script&gt;<!--(soon --&gt;&lt;script&gt;x&lt;/script&gt;)-->|eve@example.test]"},
         {"<OPTION>Low</OPTION><OPTION selected>Normal</OPTION></SELECT>",
          "<OPTION>Personal</OPTION><OPTION selected>Normal</OPTION></SELECT>"}},
    };
    for (const Case& c : cases) {
        const uint32_t uid = Store(std::string(c.headers) + "Subject: s\r\n\r\nbody\r\n");
        const std::string viewed = View("act=se&prm=" + std::to_string(uid));
        // The reply form takes its values from the message opened just before, so this line must
        // follow the view.
        const std::string replied = View("act=eml&prm=rply");
        for (const auto& [shown, expected] : {std::pair(&viewed, &c.viewed), std::pair(&replied, &c.replied)}) {
            size_t at = 0;
            for (const std::string& part : *expected) {
                // Each search starts where the one before matched, so the parts have to begin in
                // the order given.
                at = shown->find(part, at);
                ASSERT_NE(at, std::string::npos) << c.what << ": " << part << "\n" << *shown;
            }
        }
        EXPECT_EQ(viewed.find("<script"), std::string::npos) << c.what;
        // Only the comments the page writes end one.
        EXPECT_EQ(viewed.find("-->"), viewed.find(")-->") + 1) << c.what << "\n" << viewed;
    }
}

TEST_F(WebMailViewTest, TheShownMessageMovesOnlyOnAPostWithTheTokenToAFolderThatExists)
{
    CStatistics statistics;
    // The counters are registered before the first message is opened, so the counts below start
    // from nothing.
    page->RegisterStatistics(&statistics);
    CMailFolderStore* work = nullptr;
    ASSERT_EQ(Box()->CreateFolder("Work", &work, false, true), kMailboxOk);
    const uint32_t uid = Store(kWithFiles);
    CMailFolderStore* inbox = Box()->GetFolder("INBOX");
    auto counted = [&](const char* name) {
        CStatistic* counter = nullptr;
        statistics.GetStat(kStatAudit, name, &counter);
        // A counter that does not exist gives -1, so a wrong name cannot pass for a counter that
        // is still 0.
        return counter ? counter->Get() : -1;
    };
    const std::string first = View("act=se&prm=" + std::to_string(uid));
    EXPECT_EQ(counted("EmailWebMailRead"), 1);
    EXPECT_NE(Fetch(LinkTitled(first, "a.bin")).head.find(" 200 "), std::string::npos);
    EXPECT_NE(Fetch("/?type=direct&acomp=wmev&act=atch&prm=x").head.find(" 404 "), std::string::npos);
    // Two attachments were asked for and one was found; the 404 does not count.
    EXPECT_EQ(counted("EmailWebMailAttach"), 1);

    // The move that works comes last, because after it the message is no longer shown and the
    // other cases would have nothing to act on.
    struct Case {
        const char* what;
        std::string form;
        bool moved;
    } const cases[] = {
        {"no token", "act=eml&prm=move&dlfolders=Work", false},
        {"no such folder", "act=eml&prm=move&dlfolders=Nowhere&formtoken=" + token, false},
        {"the folder it is in", "act=eml&prm=move&dlfolders=INBOX&formtoken=" + token, false},
        {"to Work", "act=eml&prm=move&dlfolders=Work&formtoken=" + token, true},
    };
    for (const Case& c : cases) {
        const std::string shown = View(c.form);
        EXPECT_EQ(shown.rfind("SV{", 0) == 0, !c.moved) << c.what << "\n" << shown;
        // A move puts a copy into Work and flags the message in the INBOX as deleted, without
        // removing it there at once. A refused move must do neither, and keeps the message in
        // view.
        EXPECT_EQ((inbox->Flags().GetFlagsByUID(uid) & kMessageDeleted) != 0, c.moved) << c.what;
        EXPECT_EQ(work->Index().GetCount(), c.moved ? 1 : 0) << c.what;
    }
    // A GET moves nothing either.
    const uint32_t other = Store(kWithFiles);
    View("act=se&prm=" + std::to_string(other));
    Ask("/?acomp=wmev&act=eml&prm=move&dlfolders=Work&formtoken=" + token);
    EXPECT_EQ(inbox->Flags().GetFlagsByUID(other) & kMessageDeleted, 0);
    // Only opening a message counts as reading it: two were opened, and the answers to the refused
    // moves, which showed the first one again, added nothing.
    EXPECT_EQ(counted("EmailWebMailRead"), 2);

    Send({{"frmfrom", "bob@example.test"}, {"frmto", "ann@x.test"}, {"frmsubj", "Hi"}, {"frmcont", "Text"}});
    EXPECT_EQ(counted("EmailWebMailSent"), 1);
}

TEST_F(WebMailViewTest, AnAttachmentIsShownInPlaceOfTheTextUnderThePolicyWithoutScripts)
{
    const uint32_t uid = Store(kWithFiles);
    View("act=se&prm=" + std::to_string(uid));
    // What follows "viewatch" has to be a number; otherwise the message's text stays in place.
    EXPECT_EQ(View("act=eml&prm=viewatchx").find("act=viewatch"), std::string::npos);
    const std::string shown = View("act=eml&prm=viewatch1");
    const size_t src = shown.find("<iframe class=\"emlbody\" sandbox=\"\" src=\"");
    ASSERT_NE(src, std::string::npos) << shown;
    const std::string target = ReplaceAll(shown.substr(src + 41, shown.find('"', src + 41) - src - 41), "&amp;", "&");
    ASSERT_TRUE(target.find("act=viewatch&") != std::string::npos && target.ends_with("&prm=1")) << target;
    // A request target has to begin with a slash, so a link that starts with its query gets one.
    const DispatchedAnswer answer = Fetch(target.starts_with("?") ? "/" + target : target);
    EXPECT_NE(answer.head.find(" 200 "), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find(CWebMailEmailView::kBodyPolicy), std::string::npos) << answer.head;
    // The attachment goes out with the type its sender gave it, so the browser is told not to
    // guess another from the bytes, which could turn a harmless type into HTML.
    EXPECT_NE(answer.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << answer.head;
    // This header would make the browser save the file instead of showing it in the frame.
    EXPECT_EQ(answer.head.find("Content-Disposition"), std::string::npos) << answer.head;
    // Attachments are counted from 0 and the image is included, so number 1 is a.bin. A number
    // past the last one, such as 99, is not found.
    EXPECT_EQ(answer.body, std::string("\0\1\2\xFF", 4));
    EXPECT_NE(Fetch("/?type=direct&acomp=wmev&act=viewatch&prm=99").head.find(" 404 "), std::string::npos);
    // Another message shows its text again.
    const uint32_t other = Store(kWithFiles);
    // The choice of an attachment belongs to the message it was made for and must not carry over
    // to the next one opened, even though that one has the same attachments.
    EXPECT_EQ(View("act=se&prm=" + std::to_string(other)).find("act=viewatch"), std::string::npos);
}
