// A user's visit to the built quarn's web interface, with the archive page
// as the root of the tree and one user in the user database: logged in by
// curl (the session cookie and its flags, the session kept by the cookie,
// ended by the logout) and by headless chromium driven by python3's
// selenium (tests/web/browser_session.py), each bounded in time; and a
// visit to webmail in chromium (tests/web/webmail_visit.py); a user's visit
// to the spam quarantine in chromium (tests/web/quarantine_visit.py); the
// archive's downloads below the page wherever the tree puts it; the web
// interface's port following the configuration; and a new user's visit to
// the archive as the README leads there, from scripts/run-server on
// (tests/web/archive_visit.py), carried on with every area on
// (tests/web/areas_visit.py).
#include "quarn_web_fixture.h"

#include "message/email.h"
#include "message/store_email.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/net/run_server_script.h"
#include "tests/support/net/smtp_sink.h"
#include "tests/support/run_tool.h"
#include "tests/support/curl_get.h"
#include "tests/support/wait_until.h"
#include "net/archiveproto/archive_results.h"
#include "tests/support/temp_folder.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/challenge_token.h"
#include "foundation/text/string_replace.h"

#include <gd.h>
#include <gdfonts.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUser = kVisitUser;
constexpr const char* kPassword = kVisitPassword;
constexpr const char* kChromium = "/usr/lib/chromium/chromium-headless-shell";
constexpr const char* kChromeDriver = "/usr/bin/chromedriver";
constexpr const char* kPython = "/usr/bin/python3";

// Runs the browser script (below tests/web/) of a visit to base with the
// user's name and password, the browser's profile (in folder), chromium,
// chromedriver and its log, then arguments, for at most boundMs, with
// environment (NAME=value texts) besides its own; its run, and the end of
// chromedriver's log in *driverText.
ProgramRun RunBrowserScript(TempFolder& folder, const std::string& base, const std::string& user,
                            const std::string& password, const char* script, std::vector<std::string> arguments,
                            std::string* driverText, int32_t boundMs, std::vector<std::string> environment = {})
{
    const std::string home = folder.Path("browser");
    std::filesystem::create_directories(home);
    const std::string driverLog = home + "/chromedriver.log";
    const std::string path = SourcePath("/tests/web/") + script;
    const std::string profile = home + "/profile";
    std::vector<const char*> argv = {kPython,          path.c_str(), base.c_str(), user.c_str(),     password.c_str(),
                                     profile.c_str(), kChromium,    kChromeDriver, driverLog.c_str()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    for (const char* variable : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
        environment.push_back(variable + home);
    const ProgramRun visit = RunProgram(argv, folder.Path(), environment, boundMs);
    const std::string text = std::filesystem::exists(driverLog) ? TempFolder::ReadPath(driverLog) : "";
    *driverText = text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    return visit;
}

bool BrowserInstalled()
{
    return access(kChromium, X_OK) == 0 && access(kChromeDriver, X_OK) == 0 &&
           RunTool({kPython, "-c", "import selenium"}, 20000).exitCode == 0;
}

// quarn in a folder of its own: the web interface on a free loopback port
// with the archive page on (the root of the tree, behind a login), the
// shipped templates, and ann, an archive administrator, in its user
// database.
class QuarnArchiveVisit : public QuarnWebFixture {
protected:
    std::string Settings() const override
    {
        return "[Archiver]\nWebUIEnable=1\n[Administrator]\nEmailAddressList=ann@local.test\n";
    }

    // The browser script's run as ann (the free RunBrowserScript).
    ProgramRun RunBrowserScript(const char* script, std::vector<std::string> arguments, std::string* driverText,
                                int32_t boundMs = 120000)
    {
        return ::RunBrowserScript(folder, Base(), kUser, kPassword, script, std::move(arguments), driverText, boundMs,
                                  {"QUARN_SCREENSHOTS=" + ScreenshotFolder()});
    }
    // Where the visit keeps its pictures of the pages, a folder of the
    // build named by the test (emptied first): kept after the test, to be
    // looked at.
    static std::string ScreenshotFolder()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path shots = std::filesystem::path(BuildFolder()) / "test-artefacts" /
                                            (std::string(test->test_suite_name()) + "." + test->name());
        std::error_code ignored;
        std::filesystem::remove_all(shots, ignored);
        return shots.string();
    }
};

// The value of the "secureid" cookie a header block sets, and the rest of
// its line; false when it sets none.
bool SetsSessionCookie(const std::string& head, std::string& value, std::string& flags)
{
    std::smatch line;
    if (!std::regex_search(head, line, std::regex("\\nSet-Cookie: secureid=([^;\\r]*)([^\\r]*)\\r\\n",
                                                  std::regex::icase)))
        return false;
    value = line[1];
    flags = line[2];
    return true;
}

}  // namespace

