// The POP3 Reader component: POP3ACCOUNTRESET during a download (the
// session cancelled, the account due at once, the next check fetching
// every message) and by server and login name; IMAPFOLDERS against
// dovecot and a scripted server with a "[Gmail]" folder, answered by a
// worker while the command returns at once; the per-user defaults; the
// settings page only with per-user downloads on; verbs of other components.
#include "core/service/admin_result.h"
#include "host/admin_reply.h"
#include "net/send_buffer.h"
#include "retrieval/pop3_reader.h"
#include "tests/support/imap_scripted_server.h"
#include "tests/retrieval/pop3_reader_fixture.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/wait_until.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/web_page.h"
#include "webbase/web_page_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs verb of reader on a request of query; the code and the reply text.
AdminVerbAnswer ReaderVerb(CPOP3Reader& reader, const char* verb, const std::string& query)
{
    // The verb goes in twice: RunSourceVerb offers it to the reader, and RunAdminVerb gets it
    // together with the query.
    return RunAdminVerb([&](CHTTPRequest* request, CAdminReply* reply) { return RunSourceVerb(reader, verb, request, reply); },
                        verb, query);
}

// IMAPFOLDERS: the code, whether the reply's body was ready at once, and
// the body once ready (within limitMs).
struct FolderAnswer {
    int32_t code = -1;
    bool readyAtOnce = false;
    std::string body;
    // Covers the command itself, not the later wait for the body.
    std::chrono::milliseconds returnedAfter{0};
};

// Builds the request by hand because it needs the reply's send source, not finished text. The
// query goes into the request line as it is, so callers must pass it already URL-encoded.
FolderAnswer ListFolders(CPOP3Reader& reader, const std::string& query, int limitMs = 20000)
{
    FolderAnswer answer;
    const std::string head = "POST /IMAPFOLDERS?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size()), head.data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    CAdminReply reply;
    const auto start = std::chrono::steady_clock::now();
    answer.code = RunSourceVerb(reader, "IMAPFOLDERS", &request, &reply);
    answer.returnedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The source moves out of the reply. Without one, the answer keeps its code and time, with an
    // empty body and readyAtOnce false.
    std::unique_ptr<CSendSource> source = reply.TakeSource();
    if (!source)
        return answer;
    answer.readyAtOnce = source->IsReady() != 0;
    const auto until = start + std::chrono::milliseconds(limitMs);
    // Polls every 10 ms. The loop also ends at the deadline, which counts from before the command,
    // and Fill is called in either case.
    while (!source->IsReady() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CStr body;
    source->Fill(body);
    answer.body = body.data ? std::string(body.data, static_cast<size_t>(body.length)) : "";
    return answer;
}

// A reader without a user database, kept in a temporary folder. The folder is declared before the
// reader because the reader's constructor argument uses its path, and members are destroyed in
// reverse, so the folder goes after the reader.
struct ReaderComponent {
    TempFolder folder;
    CXMLDocument descriptor;
    LinesLog log{"pop3reader", kLogDebug};
    CPOP3Reader reader;

    explicit ReaderComponent(CWebPageHost* pages = nullptr) : reader(nullptr, nullptr, pages, folder.Path() + "pop3/")
    {
        EXPECT_TRUE(LoadShippedDescriptor(descriptor));
    }
    // Takes bare key lines and puts the section header in front. It can be called again on the
    // same reader, as the settings page test does to switch a setting on.
    void Configure(const std::string& lines)
    {
        CConfig config;
        config.LoadText(("[POP3Reader]\n" + lines).c_str());
        reader.Configure(&config, descriptor.root, 0);
    }
};

// A page host that keeps what it is given. It owns the pages, and the pointer returned by AddPage
// stays valid while the vector grows, because only the unique_ptrs move.
class PageList : public CWebPageHost {
public:
    std::vector<std::unique_ptr<CWebPage>> pages;
    CWebPage* AddPage(std::unique_ptr<CWebPage> page) override
    {
        pages.push_back(std::move(page));
        return pages.back().get();
    }
};

}  // namespace

