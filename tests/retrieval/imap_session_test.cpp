// IMAP sessions against dovecot's imapd on loopback (STARTTLS offered, its
// certificate trusted through the TLS settings), with python3's imaplib as
// a second client: folder lists with special-use kinds, downloads with
// flags and dates, deletion and expunge, one SELECT per folder, APPEND of a
// message of exactly one piece with APPENDUID, IDLE seeing a message that
// imaplib appends and renewing itself past the time-out, a refused LOGIN,
// and a server certificate that is not trusted. Also the choice of how a
// session reaches LOGIN.
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"
#include "retrieval/retrieval_result.h"

#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "net/socket_set.h"
#include "net/tls_settings.h"
#include "storage/email_store.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs CIMAPClient jobs against a live imapd and checks the outcome from two sides: what the
// client told its manager, and what a second client then reads from the server. A test seeds
// mailboxes with Seed, builds a job with Job, queues operations on it and hands it to the client.
// Run then polls until a condition holds, while callbacks fill the vectors of SessionManager that
// the test compares. The server is shared by the whole suite, so mail left by one test is there
// for the next. The routing test at the end calls plain functions and needs no server.
struct FetchedMessage {
    std::string folder;
    std::string subject;
    std::string flags;
    std::string date;
};

// Stands in for the application's manager by recording what it is told. The conditions passed to
// Run read these members between polling passes, without any locking.
class SessionManager : public CEmailProtClientManager {
public:
    std::vector<std::string> caps;
    std::map<std::string, int32_t> folders;
    std::vector<FetchedMessage> messages;
    // One entry per error, as job id, error code and text with blanks between, for example "wrong
    // -3 NO ...".
    std::vector<std::string> errors;
    // Job ids in the order they were reported; one job can appear several times.
    std::vector<std::string> done;
    std::vector<int64_t> exists;
    int idleStarted = 0;
    int nextWorkAsked = 0;

    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return nullptr; }
    int OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*) override
    {
        return 0;
    }
    // Null strings become empty ones, since a std::string cannot be built from a null pointer. The
    // email is only read: its unique_ptr is left as it was, so ownership stays with the caller.
    int OnMessage(const char*, const char*, const char* folder, const CEmlUIDMsg*, std::unique_ptr<CEmail>& email,
                  const char* flags, const char* date) override
    {
        const char* subject = email->subjectField.GetText("UTF-8");
        messages.push_back({folder ? folder : "", subject ? subject : "", flags ? flags : "", date ? date : ""});
        return 0;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char* job, CEmlJob* object) override
    {
        errors.push_back(std::string(job) + " " + std::to_string(object->error) + " " +
                         (object->errorText.data ? object->errorText.data : ""));
    }
    void OnStepDone(const char*, const char* job, CEmlJob*) override { done.push_back(job); }
    int OnCapabilities(const char*, const char*, const CSZList* list) override
    {
        // Each announcement replaces the one before, so after a run this holds the last list the
        // client reported.
        caps.clear();
        for (int32_t i = 0; i < list->count; ++i)
            caps.push_back(list->GetItem(i));
        return 0;
    }
    int OnFolderList(const char*, const char*, CEmailFolderList* list, bool) override
    {
        // The list may be null. Names are used as keys in the form the client delivers them, and a
        // name reported twice keeps its last flags.
        for (int32_t i = 0; list && i < list->Count(); ++i)
            folders[list->At(i)->name.data] = list->At(i)->flags;
        return 1;
    }
    int OnFolderStatus(const char*, const char*, const char*, int64_t count, int64_t, int64_t) override
    {
        // Negative counts are left out, so that exists.back() is a real message count and a
        // growing vector means a new one was reported.
        if (count >= 0)
            exists.push_back(count);
        return 0;
    }
    bool NextWork(const char*, const char*, CIMAPJob*) override
    {
        ++nextWorkAsked;
        return true;
    }
    void OnIdleStarted(const char*, const char*, CIMAPJob*) override { ++idleStarted; }
};