// The login form posted by curl: the archive page after it sets the session
// cookie (HttpOnly, SameSite=Lax, Path=/), which alone keeps the session;
// the logout drops it, and the old cookie is refused afterwards. A wrong
// password sets none and shows the login form again. The interface's login
// form answers 200, as a page (a 401 would have to name an HTTP challenge).
TEST_F(QuarnArchiveVisit, CurlLogsInByTheFormAndTheCookieKeepsTheSession)
{
    const CurlExchange wrong = Curl("/", {"--data", std::string("TWK_USER=") + kUser + "&TWK_PASS=wrong"});
    EXPECT_EQ(wrong.status, 200) << wrong.head << wrong.body;
    std::string value;
    std::string flags;
    EXPECT_FALSE(SetsSessionCookie(wrong.head, value, flags)) << wrong.head;
    // The interface's own login form, with the result's message; the style
    // sheet it links is served below the page.
    EXPECT_NE(wrong.body.find("Keep me logged in"), std::string::npos) << wrong.body;
    EXPECT_NE(wrong.body.find(">The password specified is incorrect.<"), std::string::npos) << wrong.body;
    const CurlExchange style = Curl("/css/default.css", {});
    EXPECT_EQ(style.status, 200) << style.head << style.body;
    EXPECT_NE(style.head.find("Content-Type: text/css"), std::string::npos) << style.head;

    const CurlExchange login =
        Curl("/", {"--data", std::string("TWK_USER=") + kUser + "&TWK_PASS=" + kPassword + "&URL=%2F"});
    ASSERT_EQ(login.status, 200) << login.head << login.body << folder.Read("logs/Web UI.log");
    EXPECT_NE(login.body.find("Archive of ann"), std::string::npos) << login.body;
    ASSERT_TRUE(SetsSessionCookie(login.head, value, flags)) << login.head;
    EXPECT_FALSE(value.empty());
    EXPECT_NE(flags.find("; HttpOnly"), std::string::npos) << flags;
    EXPECT_NE(flags.find("; SameSite=Lax"), std::string::npos) << flags;
    EXPECT_NE(flags.find("; Path=/"), std::string::npos) << flags;
    EXPECT_NE(login.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << login.head;

    const CurlExchange again = Curl("/");
    EXPECT_EQ(again.status, 200) << again.head << again.body;
    EXPECT_NE(again.body.find("Archive of ann"), std::string::npos) << again.body;

    const CurlExchange logout = Curl("/?action=logout");
    EXPECT_EQ(logout.status, 200) << logout.head << logout.body;
    EXPECT_NE(logout.body.find("TWK_USER"), std::string::npos) << logout.body;
    std::string dropped;
    ASSERT_TRUE(SetsSessionCookie(logout.head, dropped, flags)) << logout.head;
    EXPECT_EQ(dropped, "");

    const CurlExchange old = Curl("/", {"-H", "Cookie: secureid=" + value});
    EXPECT_EQ(old.status, 200) << old.head << old.body;
    EXPECT_NE(old.body.find("TWK_USER"), std::string::npos) << old.body;
    EXPECT_EQ(old.body.find("Archive of"), std::string::npos) << old.body;
}

// The same visit in a real browser: headless chromium with a private
// profile logs in through the form, the cookie is out of the page scripts'
// reach, a search is kept by the session, the settings page switches
// between its own tab and the archive's (the session keeping the one shown)
// and its import window adds an address and has the page sent again, its
// date scripts keep a picker's days and a period's end sound, the
// logout shows the login form again and the old session is refused
// (browser_session.py says which step failed).
TEST_F(QuarnArchiveVisit, ChromiumLogsInBrowsesAndLogsOut)
{
    if (!BrowserInstalled())
        GTEST_SKIP() << "chromium-headless-shell, chromium-driver or python3-selenium is not installed "
                        "(scripts/setup-deps "
                        "installs them): the browser visit did not run";
    std::string driverText;
    const ProgramRun visit = RunBrowserScript("browser_session.py", {}, &driverText);
    EXPECT_EQ(visit.exitCode, 0) << "(-1: it ran out of time)\n"
                                 << visit.output << visit.error << "\nchromedriver's log, the end:\n"
                                 << driverText;
    for (const char* step : {"login form shown\n", "logged in\n", "session cookie HttpOnly\n",
                             "browsed while logged in\n", "settings tabs switch\n",
                             "import window resubmits its opener\n", "date scripts keep days and periods sound\n",
                             "logged out\n", "old session refused\n"})
        EXPECT_NE(visit.output.find(step), std::string::npos) << step;
}

namespace {

constexpr const char* kUploadText = "first line\r\nsecond line\r\n";

// The subject and the plain text of raw as python3's email package decodes
// them for a reader, a line each (the text without the blank lines and
// blanks around it, where the compose form starts the text).
std::string DecodedSubjectAndText(TempFolder& folder, const std::string& raw)
{
    const std::string path = folder.Write("decoded.eml", raw);
    const ToolResult read = RunTool(
        {kPython, "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "text = m.get_body(('plain',)).get_content().strip()\n"
         "sys.stdout.buffer.write((str(m['Subject']) + '\\n' + text).encode('utf-8'))\n",
         path},
        20000);
    return read.exitCode == 0 ? read.output : "python3 failed: " + read.output;
}

// quarn with the webmail page on (the root of the tree) and the relay
// idle, so that the queue keeps what is sent; ann's mailbox holds 25
// messages in INBOX (one of them hostile HTML), two in Work (one with two
// attached files) and in Pictures an HTML message that shows a picture of
// its own, one of elsewhere and a link, and cy shares Projects with ann to read and Private
// with nobody.
class QuarnWebMailVisit : public QuarnArchiveVisit {
protected:
    std::string MoreUsers() const override { return "cy,cy-Secret9,cy@local.test,Cy Example,\r\n"; }
    std::string Settings() const override { return "WebMailEnable=1\n[SMTPSender]\nConnections=0\n"; }
    void BeforeStart() override
    {
        CMailRoot root;
        ASSERT_EQ(root.Open(folder.Path("data/mailroot/")), 0);
        for (const char* name : {"ann", "cy"})
            ASSERT_EQ(root.CreateMailbox("local.test", name), kMailboxOk);
        CUserMailbox* ann = root.OpenMailbox("ann@local.test");
        ASSERT_NE(ann, nullptr);
        CMailFolderStore* inbox = ann->GetDefaultFolder();
        ASSERT_NE(inbox, nullptr);
        const time_t start = 1700000000;
        for (int n = 1; n <= 23; ++n) {
            char subject[16];
            std::snprintf(subject, sizeof subject, "Note %02d", n);
            Add(inbox, start + n * 3600, "Zed Sender <zed@remote.test>", subject, "text/plain; charset=utf-8", "A note.\r\n");
        }
        Add(inbox, start + 24 * 3600, "Mallory <mallory@remote.test>", "Hostile page", "text/html; charset=utf-8",
            "<html><body><p>Hello</p><script>parent.document.title='pwned';document.title='pwned'</script>"
            "<img src=\"x\" onerror=\"parent.document.title='pwned'\"></body></html>\r\n");
        Add(inbox, start + 25 * 3600, "Eve <eve@remote.test>", "Find the needle", "text/plain; charset=utf-8", "Where is it?\r\n");
        needle = inbox->Index().GetLastAddedUID();
        CMailFolderStore* work = nullptr;
        ASSERT_EQ(ann->CreateFolder("Work", &work, false, true), kMailboxOk);
        Add(work, start, "Eve <eve@remote.test>", "needle in work", "text/plain; charset=utf-8", "Here.\r\n");
        Add(work, start + 3600, "Eve <eve@remote.test>", "Report attached", "multipart/mixed; boundary=\"b1\"",
            "--b1\r\nContent-Type: text/plain\r\n\r\nTwo files.\r\n"
            "--b1\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
            "\r\nfile a\r\n"
            "--b1\r\nContent-Type: text/plain; name=\"b.txt\"\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n"
            "\r\nfile b\r\n--b1--\r\n");
        CMailFolderStore* pictures = nullptr;
        ASSERT_EQ(ann->CreateFolder("Pictures", &pictures, false, true), kMailboxOk);
        Add(pictures, start, "Eve <eve@remote.test>", "Logo and links", "multipart/related; boundary=\"r1\"",
            "--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Our logo: <img src=\"cid:logo@remote.test\" "
            "alt=\"logo\"></p><p><a href=\"https://example.org/page?a=1&amp;b=2\">read more</a></p>"
            "<img src=\"http://127.0.0.1:9/track.gif\" alt=\"tracker\"></body></html>\r\n"
            "--r1\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@remote.test>\r\n"
            "Content-Disposition: inline; filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
            "--r1--\r\n");
        CUserMailbox* cy = root.OpenMailbox("cy@local.test");
        ASSERT_NE(cy, nullptr);
        for (const char* name : {"Projects", "Private"}) {
            CMailFolderStore* made = nullptr;
            ASSERT_EQ(cy->CreateFolder(name, &made, false, true), kMailboxOk) << name;
            if (std::string(name) == "Projects") {
                ASSERT_EQ(made->GetACL()->SetRights(kUser, "lrs"), 0);
                ASSERT_TRUE(made->GetACL()->Save());
            }
        }
        folder.Write("upload.txt", kUploadText);
    }

    static void Add(CMailFolderStore* into, time_t received, const char* from, const char* subject, const char* type,
                    const char* text)
    {
        SFolderMessage message;
        message.raw = std::string("From: ") + from + "\r\nTo: Ann Example <ann@local.test>\r\nSubject: " + subject +
                      "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n" + text;
        message.sender = "sender@remote.test";
        ASSERT_EQ(into->Messages().AddEmail(received, &message, 0, true, true), 0) << subject;
    }

    uint32_t needle = 0;  // the UID of "Find the needle" in ann's INBOX
};

}  // namespace

// ann's visit to webmail in headless chromium (webmail_visit.py says which
// step failed): the login, the folder tree with what cy shares by rights,
// paging, the date column sorted twice, a search of the folder and of the
// mailbox, a hostile HTML message that runs no script, an HTML message
// that shows its own picture (no console error) and live links but no
// picture of elsewhere, a reply and a new
// message with an uploaded file sent, move, copy, delete and purge, a
// forward with one of two attachments ticked, a sender added to the
// address book and completed as a recipient is typed, and a draft saved,
// edited and sent. Then, quarn ended: the queue holds the messages as
// python3's email package reads them (Bcc only in the envelope, the files
// whole), the original is marked answered and the sent folder keeps a copy
// of each.
TEST_F(QuarnWebMailVisit, ChromiumReadsSortsSearchesSendsAndFilesMail)
{
    if (!BrowserInstalled())
        GTEST_SKIP() << "chromium-headless-shell, chromium-driver or python3-selenium is not installed "
                        "(scripts/setup-deps "
                        "installs them): the browser visit did not run";
    std::string driverText;
    // Some 35 pages, each a second or more on a loaded machine.
    const ProgramRun visit = RunBrowserScript("webmail_visit.py", {folder.Path("upload.txt")}, &driverText, 300000);
    EXPECT_EQ(visit.exitCode, 0) << "(-1: it ran out of time)\n"
                                 << visit.output << visit.error << "\nchromedriver's log, the end:\n"
                                 << driverText << "\nquarn's Web UI log:\n" << folder.Read("logs/Web UI.log");
    for (const char* step : {"logged in\n", "the first page lists the folders\n",
                             "an empty folder says so and the list is a table of one row a message\n",
                             "folder tree shows what is shared by rights\n", "pages and sorts\n",
                             "searches the folder and the mailbox\n", "hostile HTML runs no script\n",
                             "an HTML message shows its own picture and live links, and no picture of elsewhere\n",
                             "previous and next step through the list\n", "reply sent\n",
                             "sent with an uploaded file\n", "moves, copies, deletes and purges\n",
                             "forwards the ticked attachments\n", "adds a sender to the address book\n",
                             "completes an address from the address book\n",
                             "saves a draft, edits it and sends it\n",
                             "no Outlook connector offered while it is not installed, and its page says why\n",
                             "the help lists its topics, each shown styled\n", "an unknown path is not found\n"})
        EXPECT_NE(visit.output.find(step), std::string::npos) << step;
    child.Signal(SIGTERM);
    ASSERT_EQ(child.Wait(30000, nullptr), CChildProcess::kEnded);

    std::map<std::string, std::pair<std::string, std::vector<std::string>>> queued;  // subject: raw, recipients
    CEmailStore queue;
    ASSERT_EQ(queue.Open("Queue", folder.Path("emailqueue/").c_str(), false, 0), 0);
    for (std::unique_ptr<CEmail> email = queue.GetFirst(); email; email = queue.GetNext()) {
        std::vector<std::string> recipients;
        for (int32_t i = 0; i < email->envelope.GetRecipientCount(); ++i)
            recipients.emplace_back(email->envelope.GetRecipient(i));
        const char* subject = email->subjectField.GetText(nullptr);
        queued[subject ? subject : ""] = {Serialised(*email), recipients};
    }
    ASSERT_EQ(queued.count("Re: Find the needle"), 1u) << queued.size();
    EXPECT_EQ(queued["Re: Find the needle"].second, std::vector<std::string>{"eve@remote.test"});
    // The message written with non-Latin text, to other and hidden.
    const auto withFile = std::find_if(queued.begin(), queued.end(), [](const auto& entry) {
        return entry.second.second == std::vector<std::string>{"other@remote.test", "hidden@remote.test"};
    });
    ASSERT_NE(withFile, queued.end()) << queued.size();
    const std::string& raw = withFile->second.first;
    EXPECT_EQ(raw.find("hidden@remote.test"), std::string::npos) << raw;
    const PythonRead mail = ProcessFlow().ReadWithPython({raw}).at(0);
    EXPECT_EQ(mail.defects, 0) << raw;
    EXPECT_EQ(mail.Header("To-address"), "Ann Other|other@remote.test");
    EXPECT_EQ(mail.files, (std::map<std::string, std::string>{{"upload.txt", kUploadText}})) << raw;
    // Its subject and text as the recipient's mail program decodes them:
    // exactly as typed (each line as python3's email package gives it).
    EXPECT_EQ(DecodedSubjectAndText(folder, raw),
              "With a file: Gr\u00fc\u00dfe \u20ac \u6f22\u5b57\nSee the file. Gr\u00fc\u00dfe \u20ac \u6f22\u5b57")
        << raw;

    ASSERT_EQ(queued.count("Fw: Report attached"), 1u) << queued.size();
    const std::map<std::string, std::string> forwarded =
        ProcessFlow().ReadWithPython({queued["Fw: Report attached"].first}).at(0).files;
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded.begin()->first, "a.txt");
    EXPECT_EQ(forwarded.begin()->second.rfind("file a", 0), 0u) << forwarded.begin()->second;
    ASSERT_EQ(queued.count("Draft plan"), 1u) << queued.size();
    EXPECT_EQ(ProcessFlow().ReadWithPython({queued["Draft plan"].first}).at(0).plain, "first, then more\n");

    CMailRoot root;
    ASSERT_EQ(root.Open(folder.Path("data/mailroot/")), 0);
    CUserMailbox* ann = root.OpenMailbox("ann@local.test");
    ASSERT_NE(ann, nullptr);
    EXPECT_NE(ann->GetDefaultFolder()->Flags().GetFlagsByUID(needle) & kMessageAnswered, 0);
    // Each message sent is kept in the sent folder.
    EXPECT_EQ(ann->FindFolder("Sent Items") ? ann->FindFolder("Sent Items")->Index().GetCount() : -1, 4);
}