TEST(POP3ReaderComponent, ResetDuringADownloadCancelsItAndTheNextCheckFetchesEverything)
{
    ReaderPipeline f;
    DovecotServer dovecot;
    DovecotServer::Options options;
    options.tls = false;
    std::string error;
    if (!DovecotServer::Available(options) || !dovecot.Start(f.folder.Path(), {{"alice", "pw-alice"}}, options, error))
        GTEST_SKIP() << (error.empty() ? "dovecot is not installed" : error);
    constexpr int kMessages = 60;
    // 60 bodies of 40000 bytes make about 2.4 MB, meant to keep the check running when the first
    // message is counted.
    const std::string filler(40000, 'f');
    dovecot.FillInbox("alice", kMessages, [&](int i) {
        return "From: s@sender.test\r\nSubject: n" + std::to_string(i) + "\r\n\r\n" + filler + "\r\n";
    });
    f.Configure(AccountRecord(0, "alice@example.test", "alice", dovecot.pop3Port));
    CPOP3Account& account = *f.manager.Accounts()[0];
    ASSERT_TRUE(f.Run([&] { return f.manager.Downloaded() >= 1; })) << dovecot.Log();
    // Without this condition and the count below, the reset could meet a finished check and prove
    // nothing.
    ASSERT_TRUE(account.busy) << "the check still runs";
    const int64_t before = f.manager.Downloaded();
    ASSERT_LT(before, kMessages);

    ASSERT_TRUE(f.manager.ResetAccount("alice@example.test", "", ""));
    EXPECT_TRUE(f.log.Has("Cancelled fetch of user 'alice@example.test' on server '127.0.0.1:" +
                          std::to_string(dovecot.pop3Port) + "'"));
    EXPECT_FALSE(account.busy);
    // Zero makes the account due and also makes RunChecks wait: with an old time here and busy
    // false, RunChecks would return after one pass.
    EXPECT_EQ(account.lastCheck, 0);
    EXPECT_FALSE(f.manager.POP3().jobs.HasWork());
    // The saved UIDs have to go too, or the next check would skip the messages already fetched.
    EXPECT_FALSE(std::filesystem::exists(account.cache.SidePath()));
    ASSERT_TRUE(f.RunChecks(60000));
    // The counter is cumulative. With 3 messages counted before the reset, for example, the total
    // becomes 63, and the In store holds those 3 twice.
    EXPECT_EQ(f.manager.Downloaded(), before + kMessages) << "the next check fetched every message";
    EXPECT_EQ(f.Delivered().size(), static_cast<size_t>(before + kMessages));
    EXPECT_TRUE(f.processor.notices.empty()) << "a cancelled check is no error";
}

TEST(POP3ReaderComponent, ResetAnswersAndTheUIDFilesOfALoginAtAServer)
{
    ReaderComponent c;
    c.Configure(AccountRecord(0, "alice@example.test", "alice", 110));
    const std::string uidFolder = c.folder.Path() + "pop3/";
    const std::string bob = CEmlUIDCache::FileNameFor(uidFolder, "bob", "mail.example.test");
    const std::string carol = CEmlUIDCache::FileNameFor(uidFolder, "carol", "mail.example.test");
    // A failed write is not noticed here, but the check on carol's file at the end would show it.
    for (const std::string& path : {bob, bob + ".new", carol})
        std::ofstream(path) << "u1:1;";

    // The cases share one reader and run in order. An address must match exactly, so ALICE is
    // refused, and it may come as account or useremail. For an address with no account, server
    // alone is refused, while server and name together succeed and remove that login's UID files.
    struct Case {
        std::string query;
        int32_t code;
        std::string reply;
    } cases[] = {
        {"", kAdminBadParameter, ""},
        {"account=", kAdminBadParameter, ""},
        {"account=nobody@example.test", kAdminBadParameter, ""},
        {"account=nobody@example.test&server=mail.example.test", kAdminBadParameter, ""},
        {"account=ALICE@example.test", kAdminBadParameter, ""},
        {"useremail=alice@example.test", kAdminSuccess, "<result>success</result>"},
        {"account=alice@example.test", kAdminSuccess, "<result>success</result>"},
        {"account=nobody@example.test&server=mail.example.test&name=bob", kAdminSuccess, "<result>success</result>"},
    };
    for (const Case& c2 : cases) {
        const AdminVerbAnswer answer = ReaderVerb(c.reader, "POP3ACCOUNTRESET", c2.query);
        EXPECT_EQ(answer.code, c2.code) << c2.query;
        EXPECT_EQ(answer.reply, c2.reply) << c2.query;
    }
    // Only the last case names bob. Both his file and its .new companion go, while carol's at the
    // same server stays, so the reset goes by login as well as server.
    EXPECT_FALSE(std::filesystem::exists(bob));
    EXPECT_FALSE(std::filesystem::exists(bob + ".new"));
    EXPECT_TRUE(std::filesystem::exists(carol));
    EXPECT_EQ(ReaderVerb(c.reader, "SMTPRELAYTESTCONNECTION", "").code, kAdminNotHandled);
}