// Connection traces go to "logs/" below the working folder: while one of
// these lives, that is a folder of its own.
class TraceFolder {
public:
    TraceFolder()
    {
        // The folder for traces is made before the working folder changes, so it is there when the
        // first trace is opened.
        std::filesystem::create_directories(logs.Path("logs"));
        scope.emplace(logs.Path());
    }
    // Back to the working folder; every trace written, one after another.
    std::string Read()
    {
        scope.reset();
        std::string text;
        // A directory is listed in no fixed order, so searches in the joined text must not depend
        // on which trace comes first.
        for (const auto& entry : std::filesystem::directory_iterator(logs.Path("logs")))
            text += TempFolder::ReadPath(entry.path().string());
        return text;
    }

private:
    TempFolder logs;
    // Optional so that Read can end it early. It is declared after logs and so destroyed before
    // it: the process has left the folder by the time logs goes.
    std::optional<WorkingFolderScope> scope;
};

// FakeSeconds is a plain function and carries no state, so the time it returns lives here, where a
// test can move it forward.
std::atomic<time_t> fakeNow{0};
time_t FakeSeconds() { return fakeNow.load(); }

// Tests share mailboxes through the one server, so they depend on who writes where. The download
// test expects exactly 2 messages in alice's INBOX, which holds because the IDLE test appends to
// bob's. A new test that adds mail to alice's INBOX would upset that count.
class ImapSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new DovecotImap; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server->Available())
            GTEST_SKIP() << "dovecot's imapd cannot run here (Debian package " << DovecotImap::kPackage << ")";
        // A server that cannot run here skips the test, but one that can and failed to start is a
        // failure.
        ASSERT_TRUE(server->ready) << server->error;
        // Kept before the change, because the settings belong to the process and TearDown has to
        // put them back.
        saved = GetTLSSettings();
        TLSSettings trusting = saved;
        trusting.caFile = server->server.CertificateFile();
        SetTLSSettings(trusting);
        ASSERT_EQ(recv.Open("Recv Store", store.Path().c_str(), false, -1), 0);
        manager.recvStore = &recv;
        client.manager = &manager;
        client.timeout = 30;
        // 1 << 20 is 1048576, high enough that the rate limits do not slow a test on loopback.
        client.sendLimitKbps = 1 << 20;
        client.receiveLimitKbps = 1 << 20;
    }
    void TearDown() override { SetTLSSettings(saved); }

    std::unique_ptr<CIMAPJob> Job(const char* id, const char* user = "alice", const char* password = "s3cret")
    {
        auto job = std::make_unique<CIMAPJob>(&manager, "acct", id, time(nullptr));
        job->endpoint.Set("127.0.0.1", server->port, 0);
        job->credentials.Set(4, user, password, 0, nullptr);
        return job;
    }
    // Polls the client until until() holds or the time is up, on one socket
    // set as the service's main loop does: a connection is visited when its
    // socket is ready or something changed it, never merely because a pass
    // came round.
    bool Run(const std::function<bool()>& until, int timeoutMs = 20000)
    {
        // Measured on the steady clock, so neither a change of the system time nor a jump of
        // fakeNow alters how long a test waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!until()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The order matters: the set is emptied, the client enters the sockets it cares about
            // now, the wait marks the ready ones, and Poll reads those marks. Sockets left from an
            // earlier pass would be waited on after their connection had gone.
            passes.Clear();
            client.PrepareSelect(&passes);
            passes.Wait(5);
            client.Poll(&passes);
        }
        return true;
    }
    CSocketSet passes;
    bool RunJobs(int timeoutMs = 20000)
    {
        // True means that no work is left, not that it succeeded: a refused login ends here as
        // well. Tests therefore look at manager.errors separately.
        return Run([&] { return !client.jobs.HasWork(); }, timeoutMs);
    }
    std::string Seed(const std::string& folder, const std::string& content, const std::string& flags = "",
                     const std::string& date = "", const std::string& user = "alice",
                     const std::string& password = "s3cret")
    {
        // The same file is written anew for each message, which works because the append has
        // finished before the next call. The folder is named as on the wire, such as
        // "Entw&APw-rfe".
        const std::string path = local.Write("seed.eml", content);
        return server->Tool({"append", folder, flags, date, path}, user, password).output;
    }

    static inline DovecotImap* server = nullptr;
    TLSSettings saved;
    TempFolder store;
    TempFolder local;
    CEmailStore recv;
    SessionManager manager;
    // Declared last and so destroyed first, while the manager it points to, and the store that
    // manager points to, still exist.
    CIMAPClient client;
};

std::string Message(const std::string& subject, const std::string& body = "Hello\r\n")
{
    return "From: sender@example.org\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\n\r\n" + body;
}