namespace {

// quarn with the spam blocker's quarantine page as the only area (the root
// of the tree, behind a login) and its junk store holding three messages
// for ann (one of them hostile HTML) and one for cy.
class QuarnQuarantineVisit : public QuarnArchiveVisit {
protected:
    std::string MoreUsers() const override { return "cy,cy-Secret9,cy@local.test,Cy Example,\r\n"; }
    std::string Settings() const override
    {
        return "[SpamBlocker]\nWebUIEnable=1\nSpamAction=Store\nChallengeEnable=1\n[Directories]\nJunkMail=" +
               folder.Path("junk") + "\n[SMTPSender]\nConnections=0\n";
    }
    void BeforeStart() override
    {
        std::filesystem::create_directories(folder.Path("data"));
        CEmailHeaderStore headers(folder.Path("data/emailstore.db").c_str());
        CEmailStore junk("spam", true, headers);
        junk.Open("Junk Store", folder.Path("junk").c_str(), true, -1);
        const std::vector<int> ports = FreeLoopbackPorts(1);
        ASSERT_EQ(ports.size(), 1u);
        countingPort = ports[0];
        const std::string counter = "http://localhost:" + std::to_string(countingPort);
        struct Held {
            const char* name;
            const char* to;
            const char* subject;
            const char* type;
            std::string body;
        } held[] = {
            {"held1", "ann@local.test", "Cheap pills", "text/plain", "Buy now.\r\n"},
            {"held2", "ann@local.test", "Hostile page", "text/html",
             "<html><body><p>Hello</p><script>document.title='pwned'</script>"
             "<img src=\"x\" onerror=\"document.title='pwned'\"><img src=\"" + counter + "/img\">"
             "<link rel=stylesheet href=\"" + counter + "/css\"></body></html>\r\n"},
            {"held3", "ann@local.test", "Meeting", "text/plain", "See you.\r\n"},
            {"held4", "cy@local.test", "For cy only", "text/plain", "Cy's.\r\n"},
        };
        for (const Held& h : held)
            ASSERT_NO_FATAL_FAILURE(HoldSpam(junk, h.name, h.to,
                                             std::string("From: <spammer@remote.test>\r\nTo: <") + h.to +
                                                 ">\r\nSubject: " + h.subject + "\r\nContent-Type: " + h.type +
                                                 "\r\n\r\n" + h.body));
    }