TEST(POP3ReaderComponent, FolderListOfDovecot)
{
    // Left unconfigured, since the command takes host, port and login from its query.
    ReaderComponent c;
    TempFolder serverFolder;
    DovecotServer dovecot;
    DovecotServer::Options options;
    options.tls = false;
    options.pop3 = false;
    options.imap = true;
    std::string error;
    if (!DovecotServer::Available(options) ||
        !dovecot.Start(serverFolder.Path(), {{"alice", "pw-alice"}}, options, error))
        GTEST_SKIP() << (error.empty() ? "dovecot is not installed" : error);
    const FolderAnswer answer =
        ListFolders(c.reader, "user=alice&pass=pw-alice&host=127.0.0.1&port=" + std::to_string(dovecot.imapPort));
    EXPECT_EQ(answer.code, kAdminSuccess);
    for (const char* folder : {"INBOX\r\n", "Sent\r\n", "Trash\r\n"})
        EXPECT_NE(answer.body.find(folder), std::string::npos) << answer.body;
    EXPECT_EQ(dovecot.Log().find("pw-alice"), std::string::npos) << answer.body;

    // Without a user or a password: nothing is asked, an empty answer.
    const FolderAnswer none = ListFolders(c.reader, "host=127.0.0.1&port=" + std::to_string(dovecot.imapPort));
    // The port is that of the running server, so the empty body comes from the missing login, and
    // the code is still success.
    EXPECT_EQ(none.code, kAdminSuccess);
    EXPECT_TRUE(none.body.empty());
}

TEST(POP3ReaderComponent, FolderListLeavesOutGmailsOwnFolderAndReturnsAtOnce)
{
    ReaderComponent c;
    const int port = FreeLoopbackPort();
    // In the raw string the backslash escapes reach the JSON parser untouched. The PAUSE entry
    // holds back the LIST answer, so the command has to return before the folders are known.
    const std::string scenario = R"({
        "greeting": ["* OK ready\r\n"],
        "CAPABILITY": ["* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n"],
        "LOGIN": ["{tag} OK logged in\r\n"],
        "LIST": ["PAUSE 2", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n* LIST (\\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n{tag} OK done\r\n"],
        "LOGOUT": ["* BYE\r\n{tag} OK bye\r\n"]
    })";
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", c.folder.Write("imap.py", kScriptedIMAPServer), std::to_string(port),
                              c.folder.Write("scenario.json", scenario), c.folder.Path("imap.log")},
                             port, 10000, error))
        << error;
    const FolderAnswer answer = ListFolders(c.reader, "user=u&pass=p&host=127.0.0.1&port=" + std::to_string(port));
    EXPECT_EQ(answer.code, kAdminSuccess);
    EXPECT_FALSE(answer.readyAtOnce) << "the listing waits on the server, the command does not";
    EXPECT_LT(answer.returnedAfter, std::chrono::milliseconds(1000));
    // Compared whole: the bare [Gmail] entry is gone, while the folder below it stays.
    EXPECT_EQ(answer.body, "INBOX\r\n[Gmail]/All Mail\r\n");
    // The listing ends once LOGOUT is sent, without its answer: the server
    // may log it a moment later.
    WaitUntil([&] { return c.folder.Read("imap.log").find(" LOGOUT") != std::string::npos; });
    // Read after the wait, whose outcome is not tested; if LOGOUT never came, the expectation
    // below fails and prints the log.
    const std::string received = c.folder.Read("imap.log");
    // An empty reference with the pattern * asks for folders at every depth.
    EXPECT_NE(received.find(" LIST \"\" \"*\""), std::string::npos) << received;
    EXPECT_NE(received.find(" LOGOUT"), std::string::npos) << received;
}

