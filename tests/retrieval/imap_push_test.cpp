// IMAP Push through the e-mail processor, against dovecot's imapd on
// loopback (python3's imaplib reads the mailboxes back): moving and copying
// rules, a consumed message, the X-TWK- fields and the folder map, a job
// error that disables only its rule (with the administrators' notice), one
// session per rule that appends queued messages in turn and idles past the
// IDLE time-out on an injected clock until the next message wakes it, and
// logs out at its IDLE once it has lasted its duration. The
// rule's matching, the folder map and the reading of the section are tables.
#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"
#include "retrieval/imap_push.h"

#include "net/socket_set.h"
#include "storage/email_store.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/net/dovecot_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The clock of the two tests about long-lived sessions. They set it to the present before Start
// and then move it by hand, so push time stands still between their steps however long the polling
// really takes.
std::atomic<time_t> pushNow{0};
time_t PushSeconds() { return pushNow.load(); }

// Replaces the push log with one that keeps its lines in memory, so that tests can assert on what
// the processor reported. Lines() casts without a check and relies on CreateLog being where the
// log comes from.
class TestPush : public CIMAPPush {
public:
    CLog* CreateLog() override { return new LinesLog("imappush", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
    // Looks for part anywhere in any line since the processor began. A hit says neither when the
    // line was written nor how often, so a text that may recur needs another check beside it.
    bool Logged(const std::string& part)
    {
        for (const std::string& line : Lines().lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// One account record of the section.
struct Account {
    std::string name = "";
    std::string user = "";
    std::string password = "";
    std::string recipients = "";
    bool copy = false;
    std::string folderMap = "";
    std::string extra = "";  // further lines of the record, "%d" standing for its number
};

// Builds one numbered record: with n = 1 the keys become IMAPEnable1, IMAPName1 and so on. The
// host is fixed to loopback and the record is always enabled; the port is the one the test server
// listens on.
std::string Record(int n, const Account& account, int port)
{
    const std::string i = std::to_string(n);
    std::string text = "IMAPEnable" + i + "=1\nIMAPName" + i + "=" + account.name + "\nIMAPRecipients" + i + "=" +
                       account.recipients + "\nIMAPUserName" + i + "=" + account.user + "\nIMAPPassword" + i + "=" +
                       account.password + "\nIMAPServer" + i + "=127.0.0.1\nIMAPPort" + i + "=" +
                       std::to_string(port) + "\nIMAPCopy" + i + "=" + (account.copy ? "1" : "0") + "\n";
    // The key is left out when there is no map, so the rule is then read as one without any folder
    // map rather than with an empty value.
    if (!account.folderMap.empty())
        text += "IMAPFolderMap" + i + "=" + account.folderMap + "\n";
    std::string extra = account.extra;
    // Each search starts from the beginning again. That ends because the replacement is made of
    // digits and can never form a new "%d".
    for (size_t at = extra.find("%d"); at != std::string::npos; at = extra.find("%d"))
        extra.replace(at, 2, i);
    return text + extra;
}

// The fields go in just before the blank line that ends the header, so each of them must bring its
// own CRLF. Without it the next field or the blank line would run into it. The subject is repeated
// in the body, which lets a test recognise its message by either.
std::string PushMessage(const std::string& subject, const std::string& fields = "")
{
    return "From: sender@example.org\r\nTo: someone@local.org\r\nSubject: " + subject + "\r\n" + fields +
           "\r\nBody of " + subject + "\r\n";
}

// All tests of this fixture share one server, and the mailboxes and the server's log keep what
// earlier tests left there. A test therefore takes a count first and compares with that count plus
// what it adds, never with an absolute number. The processor, its queue folder and the socket set
// are new for each test.
class ImapPushTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DovecotImap(false); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // A machine that cannot run the server skips the test, while a server that can run but did
        // not get ready fails it with its error. TearDownTestSuite deletes the server in either
        // case.
        if (!server->Available())
            GTEST_SKIP() << "dovecot's imapd cannot run here (Debian package " << DovecotImap::kPackage << ")";
        ASSERT_TRUE(server->ready) << server->error;
    }

    // The processor with IMAP Push configured by the accounts and lines.
    TestPush* Start(const std::vector<Account>& accounts, const std::string& lines = "",
                    ClockSource clock = SystemSeconds)
    {
        // The general lines stand before the records, and a record's number is its account's
        // index, so the first account is record 0. The queue of a rule then lies in push/ under
        // the rule's name, which is where the tests look for its files.
        std::string settings = "[IMAPPush]\nIMAPPushStore=" + flow.folder.Path("push/") + "\n" + lines;
        for (size_t n = 0; n < accounts.size(); ++n)
            settings += Record(static_cast<int>(n), accounts[n], server->port);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // so cannot be used in a function that returns a pointer.
        EXPECT_TRUE(flow.SetUp(settings));
        auto process = std::make_unique<TestPush>();
        // The manager and its client each have a clock of their own. Both get the same source;
        // with only one replaced, moving pushNow would leave the other on the system's time.
        process->Manager().client.clock = clock;
        process->Manager().clock = clock;
        process->Manager().client.SetMaxBps(1 << 20, 1 << 20);
        // The flow takes the ownership here and process is empty afterwards. The pointer returned
        // by Add is the one to use, and it is valid only as long as the fixture's flow.
        TestPush* push = flow.Add(std::move(process));
        push->ConnectStores(*flow.stores, flow.processor.get());
        return push;
    }
    // Polls the push client until until() holds, asked before every pass
    // (it reads files, never a server), on one socket set as the service's
    // main loop does; false when the time ran out.
    bool Poll(TestPush* push, const std::function<bool()>& until, int timeoutMs = 20000)
    {
        CIMAPClient& client = push->Manager().client;
        // The limit is measured on the steady clock, not on the injected one, so a test that moves
        // pushNow by minutes does not use up its polling time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!until()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // One pass: the set is emptied, the client enters the sockets it wants watched, the
            // wait finds out which are ready, and the client acts on that same set. The short wait
            // also lets the client run when no socket has anything to say, which it needs to
            // notice time-outs.
            passes.Clear();
            client.PrepareSelect(&passes);
            passes.Wait(5);
            client.Poll(&passes);
        }
        return true;
    }
    // Read from the maildir: imaplib's logins would mix with the client's.
    static int Count(const std::string& folder, const std::string& user = "alice", const std::string& = "")
    {
        // The unnamed third parameter is ignored. Callers may pass the user's password along with
        // the name, but counting the files needs no login.
        return static_cast<int>(server->server.CountMessages(user, folder));
    }
    // Whether user's folder holds count messages more than before.
    static std::function<bool()> Holds(const std::string& folder, int count, const std::string& user = "alice",
                                       const std::string& password = "s3cret")
    {
        // count is the total to reach, so callers pass their earlier count plus the messages they
        // expect. The test is >= so that a surplus ends the polling too; callers that must rule
        // out a second upload compare for equality afterwards. The strings are captured by copy
        // because the returned function is called after this one has ended.
        return [=] { return Count(folder, user, password) >= count; };
    }
    static size_t Logins(const std::string& user)
    {
        // The log is read afresh at each call and covers every session since the server started,
        // so only the difference between two calls tells how many logins a test caused.
        const std::string log = server->server.Log();
        size_t count = 0;
        for (size_t at = log.find("Login: user=<" + user + ">"); at != std::string::npos;
             at = log.find("Login: user=<" + user + ">", at + 1))
            ++count;
        return count;
    }
    // Whether a session of the push client waits in an IDLE (not one that
    // is being ended or begun).
    static bool Idling(TestPush* push)
    {
        CIMAPClient& client = push->Manager().client;
        // The client's list holds connections of a base type, hence the cast, which passes over
        // any entry that is not an IMAP session. Both conditions have to hold, since Idling()
        // alone does not show that the session has reached the waiting state.
        for (int32_t i = 0; i < client.connections.count; ++i)
            if (auto* session = dynamic_cast<CIMAPConnection*>(client.connections.GetAt(i)))
                if (session->Idling() && session->GetState() == kIMAPIdleWait)
                    return true;
        return false;
    }
    // What went wrong: the push log, the client's jobs and dovecot's log.
    static std::string Trail(TestPush* push)
    {
        // Meant to be streamed into an assertion. Googletest evaluates that part only when the
        // assertion fails, so collecting the logs costs a passing test nothing.
        std::string text;
        for (const std::string& line : push->Lines().lines)
            text += line + "\n";
        CStr jobs;
        push->Manager().client.jobs.WriteXML(&jobs, true);
        // The string's data may be null when nothing was written, and building a std::string from
        // a null pointer is undefined.
        text += std::string(jobs.data ? jobs.data : "") + "\nconnections " +
                std::to_string(push->Manager().client.connections.count) + "\n";
        CIMAPClient& client = push->Manager().client;
        // Sessions without a job are left out; the status is asked only of those that have one.
        for (int32_t i = 0; i < client.connections.count; ++i)
            if (auto* session = dynamic_cast<CIMAPConnection*>(client.connections.GetAt(i)); session && session->job)
                text += std::string(session->WriteStatusXML().data) + "\n";
        return text + server->server.Log();
    }
    static size_t QueueFiles(const std::string& folder)
    {
        // With the error code given, a folder that does not exist yields an empty range instead of
        // an exception. Zero therefore means either no queued message or no folder, and a test
        // that needs the folder itself must check for it.
        std::error_code error;
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            count += entry.path().extension() == ".twml" ? 1 : 0;
        return count;
    }

    static inline DovecotImap* server = nullptr;
    // It must stay declared before flow: members are destroyed in reverse order, so flow and the
    // clients it owns go first.
    CSocketSet passes;  // outlives the clients that watch their sockets in it
    ProcessFlow flow;
};

// The rule does not copy, so it takes alice out of both messages. The first still has carol and
// stays in the flow with her alone; the second, addressed in capitals to show that case does not
// matter, has nobody left and disappears from it.
TEST_F(ImapPushTest, AMovingRuleTakesItsRecipientAndAConsumedMessageLeavesTheFlow)
{
    const int before = Count("INBOX");
    TestPush* push = Start({{"alice-rule", "alice", "s3cret", "alice@local.org"}});
    flow.PutIn("m1", PushMessage("for two"), "sender@example.org", {"alice@local.org", "carol@local.org"});
    flow.PutIn("m2", PushMessage("for alice only"), "sender@example.org", {"ALICE@local.org"});
    flow.Run();

    auto queued = flow.Queue();
    ASSERT_EQ(queued.size(), 1u) << "the message for alice alone was consumed";
    const QueuedEmail& left = queued.begin()->second;
    EXPECT_EQ(left.recipients, std::vector<std::string>{"carol@local.org"});
    EXPECT_NE(left.raw.find("for two"), std::string::npos);

    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 2))) << Trail(push);
    // Each was queued once and leaves the rule's queue once appended.
    EXPECT_TRUE(Poll(push, [&] { return QueueFiles(flow.folder.Path("push/alice-rule/")) == 0; }));
    // The polling above would accept more than two, so this equality is what shows that neither
    // message was uploaded twice.
    EXPECT_EQ(Count("INBOX"), before + 2);
    EXPECT_TRUE(push->Logged("alice-rule Queued email <m1> for upload"));
    EXPECT_TRUE(push->Manager().FindRule("alice-rule")->enabled);
}