    // The path and query of the challenge link of the held message named
    // name, signed with the key the web interface made at its start.
    std::string ChallengeLink(const std::string& name)
    {
        std::smatch secret;
        const std::string settings = folder.Read("quarn.cfg");
        if (!std::regex_search(settings, secret, std::regex("\nLoginSecret=([0-9a-f]+)")))
            return "";
        return "/vrfy/?t=" + EncodeChallengeToken(name, secret[1].str());
    }
    // A file of the glyphs of gd's small font, in which the verification
    // picture draws its characters: a line per letter and digit, the
    // character, a blank, then its rows of "0" and "1" joined by ",".
    std::string GlyphFile()
    {
        const gdFontPtr font = gdFontGetSmall();
        std::string lines;
        for (int c = '0'; c <= 'z'; ++c) {
            if (!std::isalnum(c) || c < font->offset || c >= font->offset + font->nchars)
                continue;
            lines += static_cast<char>(c);
            lines += ' ';
            for (int y = 0; y < font->h; ++y) {
                for (int x = 0; x < font->w; ++x)
                    lines += font->data[(c - font->offset) * font->w * font->h + y * font->w + x] ? '1' : '0';
                lines += y + 1 < font->h ? ',' : '\n';
            }
        }
        return folder.Write("glyphs.txt", lines);
    }