TEST(POP3ReaderComponent, UserDefaultsFillOnlyWhatIsMissing)
{
    ReaderComponent c;
    c.Configure("UserPOP3ReaderDefaultWebUI=1\nUserPOP3ReaderDefaultServer=pop.example.test\n"
                "UserPOP3ReaderDefaultProt=IMAP\nUserPOP3ReaderDefaultAction=Expire\nUserPOP3ReaderDefaultPort=995\n"
                "UserPOP3ReaderDefaultSSL=1\nUserPOP3ReaderDefaultSched=15\nUserPOP3ReaderDefaultExpire=7\n");
    CUserRecord user(nullptr);
    user.SetSetting("p3dserver", "own.example.test");
    c.reader.OnUserChanged(&user, true);
    // Switches given as 1 are stored as On, while numbers and words are kept as written, such as
    // 995 and Expire.
    struct Expected {
        const char* name;
        const char* value;
    } expected[] = {{"p3denableui", "On"}, {"p3dserver", "own.example.test"}, {"p3dport", "995"},
                    {"p3dprot", "IMAP"},   {"p3dssl", "On"},                  {"p3dschedule", "15"},
                    {"p3dexpiretime", "7"}, {"p3daction", "Expire"}};
    for (const Expected& e : expected)
        EXPECT_STREQ(user.GetSetting(e.name), e.value) << e.name;
    CUserRecord existing(nullptr);
    // The false marks a user who is not new; the unset setting then reads as an empty string, not
    // null.
    c.reader.OnUserChanged(&existing, false);
    EXPECT_STREQ(existing.GetSetting("p3dserver"), "") << "only a new user gets the defaults";
}

TEST(POP3ReaderComponent, TheSettingsPageComesWithPerUserDownloadsOnly)
{
    PageList pages;
    ReaderComponent off(&pages);
    off.Configure("UserPOP3Readers=0\n");
    EXPECT_TRUE(pages.pages.empty());
    EXPECT_FALSE(off.reader.HasSettingsPage());
    off.Configure("UserPOP3Readers=1\n");
    ASSERT_EQ(pages.pages.size(), 1u);
    EXPECT_STREQ(pages.pages[0]->GetName(), "pop3reader");
    EXPECT_EQ(pages.pages[0]->GetKind(), CWebPage::kLogin);
    EXPECT_EQ(pages.pages[0]->LoginTemplate(), "webui/weblogin.tmpl");
    EXPECT_EQ(pages.pages[0]->PageTemplate(), "webui/pop3settings.tmpl");
    off.Configure("UserPOP3Readers=1\n");
    EXPECT_EQ(pages.pages.size(), 1u) << "made once";
}

TEST(POP3ReaderComponent, IdlePassesAreClaimedOnlyWhenTheUsersWereLookedAt)
{
    TempFolder folder;
    CUserDatabase db;
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    // Built by hand because ReaderComponent passes no user database, and this test needs one.
    CPOP3Reader reader(&db, nullptr, nullptr, folder.Path() + "pop3/");
    CConfig config;
    config.LoadText("[POP3Reader]\nUserPOP3Readers=1\n");
    reader.Configure(&config, descriptor.root, 0);
    EXPECT_EQ(reader.IdleWork(3), 0);
    EXPECT_EQ(reader.IdleWork(4), 1) << "the first look at the users";
    // The range takes in 8, 12 and 16, so a return of 1 on every fourth pass would fail here.
    for (int pass = 5; pass <= 16; ++pass)
        EXPECT_EQ(reader.IdleWork(pass), 0) << pass;
}