// The fifth value makes the rule copy: both recipients stay on the message although both were
// matched, each by a different pattern of the comma-separated list.
TEST_F(ImapPushTest, ACopyingRuleLeavesTheRecipientAndTheMessageGoesOnToo)
{
    const int before = Count("INBOX", "bob", "b0b-pass");
    TestPush* push = Start({{"bob-copy", "bob", "b0b-pass", "bob@local.org, *@other.local", true}});
    flow.PutIn("c1", PushMessage("copied"), "sender@example.org", {"bob@local.org", "x@other.local"});
    flow.Run();

    auto queued = flow.Queue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.begin()->second.recipients, (std::vector<std::string>{"bob@local.org", "x@other.local"}));
    // Two recipients of the same rule: one upload.
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 1, "bob", "b0b-pass"))) << server->server.Log();
    EXPECT_TRUE(Poll(push, [&] { return QueueFiles(flow.folder.Path("push/bob-copy/")) == 0; }));
    EXPECT_EQ(Count("INBOX", "bob", "b0b-pass"), before + 1);
}

TEST_F(ImapPushTest, FolderFlagsAndDateComeFromTheMessagesFieldsThroughTheFolderMap)
{
    // The server knows mailboxes by their names in IMAP's modified UTF-7, where "&APw-" stands for
    // the letter u with diaeresis. The folder map below gives the same name in UTF-8, so the test
    // also covers the conversion between them.
    server->Tool({"create", "Archive", "Inbound", "Entw&APw-rfe"});
    const int archived = Count("Archive");
    const int drafts = Count("Entw&APw-rfe");
    // The first message names no folder and starts from INBOX, which the first entry turns into
    // Inbound and the second into Archive. The other one asks for Drafts, which only the third
    // entry changes.
    TestPush* push = Start({{"mapped", "alice", "s3cret", "alice@local.org", false,
                             "INBOX:Inbound, Inbound:Archive, Drafts:Entw\xC3\xBCrfe"}});
    flow.PutIn("f1", PushMessage("mapped twice", "X-TWK-IMAPFlags: \\Seen \\Flagged\r\n"
                                             "X-TWK-IMAPDate: 03-Feb-2021 10:20:30 +0100\r\n"),
               "sender@example.org", {"alice@local.org"});
    // The closing parenthesis would end the flag list of an IMAP APPEND too early, so this value
    // must not reach the server as it stands.
    flow.PutIn("f2", PushMessage("to drafts", "X-TWK-Folder: Drafts\r\nX-TWK-IMAPFlags: \\Seen) \\Deleted\r\n"
                                          "X-TWK-IMAPDate: not a date\r\n"),
               "sender@example.org", {"alice@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("Archive", archived + 1))) << Trail(push);
    ASSERT_TRUE(Poll(push, Holds("Entw&APw-rfe", drafts + 1))) << server->server.Log();

    TempFolder local;
    // The tool's output carries the flags and the date the server keeps for the message, while the
    // message itself is written to the local file. Both have to be looked at.
    const std::string fetched = server->Tool({"fetch", "Archive", local.Path("a.eml")}).output;
    EXPECT_NE(fetched.find("\\Flagged"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("\\Seen"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("03-Feb-2021 09:20:30 +0000"), std::string::npos) << fetched;  // the same instant
    EXPECT_NE(local.Read("a.eml").find("mapped twice"), std::string::npos);
    // Flags outside the grammar are left out whole; a date that is none
    // gives way to the message's own time.
    const std::string drafted = server->Tool({"fetch", "Entw&APw-rfe", local.Path("d.eml")}).output;
    // Seen is a valid flag by itself, yet it must be missing too: one bad character drops the
    // whole field, not just the part after it.
    EXPECT_EQ(drafted.find("\\Deleted"), std::string::npos) << drafted;
    EXPECT_EQ(drafted.find("\\Seen"), std::string::npos) << drafted;
    EXPECT_NE(local.Read("d.eml").find("to drafts"), std::string::npos);
}

// Both rules match the one recipient, so the message is queued for each of them. The first has a
// password the server refuses and moves; the second can log in and copies.
TEST_F(ImapPushTest, AJobErrorDisablesOnlyItsRuleKeepsItsMessageQueuedAndTellsTheAdministrators)
{
    const int before = Count("INBOX", "bob", "b0b-pass");
    TestPush* push = Start({{"wrong", "alice", "not-her-password", "*@local.org"},
                            {"right", "bob", "b0b-pass", "*@local.org", true}},
                           "IMAPErrorAdmin=1\nIMAPErrorSbj=Push failed\nIMAPErrorCnt=Please look.\n");
    flow.PutIn("e1", PushMessage("to both"), "sender@example.org", {"someone@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 1, "bob", "b0b-pass"))) << server->server.Log();
    // Polled separately, because the two rules have their own sessions and the good one may finish
    // before the refused login is dealt with.
    ASSERT_TRUE(Poll(push, [&] { return !push->Manager().FindRule("wrong")->enabled; }));
    EXPECT_TRUE(push->Manager().FindRule("right")->enabled);
    // The reason for the error stands between the quotes and its wording is not fixed here, so the
    // texts before and after it are looked for on their own.
    EXPECT_TRUE(push->Logged("wrong IMAP Error '")) << push->Lines().lines.size();
    EXPECT_TRUE(push->Logged("', disabling push account"));
    // Nothing is lost: the message waits in the failed rule's queue.
    EXPECT_EQ(QueueFiles(flow.folder.Path("push/wrong/")), 1u);
    // The failed job is gone and no new one has taken its place, although a message still waits in
    // the queue. A disabled rule does not try again by itself.
    EXPECT_FALSE(push->Manager().JobOf(*push->Manager().FindRule("wrong")));

    // The moving rule kept no recipient; the copying one kept it: the
    // message went on, and beside it the notice for the administrator.
    flow.Run();
    bool notice = false;
    for (auto& [name, email] : flow.Queue())
        if (email.raw.find("Subject: Push failed") != std::string::npos) {
            notice = true;
            EXPECT_EQ(email.recipients, std::vector<std::string>{"a@local.org"});
            EXPECT_NE(email.raw.find("IMAP Push rule: wrong"), std::string::npos) << email.raw;
            EXPECT_NE(email.raw.find("Please look."), std::string::npos);
        }
    EXPECT_TRUE(notice);

    // A new configuration enables the rule again; with the password mended
    // its queued message goes up.
    const int alices = Count("INBOX");
    // The record keeps the name "wrong" because the queue folder goes by the rule's name; under
    // another name the waiting message would not be found.
    ASSERT_TRUE(flow.Reload("[IMAPPush]\nIMAPPushStore=" + flow.folder.Path("push/") + "\n" +
                            Record(0, {"wrong", "alice", "s3cret", "*@local.org"}, server->port)));
    // Reloading the settings does not reach the rules in this test, so Configure is called to read
    // them again. No new message arrives to start an upload, and MakeJobs has to create the job
    // from the file already in the queue.
    push->Configure(&flow.config, flow.descriptor.root, 0);
    push->Manager().MakeJobs();
    ASSERT_TRUE(Poll(push, Holds("INBOX", alices + 1))) << server->server.Log();
    EXPECT_TRUE(Poll(push, [&] { return QueueFiles(flow.folder.Path("push/wrong/")) == 0; }));
}

// Three messages queued together must go up over one login. The session then stays in its IDLE
// while the clock is moved by 40 minutes in all, and a fourth message must use that same session.
TEST_F(ImapPushTest, OneSessionPerRuleIdlesPastTheIdleLimitAndTheNextMessageWakesIt)
{
    pushNow = time(nullptr);
    const int before = Count("INBOX");
    const size_t logins = Logins("alice");
    TestPush* push = Start({{"idler", "alice", "s3cret", "alice@local.org"}}, "Timeout=60\n", PushSeconds);
    for (int i = 0; i < 3; ++i)
        flow.PutIn("i" + std::to_string(i), PushMessage("burst " + std::to_string(i)), "sender@example.org",
                   {"alice@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 3))) << server->server.Log();

    auto idling = [&] { return Idling(push); };
    ASSERT_TRUE(Poll(push, idling));
    // Well past the 60 seconds of a step and past 30 minutes altogether:
    // the IDLE is renewed, the job does not fail, the rule stays enabled.
    // The client reads the clock at every pass, so a step's time-out applied
    // to the IDLE would fail the job within the passes of its round; an IDLE
    // the new time renews is back before the clock moves on.
    for (int minutes = 0; minutes < 40; minutes += 4) {
        pushNow += 4 * 60;
        // The condition is asked before each pass and counts down from 20: it is false for 19 to 0
        // and true at -1, so exactly 20 passes are made.
        int passesLeft = 20;
        ASSERT_TRUE(Poll(push, [&] { return --passesLeft < 0; }));
        ASSERT_TRUE(push->Manager().FindRule("idler")->enabled);
        ASSERT_TRUE(Poll(push, idling)) << Trail(push);
    }
    // The job lives as long as its session idles; it does not end when the queue runs empty.
    EXPECT_TRUE(push->Manager().JobOf(*push->Manager().FindRule("idler")));

    flow.PutIn("i9", PushMessage("wakes the session"), "sender@example.org", {"alice@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 4))) << server->server.Log();
    // Dovecot's log process writes the login lines a moment later.
    EXPECT_TRUE(Poll(push, [&] { return Logins("alice") >= logins + 1; }));
    EXPECT_EQ(Logins("alice"), logins + 1) << "every message went over the one session";
    EXPECT_TRUE(push->Manager().FindRule("idler")->enabled);
}

// The duration is 600 seconds and the clock moves by 601 while the session idles. The queue is
// empty at that point, so nothing starts another job until the next message is put in.
TEST_F(ImapPushTest, ASessionKeptPastItsDurationLogsOutAtItsIdleAndTheRuleGoesOn)
{
    pushNow = time(nullptr);
    const int before = Count("INBOX");
    const size_t logins = Logins("alice");
    TestPush* push = Start({{"aging", "alice", "s3cret", "alice@local.org"}}, "Timeout=60\nDuration=600\n",
                           PushSeconds);
    flow.PutIn("d1", PushMessage("first session"), "sender@example.org", {"alice@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 1))) << server->server.Log();
    // The reference stays usable because the rules are not configured again within this test.
    CIMAPPushRule& rule = *push->Manager().FindRule("aging");
    auto idling = [&] { return Idling(push); };
    ASSERT_TRUE(Poll(push, idling));
    // Past the duration while idling: the session ends its IDLE and logs
    // out; its job ends without failure and the rule stays enabled.
    pushNow += 601;
    ASSERT_TRUE(Poll(push, [&] { return push->Manager().JobOf(rule) == nullptr; })) << Trail(push);
    EXPECT_TRUE(rule.enabled);
    EXPECT_TRUE(push->Logged("reached its duration, logging out")) << Trail(push);
    EXPECT_NE(server->server.Log().find("Logged out"), std::string::npos) << server->server.Log();

    flow.PutIn("d2", PushMessage("second session"), "sender@example.org", {"alice@local.org"});
    flow.Run();
    ASSERT_TRUE(Poll(push, Holds("INBOX", before + 2))) << Trail(push);
    EXPECT_TRUE(Poll(push, [&] { return Logins("alice") >= logins + 2; }));
    EXPECT_EQ(Logins("alice"), logins + 2) << "the next message came over a new session";
    EXPECT_TRUE(rule.enabled);
}

// The rule's matching and folder map alone.
TEST(ImapPushRule, RecipientPatternsMatchWholeAddressesInAnyCase)
{
    CIMAPPushRule rule;
    rule.recipients = {"alice@local.org", "*@sales.local.org", "team-?@local.org"};
    const struct {
        const char* address;
        bool match;
    } cases[] = {
        {"alice@local.org", true},          {"ALICE@Local.Org", true},    {"alice@local.org.evil.example", false},
        {"al@local.org", false},            {"bob@sales.local.org", true}, {"bob@sales.local.org.example", false},
        {"team-a@local.org", true},         {"team-ab@local.org", false},  {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule.MatchesRecipient(c.address), c.match) << c.address;
}

TEST(ImapPushRule, TheFolderMapIsAppliedInOrderEachEntryToTheFolderSoFar)
{
    // Without a header the folder starts as INBOX. In the second row Inbound:Archive is passed
    // over because the folder is still INBOX, and the list is not gone through again once the next
    // entry has made it Inbound. The left side is a pattern that ignores case, so "sent*" takes
    // "SENT mail"; an entry without a colon changes nothing; and only the first colon divides, so
    // "Drafts:a:b" gives "a:b".
    const struct {
        std::vector<const char*> entries;
        const char* header;
        const char* folder;
    } cases[] = {
        {{"INBOX:Inbound", "Inbound:Archive"}, nullptr, "Archive"},
        {{"Inbound:Archive", "INBOX:Inbound"}, nullptr, "Inbound"},
        {{"INBOX:Inbound", "Inbound:Archive"}, "Sent", "Sent"},
        {{"sent*:Sent Items", "no colon here"}, "SENT mail", "Sent Items"},
        {{"*:Everything/in/one"}, "", "Everything/in/one"},
        {{}, "Drafts", "Drafts"},
        {{"Drafts:a:b"}, "Drafts", "a:b"},
    };
    for (const auto& c : cases) {
        // A new rule for every row, since AddFolderMapEntry adds to the entries already there.
        CIMAPPushRule rule;
        for (const char* entry : c.entries)
            rule.AddFolderMapEntry(entry);
        EXPECT_EQ(rule.TargetFolder(c.header), c.folder) << (c.header ? c.header : "(none)");
    }
}

// Counts as the server fixture's own helper does, for the tests that do not derive from that
// fixture. A missing folder gives 0 here too.
size_t QueueFilesIn(const std::string& folder)
{
    std::error_code error;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += entry.path().extension() == ".twml" ? 1 : 0;
    return count;
}

// The section as the manager reads it, without a server.
class ImapPushConfigTest : public ::testing::Test {
protected:
    // The store path is given without a closing slash here and with one in the server tests; the
    // queue folders must come out in the same place for both. The returned manager belongs to the
    // processor, which the flow owns.
    CIMAPManager& Configure(const std::string& lines)
    {
        EXPECT_TRUE(flow.SetUp("[IMAPPush]\nIMAPPushStore=" + flow.folder.Path("push") + "\n" + lines));
        push = flow.Add(std::make_unique<TestPush>());
        return push->Manager();
    }
    ProcessFlow flow;
    TestPush* push = nullptr;
};

// Record 2 is switched off and record 3 has no user, so neither becomes a rule. Record 4 has no
// recipients and does become one, but disabled. Record 5 has no IMAPEnable5, which ends the
// reading, so record 6 is not reached although it is enabled.
TEST_F(ImapPushConfigTest, RecordsBecomeRulesWithTheSectionsDefaults)
{
    CIMAPManager& manager = Configure("IMAPServer=mail.local.org\nIMAPPort=1143\nIMAPSSLPort=1993\n"
                                      "IMAPEnable0=1\nIMAPName0=plain\nIMAPRecipients0=a@local.org\n"
                                      "IMAPUserName0=a\nIMAPPassword0=pa\n"
                                      "IMAPEnable1=1\nIMAPName1=tls\nIMAPRecipients1=b@local.org\nIMAPSSL1=1\n"
                                      "IMAPUserName1=b\nIMAPPort1=-1\nIMAPServer1=imap.example.org\n"
                                      "IMAPEnable2=0\nIMAPName2=off\nIMAPRecipients2=c@local.org\nIMAPUserName2=c\n"
                                      "IMAPEnable3=1\nIMAPName3=nouser\nIMAPRecipients3=d@local.org\n"
                                      "IMAPEnable4=1\nIMAPName4=norecipients\nIMAPUserName4=e\nIMAPPort4=993\n"
                                      "IMAPName5=after the end\nIMAPEnable6=1\nIMAPUserName6=f\n");
    ASSERT_EQ(manager.rules.size(), 3u);
    const struct {
        const char* name;
        const char* host;
        int32_t port;
        int ssl;
        bool enabled;
    } expected[] = {
        {"plain", "mail.local.org", 1143, 0, true},
        {"tls", "imap.example.org", 1993, 1, true},
        {"norecipients", "mail.local.org", 993, 0, false},
    };
    for (size_t i = 0; i < manager.rules.size(); ++i) {
        const CIMAPPushRule& rule = *manager.rules[i];
        EXPECT_STREQ(rule.name.data, expected[i].name);
        EXPECT_STREQ(rule.endpoint.host.data, expected[i].host) << expected[i].name;
        EXPECT_EQ(rule.endpoint.port, expected[i].port) << expected[i].name;
        EXPECT_EQ(rule.endpoint.ssl, expected[i].ssl) << expected[i].name;
        EXPECT_EQ(rule.enabled, expected[i].enabled) << expected[i].name;
        EXPECT_EQ(rule.credentials.mechanism, 4);
        // The queue folder is made for the disabled rule as well.
        EXPECT_TRUE(std::filesystem::is_directory(flow.folder.Path("push/") + expected[i].name));
    }
    EXPECT_STREQ(manager.rules[0]->credentials.password.data, "pa");
    EXPECT_TRUE(push->Logged("nouser no username configured, disabling"));
    EXPECT_TRUE(push->Logged("norecipients recipient matches not configured, disabling"));
    // The usual port named in the message depends on SSL: 993 for the rule that uses it, 143 for
    // the one that does not.
    EXPECT_TRUE(push->Logged("IMAP Rule 'tls' has port configured to '1993', normally IMAP uses port 993"));
    EXPECT_TRUE(push->Logged("IMAP Rule 'plain' has port configured to '1143', normally IMAP uses port 143"));
}

// The slashes of the first name become underscores, which turns it into the single folder name
// ".._.._outside"; its dots can stay, as they no longer stand alone between slashes. The name ".."
// would still mean the parent folder, so there the dots are replaced too and it becomes "__".
TEST_F(ImapPushConfigTest, ARulesNameNeverLeadsItsQueueOutOfTheQueueFolder)
{
    CIMAPManager& manager = Configure("IMAPEnable0=1\nIMAPName0=../../outside\nIMAPRecipients0=a@local.org\n"
                                      "IMAPUserName0=a\nIMAPEnable1=1\nIMAPName1=..\nIMAPRecipients1=b@local.org\n"
                                      "IMAPUserName1=b\n");
    ASSERT_EQ(manager.rules.size(), 2u);
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(flow.folder.Path("push")))
        made.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison;
    // the dot sorts before the underscore.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{".._.._outside", "__"}));
    // Seen from push/, one step up leads to the first of these paths and the two steps in the name
    // to the second, so both are checked.
    EXPECT_FALSE(std::filesystem::exists(flow.folder.Path("outside")));
    EXPECT_FALSE(std::filesystem::exists(flow.folder.Path("../outside")));

    // A message queued for the first lands in its own folder.
    CStoreEmail email;
    AttachRaw(email, PushMessage("queued"));
    email.SetUID("q1");
    email.envelope.AddRecipient("a@local.org");
    ASSERT_EQ(flow.Store(CMailStores::kIn).Add(&email), kStorageOk);
    manager.rules[0]->enabled = true;
    std::unique_ptr<CEmail> loaded = flow.Store(CMailStores::kIn).FindByName("q1");
    ASSERT_TRUE(loaded);
    // The result is false although the message was queued, as the file counted next shows. It must
    // not be read as a failure.
    EXPECT_FALSE(manager.QueueForUpload(*manager.rules[0], *loaded));
    EXPECT_EQ(QueueFilesIn(flow.folder.Path("push/.._.._outside/")), 1u);
}

// Records 0 and 2 agree in user, port and host: the host is compared without regard to case, and
// record 2, which names no port, gets 143. The later one takes the earlier one's place at the
// front of the list. The others differ from it in the user or the port alone and stay rules of
// their own.
TEST_F(ImapPushConfigTest, RecordsForTheSameServerPortAndUserMakeOneRuleOfTheLaterRecord)
{
    CIMAPManager& manager = Configure("IMAPEnable0=1\nIMAPName0=first\nIMAPRecipients0=a@local.org\n"
                                      "IMAPUserName0=same\nIMAPServer0=Mail.Local.Org\nIMAPPort0=143\n"
                                      "IMAPEnable1=1\nIMAPName1=other user\nIMAPRecipients1=b@local.org\n"
                                      "IMAPUserName1=different\nIMAPServer1=mail.local.org\n"
                                      "IMAPEnable2=1\nIMAPName2=second\nIMAPRecipients2=c@local.org\nIMAPCopy2=1\n"
                                      "IMAPUserName2=same\nIMAPServer2=mail.local.org\n"
                                      "IMAPEnable3=1\nIMAPName3=other port\nIMAPRecipients3=d@local.org\n"
                                      "IMAPUserName3=same\nIMAPServer3=mail.local.org\nIMAPPort3=144\n");
    ASSERT_EQ(manager.rules.size(), 3u);
    EXPECT_STREQ(manager.rules[0]->name.data, "second");
    EXPECT_TRUE(manager.rules[0]->copy);
    EXPECT_TRUE(manager.rules[0]->MatchesRecipient("c@local.org"));
    // The earlier record is replaced as a whole; its recipients are not merged into the later one.
    EXPECT_FALSE(manager.rules[0]->MatchesRecipient("a@local.org"));
    EXPECT_STREQ(manager.rules[1]->name.data, "other user");
    EXPECT_STREQ(manager.rules[2]->name.data, "other port");
    EXPECT_EQ(manager.FindRule("first"), nullptr);
    EXPECT_EQ(manager.FindRule("second"), manager.rules[0].get());
}

}  // namespace