    int countingPort = 0;  // of the visit's counting server, which no held message may reach
};

}  // namespace

// ann's visit to the spam quarantine in headless chromium
// (quarantine_visit.py says which step failed): only ann's held messages
// listed, a hostile HTML message viewed without a script run or a fetch
// from a counting server on loopback, a release forged by a page of another
// loopback origin refused, one message released with its sender
// white-listed (in the Queue store once, the sender in ann's white list),
// one deleted, the rest deleted all at once, and the alert preview page,
// every column under a heading and the messages (which hold no Date
// header) dated when they arrived. Then cy's sender follows the challenge
// link: its verification picture is a PNG of the page's size, and the code
// read from it releases cy's message. Then a session begun without scripts
// gets the script-free list.
TEST_F(QuarnQuarantineVisit, ChromiumListsViewsReleasesAndDeletesHeldMail)
{
    if (!BrowserInstalled())
        GTEST_SKIP() << "chromium-headless-shell, chromium-driver or python3-selenium is not installed "
                        "(scripts/setup-deps "
                        "installs them): the browser visit did not run";
    const std::string link = ChallengeLink("held4");
    ASSERT_NE(link, "") << folder.Read("quarn.cfg");
    std::string driverText;
    const ProgramRun visit = RunBrowserScript("quarantine_visit.py", {std::to_string(countingPort), link, GlyphFile()},
                                              &driverText);
    EXPECT_EQ(visit.exitCode, 0) << "(-1: it ran out of time)\n"
                                 << visit.output << visit.error << "\nchromedriver's log, the end:\n" << driverText;
    for (const char* step : {"lists only the user's held messages\n",
                             "every column has its heading and each message the date it arrived\n",
                             "hostile HTML runs no script and loads nothing\n",
                             "a form of another origin changes nothing\n", "released one\n", "deleted one\n",
                             "deleted all\n", "alert preview shown\n",
                             "the challenge page's picture is a PNG of its size\n",
                             "the code read from the picture releases the message\n"})
        EXPECT_NE(visit.output.find(step), std::string::npos) << step;
    // A session begun without scripts gets the list's script-free template.
    Curl("/", {"--data", std::string("TWK_USER=") + kUser + "&TWK_PASS=" + kPassword + "&javascript=0"});
    const CurlExchange plain = Curl("/");
    EXPECT_NE(plain.body.find("Spam quarantine (plain)"), std::string::npos) << plain.body;
    EXPECT_NE(plain.body.find("No messages are held for you."), std::string::npos) << plain.body;
    child.Signal(SIGTERM);
    ASSERT_EQ(child.Wait(30000, nullptr), CChildProcess::kEnded);

    std::vector<std::string> queued;
    CEmailStore queue;
    ASSERT_EQ(queue.Open("Queue", folder.Path("emailqueue/").c_str(), false, 0), 0);
    for (std::unique_ptr<CEmail> email = queue.GetFirst(); email; email = queue.GetNext()) {
        const char* subject = email->subjectField.GetText(nullptr);
        queued.emplace_back(subject ? subject : "");
    }
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"Cheap pills", "For cy only"}));
    CUserDatabase users;
    ASSERT_EQ(users.Open(folder.Path("data/users").c_str(), "email"), 0);
    std::unique_ptr<CUserRecord> ann = users.FindRecord(kUser, true);
    ASSERT_NE(ann, nullptr);
    const std::vector<std::string>* white = ann->GetSenderList(1);
    EXPECT_TRUE(white && *white == std::vector<std::string>{"spammer@remote.test"});
}

namespace {

// The archive page below the spam quarantine, which takes the root of the
// tree: the archive answers at "/archive/".
class QuarnArchiveBelowQuarantine : public QuarnArchiveVisit {
protected:
    std::string Settings() const override
    {
        return QuarnArchiveVisit::Settings() + "[SpamBlocker]\nWebUIEnable=1\n";
    }
};

// The answer to a message download below the archive page at page (its
// path, ending in '/') after ann logged in: the download's own (here, with
// no store to fetch from, the page that there is no such message), never
// the archive page again.
void ExpectDownloadAnswered(const std::function<CurlExchange(const std::string&, std::vector<std::string>)>& curl,
                            const std::string& page)
{
    const CurlExchange login = curl(page, {"--data", std::string("TWK_USER=") + kUser + "&TWK_PASS=" + kPassword});
    ASSERT_EQ(login.status, 200) << login.body;
    ASSERT_NE(login.body.find("Archive of ann"), std::string::npos) << login.body;
    for (const char* download : {"download/?acomp=wael&act=download&prm=eml&ref=1",
                                 "download/?acomp=wael&act=download&prm=zip&fmt=zip&ref=1"}) {
        const CurlExchange answer = curl(page + download, {});
        EXPECT_EQ(answer.status, 404) << download << "\n" << answer.body;
        EXPECT_NE(answer.body.find("<h1>No such message</h1>"), std::string::npos) << download << "\n" << answer.body;
    }
}

}  // namespace

// The message downloads answer below the archive page wherever the tree
// puts it: at the root ("/download/"), and below the quarantine
// ("/archive/download/").
TEST_F(QuarnArchiveVisit, DownloadsAnswerBelowTheArchiveAtTheRoot)
{
    ExpectDownloadAnswered([this](const std::string& path, std::vector<std::string> arguments) {
        return Curl(path, std::move(arguments));
    }, "/");
}