TEST_F(ImapSessionTest, ListsFoldersWithSpecialUseAfterStartTLS)
{
    // Names are in IMAP's modified UTF-7: "&APw-" is U+00FC, and "&2D3eAA-" is the surrogate pair
    // D83D DE00, that is U+1F600. Modified base64 writes a comma where base64 has a slash, which
    // leaves "/" free as the folder separator.
    server->Tool({"create", "Entw&APw-rfe", "&U,BTFw-/&2D3eAA-"}, "bob", "b0b-pass");
    auto job = Job("list", "bob", "b0b-pass");
    job->AddListFoldersOps(true, "LIST", "\"\" \"*\"", 2);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(RunJobs());
    // The text after << is evaluated only when the check fails, and then there is a front() to
    // read.
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    // Told as the LIST operation is left, and as the job finishes.
    EXPECT_EQ(manager.done, (std::vector<std::string>{"list", "list"}));

    // Subscribed folders carry 0x1 from LSUB; the kinds come from the
    // special-use attributes and the name INBOX.
    EXPECT_EQ(manager.folders["INBOX"] & 0xF01, 0x100);
    // The mask keeps the subscription bit and the kind in 0xF00: 0x201 is kind 2 and subscribed,
    // while 0x500 for Junk is kind 5 and not subscribed. A folder that was not listed reads as 0
    // and fails.
    EXPECT_EQ(manager.folders["Sent"] & 0xF01, 0x201);
    EXPECT_EQ(manager.folders["Trash"] & 0xF01, 0x401);
    EXPECT_EQ(manager.folders["Drafts"] & 0xF01, 0x601);
    EXPECT_EQ(manager.folders["Junk"] & 0xF01, 0x500);
    // Presence is tested with count before operator[] is used on the same name below, because
    // operator[] would insert the missing entry.
    EXPECT_EQ(manager.folders.count("Entw\xC3\xBCrfe"), 1u);
    EXPECT_EQ(manager.folders.count("\xE5\x8F\xB0\xE5\x8C\x97/\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(manager.folders["Entw\xC3\xBCrfe"] & 0x1, 0x1);
}

TEST_F(ImapSessionTest, DownloadsWithFlagsAndDatesThenDeletesAndExpunges)
{
    server->Tool({"create", "Entw&APw-rfe"});
    Seed("INBOX", Message("first"), "(\\Seen)", "01-Feb-2024 10:11:12 +0100");
    Seed("INBOX", Message("second"), "(\\Flagged $Work)", "02-Feb-2024 10:11:12 +0000");
    Seed("Entw&APw-rfe", Message("=?UTF-8?B?RW50d3VyZiDDvGJlcg==?="), "(\\Draft)", "03-Mar-2024 00:00:01 +0000");
    const std::string eml = local.Path("eml");

    TraceFolder traces;
    auto job = Job("download");
    job->trace = 1;
    job->AddDownloadOps("INBOX", nullptr, 0, true, true);
    // The folder is given in UTF-8 here, not in the wire form used to create it. With a path and 1
    // its message ends in a file and leaves the server; INBOX, with no path and 0, goes to
    // OnMessage and keeps its messages.
    job->AddDownloadOps("Entw\xC3\xBCrfe", eml.c_str(), 1, true, true);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(RunJobs());
    const std::string trace = traces.Read();
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();

    ASSERT_EQ(manager.messages.size(), 2u);
    EXPECT_EQ(manager.messages[0].subject, "first");
    // Fetching the body set \Seen; the server gives dates in UTC.
    EXPECT_EQ(manager.messages[0].flags, "\\Seen \\Recent");
    EXPECT_EQ(manager.messages[0].date, "01-Feb-2024 09:11:12 +0000");
    EXPECT_EQ(manager.messages[1].subject, "second");
    EXPECT_EQ(manager.messages[1].flags, "\\Flagged \\Seen \\Recent $Work");
    EXPECT_EQ(manager.messages[1].folder, "INBOX");
    EXPECT_NE(std::find(manager.caps.begin(), manager.caps.end(), "UIDPLUS"), manager.caps.end());

    // The draft went to a file, and off the server.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(eml))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 6), "_1.eml");
    const std::string written = TempFolder::ReadPath(eml + "/" + files[0]);
    EXPECT_NE(written.find("X-TWK-IMAPFlags: \\Seen \\Draft\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("X-TWK-IMAPDate: 03-Mar-2024 00:00:01 +0000\r\n"), std::string::npos) << written;
    EXPECT_NE(server->Tool({"count", "Entw&APw-rfe"}).output.find("(MESSAGES 0)"), std::string::npos);
    EXPECT_NE(server->Tool({"count", "INBOX"}).output.find("(MESSAGES 2)"), std::string::npos);
    // No message file stays in the receiving store once handed over.
    EXPECT_TRUE(std::filesystem::is_empty(store.Path()));

    // The trace: one SELECT per folder, no password.
    size_t selects = 0;
    // The blanks around the word keep longer words such as SELECTED from being counted.
    for (size_t at = trace.find(" SELECT "); at != std::string::npos; at = trace.find(" SELECT ", at + 1))
        ++selects;
    EXPECT_EQ(selects, 2u) << trace.substr(0, 2000);
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    EXPECT_NE(trace.find("LOGIN \"alice\" <hidden>"), std::string::npos);
}

TEST_F(ImapSessionTest, AppendsAMessageOfExactlyOnePieceWithFlagsAndDate)
{
    std::string body;
    const std::string head = Message("one piece", "");
    // Each line carries its own offset, so a piece that was lost, repeated or misplaced shows when
    // the fetched copy is compared.
    while (head.size() + body.size() < CIMAPConnection::kAppendPiece)
        body += "line of the large message " + std::to_string(body.size()) + "\r\n";
    std::string content = head + body;
    // The loop ran to at least one full piece, so this cuts and never pads. Two bytes are left for
    // the line end, which makes the size exactly kAppendPiece.
    content.resize(CIMAPConnection::kAppendPiece - 2);
    content += "\r\n";
    ASSERT_EQ(content.size(), static_cast<size_t>(CIMAPConnection::kAppendPiece));
    auto stream = std::make_unique<CMemStream>();
    stream->Write(static_cast<int32_t>(content.size()), content.data());

    TraceFolder traces;
    auto job = Job("append");
    job->trace = 1;
    // The size is passed apart from the stream and must match it, because APPEND announces the
    // length of the literal before its bytes.
    job->AddAppendOp("Drafts", "\\Seen $Pushed", "16-Dec-2026 01:08:05 +0000", static_cast<int64_t>(content.size()),
                     std::move(stream), 1);
    job->AddLogoutOp();
    std::string appendedUID;
    int32_t appendStatus = 0;
    client.AddJob(std::move(job));
    // The client owns the job and its operations, so the UID and status are copied out between
    // passes while a connection still holds the job. Once HasWork turns false there may be nothing
    // left to read.
    ASSERT_TRUE(Run([&] {
        if (client.jobs.HasWork()) {
            for (int32_t i = 0; i < client.connections.count; ++i)
                if (auto* c = dynamic_cast<CIMAPConnection*>(client.connections.GetAt(i)); c && c->job)
                    if (const CEmlOp* op = c->job->GetOp(0); op && op->resultText.length > 0) {
                        appendedUID = op->resultText.data;
                        appendStatus = op->status;
                    }
            return false;
        }
        return true;
    }));
    const std::string trace = traces.Read();
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    // An empty UID would also make the search for "UID " below succeed on any message.
    EXPECT_FALSE(appendedUID.empty());
    // A full piece, then an empty one: the line end is sent alone.
    EXPECT_NE(trace.find("<-\r\n"), std::string::npos);
    EXPECT_EQ(appendStatus, kJobFinished);

    const std::string copy = local.Path("copy.eml");
    const std::string fetched = server->Tool({"fetch", "Drafts", copy}).output;
    EXPECT_NE(fetched.find("UID " + appendedUID), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("\\Seen"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("$Pushed"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("INTERNALDATE \"16-Dec-2026 01:08:05 +0000\""), std::string::npos) << fetched;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both large strings on a mismatch.
    EXPECT_TRUE(TempFolder::ReadPath(copy) == content);
}

TEST_F(ImapSessionTest, IdleSeesAMessageAppendedByAnotherClientAndRenewsItself)
{
    // Starts at the real time because Job stamps its start with time(nullptr); the two clocks must
    // agree at first.
    fakeNow = time(nullptr);
    client.clock = FakeSeconds;
    client.timeout = 60;  // IMAP Push's session time-out
    // No duration: the session is not ended for its age.
    client.SetDuration(0);
    client.AdjustConnections();
    auto job = Job("idle", "bob", "b0b-pass");
    job->AddIdleOps(nullptr, 0);
    job->AddLogoutOp();
    // Valid only while the client holds the job, so it is read before CloseConnections.
    CIMAPJob* kept = job.get();
    client.AddJob(std::move(job));
    // The message is appended only once IDLE has begun; otherwise it could already be counted when
    // the folder is opened, and IDLE would prove nothing.
    ASSERT_TRUE(Run([&] { return manager.idleStarted == 1; }));
    const size_t before = manager.exists.size();
    Seed("INBOX", Message("while idling"), "", "", "bob", "b0b-pass");
    ASSERT_TRUE(Run([&] { return manager.exists.size() > before; }));
    const int64_t count = manager.exists.back();
    EXPECT_GE(count, 1);

    // Far past the session time-out, and past 30 minutes twice: the IDLE is
    // ended and begun again before 29 minutes, and the job goes on.
    for (int round = 0; round < 3; ++round) {
        const int started = manager.idleStarted;
        // Moves two seconds past the renewal limit without real waiting. The count of starts is
        // taken first, so a renewal in the very next pass is noticed.
        fakeNow += CIMAPConnection::kIdleRenewSeconds + 2;
        ASSERT_TRUE(Run([&] { return manager.idleStarted > started; })) << "round " << round;
    }
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    EXPECT_TRUE(client.jobs.HasWork());
    EXPECT_EQ(kept->error, 0);
    // One for each IDLE the test waited for: the first and three renewals.
    EXPECT_EQ(manager.nextWorkAsked, 4);

    // Still listening after an hour and a half.
    Seed("INBOX", Message("later"), "", "", "bob", "b0b-pass");
    ASSERT_TRUE(Run([&] { return !manager.exists.empty() && manager.exists.back() == count + 1; }));
    // The logout queued behind the IDLE is not reached by itself, so the session is closed from
    // here.
    client.CloseConnections(nullptr);
}

TEST_F(ImapSessionTest, ARefusedLoginFailsTheJobWithTheServersText)
{
    auto job = Job("wrong", "alice", "not the password");
    job->AddSelectOp("INBOX", 0, 1, 1, 0, 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(RunJobs());
    ASSERT_EQ(manager.errors.size(), 1u);
    // rfind with position 0 tests for a prefix: the job id, the code -3, then the server's own
    // reply.
    EXPECT_EQ(manager.errors[0].rfind("wrong -3 NO ", 0), 0u) << manager.errors[0];
    EXPECT_EQ(manager.errors[0].find('\n'), std::string::npos);
    EXPECT_TRUE(manager.done.empty());
}

TEST_F(ImapSessionTest, AnUntrustedCertificateEndsTheSessionBeforeLogin)
{
    // Must come before the job runs, as SetUp has just made the certificate trusted.
    SetTLSSettings(saved);  // the throwaway certificate is not trusted
    // The server's log is shared by the suite and may hold earlier logins of alice, so only what
    // is added from here on is searched.
    const size_t logged = server->server.Log().size();
    auto job = Job("untrusted");
    job->AddSelectOp("INBOX", 0, 1, 1, 0, 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(RunJobs());
    ASSERT_EQ(manager.errors.size(), 1u);
    EXPECT_TRUE(manager.done.empty());
    EXPECT_EQ(server->server.Log().substr(logged).find("Login: user=<alice>"), std::string::npos);
}

TEST(IMAPLoginRoute, PasswordsTravelUnderTLSUnlessOnThisHostOrAllowed)
{
    struct Case {
        bool tls, loopback, capsKnown, startTLS, allowed;
        IMAPLoginRoute route;
    };
    // Under TLS, LOGIN follows at once, even with capabilities unknown; in clear they are asked
    // for first. An offered STARTTLS is taken even on loopback. Without it, loopback or the
    // account's permission leads to LOGIN, and anything else is refused.
    const Case cases[] = {
        {true, false, false, false, false, kIMAPRouteLogin},
        {false, false, false, false, false, kIMAPRouteCapability},
        {false, false, true, true, false, kIMAPRouteStartTLS},
        {false, true, true, true, false, kIMAPRouteStartTLS},
        {false, true, true, false, false, kIMAPRouteLogin},
        {false, false, true, false, false, kIMAPRouteRefuse},
        {false, false, true, false, true, kIMAPRouteLogin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseIMAPLoginRoute(c.tls, c.loopback, c.capsKnown, c.startTLS, c.allowed), c.route);
    for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "LOCALHOST"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"", "imap.example.org", "128.0.0.1", "127.0.0.1.example.org", "10.0.0.1"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

}  // namespace