TEST_F(QuarnArchiveBelowQuarantine, DownloadsAnswerBelowTheArchiveAndItsLinksLeadToTheRoot)
{
    ExpectDownloadAnswered([this](const std::string& path, std::vector<std::string> arguments) {
        return Curl(path, std::move(arguments));
    }, "/archive/");
    // The page's links to the other areas: the quarantine, the root, at "/".
    const CurlExchange page = Curl("/archive/");
    EXPECT_NE(page.body.find("<a title=\"Quarantine\" href=\"/\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<a title=\"Settings\" href=\"/settings/\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("?action=logout"), std::string::npos) << page.body;
}

namespace {

// quarn with no page of the web interface enabled (the archive page, on by
// default, switched off), and an administration password for SETCONFIG.
class QuarnWebInterfaceOff : public QuarnArchiveVisit {
protected:
    std::string Settings() const override
    {
        return "[Archiver]\nWebUIEnable=0\n[Administrator]\nPassword=" + std::string(kAdminPassword) + "\n";
    }
    // quarn is up once its administration server answers and the start
    // has saved the web interface's login secret into quarn.cfg (a
    // configuration sent before would race that save).
    void WaitServing() override
    {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return child.Ended() || (folder.Read("quarn.cfg").find("LoginSecret=") != std::string::npos &&
                                         CurlGet(AdminBase() + "/").status != 0);
            },
            60000))
            << folder.Read(kQuarnLog);
        ASSERT_FALSE(child.Ended()) << folder.Read(kQuarnLog);
    }
    std::string AdminBase() const { return "http://127.0.0.1:" + std::to_string(adminPort); }
    bool WebPortRefuses() { return CurlGet(Base() + "/").status == 0; }

    static constexpr const char* kAdminPassword = "Off-Adm1n-Pw";
};

}  // namespace

// Without an enabled area the web interface binds no port; a configuration
// that enables the archive page (SETCONFIG) opens it without a restart,
// showing the interface's own login form, and one that disables it again
// (the file edited, SIGHUP) lets the port go.
TEST_F(QuarnWebInterfaceOff, BindsItsPortOnlyWhileAnAreaIsEnabledAndFollowsTheConfiguration)
{
    EXPECT_TRUE(WebPortRefuses()) << CurlGet(Base() + "/").body;
    std::string on = folder.Read("quarn.cfg");
    const size_t off = on.find("WebUIEnable=0");
    ASSERT_NE(off, std::string::npos) << on;
    on.replace(off, 13, "WebUIEnable=1");
    const CurlAnswer set = CurlGet(AdminBase() + "/?ACTION=SETCONFIG",
                                   {"--digest", "-u", std::string("Administrator:") + kAdminPassword,
                                    "--data-binary", "<CONFIG>" + on + "</CONFIG>"});
    ASSERT_EQ(set.status, 200) << set.body;
    CurlAnswer login;
    EXPECT_TRUE(WaitUntil(
        [&] {
            login = CurlGet(Base() + "/");
            return login.body.find("Keep me logged in") != std::string::npos;
        },
        60000))
        << login.status << "\n" << login.body << folder.Read("logs/Web UI.log") << folder.Read("quarn.cfg")
        << (child.Ended() ? "quarn ended" : "");

    // The file edited and its change told by SIGHUP; the file's time put
    // past the window in which a fresh load ignores an edit.
    std::string again = folder.Read("quarn.cfg");
    const size_t enabled = again.find("WebUIEnable=1");
    ASSERT_NE(enabled, std::string::npos) << again;
    again.replace(enabled, 13, "WebUIEnable=0");
    folder.Write("quarn.cfg", again);
    std::filesystem::last_write_time(folder.Path("quarn.cfg"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(60));
    child.Signal(SIGHUP);
    EXPECT_TRUE(WaitUntil([&] { return WebPortRefuses(); }, 60000)) << folder.Read("logs/Web UI.log");
}

namespace {

constexpr const char* kStarterPassword = "Starter-Adm1n-Pw";
// The attachment of the report: bytes of every value, as a file is.
std::string ReportAttachment()
{
    std::string bytes = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + 3) % 256));
    return bytes;
}

std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
        if ((i / 3 + 1) % 19 == 0)
            out += "\r\n";
    }
    return out + "\r\n";
}

// The mail of the visit, as sent: a report with an attached file and a
// hostile newsletter for ann, and a message for bob that ann may not see.
struct SentMessage {
    const char* to;
    std::string text;
};

std::vector<SentMessage> VisitMail(int countingPort)
{
    const std::string counter = "http://127.0.0.1:" + std::to_string(countingPort);
    return {
        {"ann@local.test",
         "From: Carol Sender <carol@remote.test>\r\nTo: ann@local.test\r\nSubject: Quarterly report\r\n"
         "Message-ID: <report@remote.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Ann,\r\nThe figures are attached.\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             Base64(ReportAttachment()) + "--b1--\r\n"},
        {"ann@local.test",
         "From: Mallory <mallory@remote.test>\r\nTo: ann@local.test\r\nSubject: Hostile newsletter\r\n"
         "Message-ID: <hostile@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>Hello reader</p><script>parent.window.pwned=1;document.title='pwned'</script>"
         "<img src=\"" + counter + "/img\" onerror=\"parent.document.title='pwned'\">"
         "<link rel=stylesheet href=\"" + counter + "/css\">"
         "<form method=\"post\" action=\"" + counter + "/steal\"><input name=\"password\" value=\"secret\">"
         "<input type=\"submit\" value=\"Log in\"></form></body></html>\r\n"},
        {"bob@local.test",
         "From: Carol Sender <carol@remote.test>\r\nTo: bob@local.test\r\nSubject: For bob only\r\n"
         "Message-ID: <bob@remote.test>\r\n\r\nNot for Ann.\r\n"},
    };
}

// A picture of 40 by 20 pixels, as PNG.
std::string PicturePng()
{
    gdImagePtr image = gdImageCreateTrueColor(40, 20);
    gdImageFilledRectangle(image, 0, 0, 39, 19, gdTrueColorAlpha(228, 168, 42, 0));
    int size = 0;
    void* bytes = gdImagePngPtr(image, &size);
    std::string png(static_cast<const char*>(bytes), static_cast<size_t>(size));
    gdFree(bytes);
    gdImageDestroy(image);
    return png;
}

constexpr const char* kNamedSubject = "Gr\u00fc\u00dfe \u20ac \u6f22\u5b57 Zusammenfassung";

// The mail of the visit's second part: a subject of accents, the euro sign
// and CJK characters, and an HTML message that shows a picture it carries.
std::vector<SentMessage> MoreVisitMail()
{
    const std::string subject = Base64(kNamedSubject);
    return {
        {"ann@local.test",
         "From: Carol Sender <carol@remote.test>\r\nTo: ann@local.test\r\nSubject: =?UTF-8?B?" +
             subject.substr(0, subject.size() - 2) +
             "?=\r\nMessage-ID: <named@remote.test>\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\nThe summary.\r\n"},
        {"ann@local.test",
         "From: Carol Sender <carol@remote.test>\r\nTo: ann@local.test\r\nSubject: Picture inside\r\n"
         "Message-ID: <picture@remote.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"r1\"\r\n\r\n"
         "--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>Our logo:</p><img src=\"cid:logo@remote.test\" alt=\"logo\"></body></html>\r\n"
         "--r1\r\nContent-Type: image/png\r\nContent-ID: <logo@remote.test>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             Base64(PicturePng()) + "--r1--\r\n"},
    };
}

}  // namespace

// A new user's visit, as the README's how-to leads: scripts/run-server with
// its starter configuration, mail archived over SMTP, the relay sent to a
// sink (SETCONFIG), a user made with -importusers and given the right to
// the archive (USERSET), and the user's visit in headless chromium in a
// time zone of its own (archive_visit.py says which step failed): the
// list, a search, a message as text and as HTML, its downloads, a resend
// and a forward, the areas' links, the logout, a user without the right.
// The downloads are the archived bytes; the resent and the forwarded
// message reach the sink. Then the visit's second part (areas_visit.py says
// which step failed): two more messages archived and webmail and the
// quarantine enabled by SETCONFIG; from webmail the bar reaches every area,
// each of one look; a date range ending today, a download named by a
// subject of accents, the euro sign and CJK characters, an HTML message's
// own picture, a resend of nothing, an unknown path, and the refusals below
// the archive. The screenshots of every page stay in the build folder
// (tests/web/screens/, emptied first) to be looked at side by side.
TEST(ArchiveFromTheReadme, ChromiumSearchesReadsDownloadsResendsAndForwards)
{
    if (!BrowserInstalled())
        GTEST_SKIP() << "chromium-headless-shell, chromium-driver or python3-selenium is not installed "
                        "(scripts/setup-deps "
                        "installs them): the browser visit did not run";
    TempFolder folder;
    SinkServer sink;
    std::string error;
    ASSERT_TRUE(sink.Start(folder, {}, error)) << error;
    RunServerScript script;
    ASSERT_EQ(script.Start(folder, kStarterPassword), "");
    const std::string base = "http://127.0.0.1:" + std::to_string(script.webPort);
    const std::string admin = "http://127.0.0.1:" + std::to_string(script.adminPort) + "/";
    const std::vector<std::string> digest = {"--digest", "-u", std::string("Administrator:") + kStarterPassword};
    // Up once the start has saved the web interface's login secret (a
    // configuration sent before would race that save) and the web
    // interface shows its login form.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return script.Server().Ended() ||
                   (TempFolder::ReadPath(script.run + "/quarn.cfg").find("LoginSecret=") != std::string::npos &&
                    CurlGet(base + "/").body.find("TWK_USER") != std::string::npos);
        },
        180000))
        << script.Output();
    ASSERT_FALSE(script.Server().Ended()) << script.Output();

    // The relay sends everything to the sink: the starter configuration
    // with a smart host, set without a restart.
    const std::string relay = TempFolder::ReadPath(script.run + "/quarn.cfg") +
                              "[SMTPSender]\nUseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" +
                              std::to_string(sink.port) + "\nTLS=0\nDomainRoutes=local.test:127.0.0.1:" +
                              std::to_string(sink.port) + "\n";
    std::vector<std::string> setConfig = digest;
    setConfig.insert(setConfig.end(), {"--data-binary", "<CONFIG>" + relay + "</CONFIG>"});
    const CurlAnswer set = CurlGet(admin + "?ACTION=SETCONFIG", setConfig);
    ASSERT_EQ(set.status, 200) << set.body;

    const int countingPort = FreeLoopbackPort();
    const std::vector<SentMessage> mail = VisitMail(countingPort);
    int sentCount = 0;
    const auto send = [&](const SentMessage& message) {
        const std::string name = "mail" + std::to_string(sentCount++) + ".eml";
        const std::string file = folder.Write(name, message.text);
        ToolResult sent;
        ASSERT_TRUE(WaitUntil(
            [&] {
                sent = RunTool({"curl", "-s", "-S", "--max-time", "60", "smtp://127.0.0.1:" +
                                std::to_string(script.smtpPort), "--mail-from", "carol@remote.test", "--mail-rcpt",
                                message.to, "-T", file}, 70000);
                return sent.exitCode == 0 || script.Server().Ended();
            },
            120000))
            << sent.output;
        ASSERT_EQ(sent.exitCode, 0) << sent.output;
    };
    for (const SentMessage& message : mail)
        ASSERT_NO_FATAL_FAILURE(send(message));

    // The how-to's users, one with the right to the archive and one
    // without: the CSV through USERIMPORT, as quarn runs.
    std::vector<std::string> import = digest;
    import.insert(import.end(), {"--data-binary", std::string(kUser) + "," + kPassword +
                                                      ",ann@local.test,Ann Example\r\ndee,Dee-Secret9,dee@local.test,"
                                                      "Dee Example\r\n"});
    const CurlAnswer imported = CurlGet(admin + "?ACTION=USERIMPORT&src=csv", import);
    ASSERT_EQ(imported.status, 200) << imported.body;
    std::vector<std::string> right = digest;
    right.insert(right.end(), {"--data-binary", std::string("p=") + kPassword + "\ne=ann@local.test\nd=Ann Example\n"
                                                "archivereview=on"});
    const CurlAnswer granted = CurlGet(admin + "?ACTION=USERSET&u=ann", right);
    ASSERT_EQ(granted.status, 200) << granted.body;

    // The store has indexed count messages.
    const auto indexed = [&](size_t count) {
        return WaitUntil(
            [&] {
                const CurlAnswer listed = CurlGet(admin + "?ACTION=EXPORTQUERYLIST", digest);
                ArchiveResults results;
                return ParseArchiveResults(listed.body, results) && results.rows.size() == count;
            },
            180000);
    };
    ASSERT_TRUE(indexed(mail.size())) << TempFolder::ReadPath(script.run + "/logs/Archiver.log");

    const std::string downloads = folder.Path("downloads");
    const std::string screenshots = BuildFolder() + std::string("/tests/web/screens");
    std::filesystem::remove_all(screenshots);
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(screenshots);
    std::string driverText;
    const ProgramRun visit =
        RunBrowserScript(folder, base, kUser, kPassword, "archive_visit.py",
                         {std::to_string(countingPort), downloads, screenshots, "dee", "Dee-Secret9"}, &driverText,
                         300000, {"TZ=Asia/Kathmandu"});
    EXPECT_EQ(visit.exitCode, 0) << "(-1: it ran out of time)\n"
                                 << visit.output << visit.error << "\nchromedriver's log, the end:\n" << driverText
                                 << "\nquarn's Web UI log:\n" << TempFolder::ReadPath(script.run + "/logs/Web UI.log");
    for (const char* step : {"logged in\n", "lists the last days' mail readably\n", "searches\n",
                             "shows a message as text\n", "downloads the message and its attachment\n",
                             "resent to the user\n", "forwarded the ticked message\n",
                             "hostile HTML runs no script, sends no form and loads nothing\n",
                             "links the settings and logs out\n", "a user without the right is led on\n",
                             "no console error and every file the pages load found\n"})
        EXPECT_NE(visit.output.find(step), std::string::npos) << step;

    // The downloads hold the archived bytes: the message as it came (after
    // the trace lines the server put before it), zipped, and the attached file.
    const std::string eml = TempFolder::ReadPath(downloads + "/Quarterly_report.eml");
    EXPECT_TRUE(eml.ends_with(mail[0].text)) << eml.substr(0, 400);
    const ToolResult unzipped = RunTool({"unzip", "-p", downloads + "/Quarterly_report.zip"}, 30000);
    EXPECT_TRUE(unzipped.output == eml) << unzipped.output.size() << " bytes unzipped";
    EXPECT_TRUE(TempFolder::ReadPath(downloads + "/report.pdf") == ReportAttachment());

    // The resent message reached ann, the forwarded one the address given.
    std::vector<std::string> dumps;
    EXPECT_TRUE(WaitUntil(
        [&] {
            dumps = sink.Dumps();
            return dumps.size() >= 2;
        },
        120000))
        << TempFolder::ReadPath(script.run + "/logs/SMTP Relay.log");
    std::vector<std::string> seen;
    for (const std::string& dump : dumps) {
        // The envelope recipient, as the sink writes it, tells them apart.
        const bool archived = dump.find("Subject: [Archived] Quarterly report") != std::string::npos;
        const bool forwarded = dump.find("<boss@remote.test>") != std::string::npos;
        const bool resent = dump.find("<ann@local.test>") != std::string::npos;
        seen.push_back(!archived ? dump.substr(0, 300) : forwarded ? "forwarded" : resent ? "resent" : dump.substr(0, 300));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"forwarded", "resent"}));

    // The visit's second part (areas_visit.py): two more messages for ann,
    // then webmail and the quarantine on, without a restart: webmail takes
    // the root and the archive answers at /archive/.
    const std::vector<SentMessage> more = MoreVisitMail();
    for (const SentMessage& message : more)
        ASSERT_NO_FATAL_FAILURE(send(message));
    ASSERT_TRUE(indexed(mail.size() + more.size())) << TempFolder::ReadPath(script.run + "/logs/Archiver.log");
    const std::string areas = TempFolder::ReadPath(script.run + "/quarn.cfg") +
                              "[WebUI]\nWebMailEnable=1\n[SpamBlocker]\nWebUIEnable=1\n";
    std::vector<std::string> setAreas = digest;
    setAreas.insert(setAreas.end(), {"--data-binary", "<CONFIG>" + areas + "</CONFIG>"});
    ASSERT_EQ(CurlGet(admin + "?ACTION=SETCONFIG", setAreas).status, 200);
    const std::string jar = folder.Path("areas-cookies.txt");
    CurlAnswer webmail;
    ASSERT_TRUE(WaitUntil(
        [&] {
            webmail = CurlGet(base + "/", {"-c", jar, "-b", jar, "--data",
                                          std::string("TWK_USER=") + kUser + "&TWK_PASS=" + kPassword});
            return webmail.body.find("class=\"webmailuser\"") != std::string::npos;
        },
        60000))
        << webmail.body << TempFolder::ReadPath(script.run + "/logs/Web UI.log");
    const ProgramRun areasVisit =
        RunBrowserScript(folder, base, kUser, kPassword, "areas_visit.py", {downloads, screenshots, "dee", "Dee-Secret9"},
                         &driverText, 300000, {"TZ=Asia/Kathmandu"});
    EXPECT_EQ(areasVisit.exitCode, 0) << "(-1: it ran out of time)\n"
                                      << areasVisit.output << areasVisit.error << "\nchromedriver's log, the end:\n"
                                      << driverText << "\nquarn's Web UI log:\n"
                                      << TempFolder::ReadPath(script.run + "/logs/Web UI.log");
    for (const char* step : {"logged in to webmail\n",
                             "from webmail the bar reaches the archive, the quarantine, the settings and the help, "
                             "each of one look\n",
                             "a date range ending today finds today's mail\n",
                             "a download keeps the subject's characters in its name\n",
                             "an HTML message shows its own picture with no console error\n",
                             "resend with nothing ticked says so\n", "an unknown path answers a page\n",
                             "a user without the right is refused by a page of the same look, below the archive and "
                             "its downloads\n",
                             "every file the pages load found\n"})
        EXPECT_NE(areasVisit.output.find(step), std::string::npos) << step;
    // The message downloaded under its subject is the archived one.
    const std::string named =
        TempFolder::ReadPath(downloads + "/" + ReplaceAll(kNamedSubject, " ", "_") + ".eml");
    EXPECT_TRUE(named.ends_with(more[0].text)) << named.substr(0, 400);
}
