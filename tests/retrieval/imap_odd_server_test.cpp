// IMAP sessions against a scripted python3 server that answers oddly: an
// untagged OK that comes before the tagged answer and must not complete
// the command, a message literal that arrives in pieces, an IDLE
// continuation without the word "idling", a server without IDLE (its IDLE
// operations end with a NOOP at once), and a greeting that never comes (the
// session times out with -4). APPEND sends its literal with the command
// where the server takes non-synchronizing literals, and waits for the
// continuation elsewhere.
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_job.h"

#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "net/socket_set.h"
#include "storage/email_store.h"
#include "tests/support/imap_scripted_server.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// Stands in for the application: it lets each step go on and records what the client reports, so
// that the tests can compare it after the session.
class OddManager : public CEmailProtClientManager {
public:
    std::vector<std::string> errors;
    std::vector<int64_t> exists;
    std::vector<std::string> bodies;
    int idleStarted = 0;
    TempFolder saved;

    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return nullptr; }
    int OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*) override
    {
        return 0;
    }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>& email,
                  const char*, const char*) override
    {
        // The mail is saved and read back because the tests compare its text. Each message
        // overwrites the same file, so it must be read before the next one comes.
        const std::string path = saved.Path("message.eml");
        email->SaveAs(path.c_str());
        bodies.push_back(TempFolder::ReadPath(path));
        return 0;
    }
    // Returning true lets the job carry on with the step.
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char*, CEmlJob* job) override
    {
        // The code and the text are joined by a blank, as in "-4 Timeout". A null text becomes an
        // empty one, since std::string must not be built from null.
        errors.push_back(std::to_string(job->error) + " " + (job->errorText.data ? job->errorText.data : ""));
    }
    void OnStepDone(const char*, const char*, CEmlJob*) override {}
    int OnFolderStatus(const char*, const char*, const char*, int64_t count, int64_t, int64_t) override
    {
        // The count is negative when the answer had no EXISTS, and such reports are not recorded.
        if (count >= 0)
            exists.push_back(count);
        return 0;
    }
    void OnIdleStarted(const char*, const char*, CIMAPJob*) override { ++idleStarted; }
};

class ImapOddServerTest : public ::testing::Test {
protected:
    // Starts the scripted server with scenario (JSON).
    bool Start(const std::string& scenario)
    {
        // The same port goes to the server's command line and, through Job(), to the client's
        // endpoint, so Start() has to run before Job().
        port = FreeLoopbackPort();
        const std::string script = folder.Write("server.py", kScriptedIMAPServer);
        const std::string json = folder.Write("scenario.json", scenario);
        std::string error;
        const bool started =
            process.Start({"/usr/bin/python3", script, std::to_string(port), json, folder.Path("server.log")}, port,
                          10000, error);
        // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded
        // here, and the callers stop on the returned bool.
        EXPECT_TRUE(started) << error;
        client.manager = &manager;
        // Room for a scripted server on a busy machine; the time-out test
        // sets its own.
        client.timeout = 10;
        return started;
    }
    std::unique_ptr<CIMAPJob> Job()
    {
        auto job = std::make_unique<CIMAPJob>(&manager, "acct", "odd", time(nullptr));
        // The last argument is 0 for the plain script server; the XML test passes 1 there and gets
        // ssl="1".
        job->endpoint.Set("127.0.0.1", port, 0);
        job->credentials.Set(4, "user", "pass", 0, nullptr);
        return job;
    }
    // Polls the client until until() holds or the time is up, on one socket
    // set as the service's main loop does.
    bool Run(const std::function<bool()>& until, int timeoutMs = 15000)
    {
        // A steady clock keeps the limit right when the system time is changed during a test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is tested before each pass, so one that already holds returns true without
        // polling.
        while (!until()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The set is emptied and filled again in each pass, because the client's sockets
            // change as sessions open and close. Poll() then looks at the result of the wait, so
            // the order of these four calls matters. The short wait keeps until() being asked
            // often.
            passes.Clear();
            client.PrepareSelect(&passes);
            passes.Wait(5);
            client.Poll(&passes);
        }
        return true;
    }
    std::string Received() { return folder.Read("server.log"); }

    // Members are destroyed in reverse order: the client goes before the manager it points to, and
    // the server process before the folder with its script and log.
    TempFolder folder;
    ServerProcess process;
    int port = 0;
    OddManager manager;
    CSocketSet passes;
    CIMAPClient client;
};

// An open piece of JSON: the tests put "{" before it and their own entries with the closing brace
// after it, hence the comma at the end. In a raw string \r\n stays as written and is turned into
// line-end bytes when the JSON is read. The delimiter J is needed in texts that contain a
// parenthesis followed by a quote, as the key of a fetch does.
constexpr const char kScriptedGreeting[] = R"J("greeting": ["* OK [CAPABILITY IMAP4rev1 IDLE] scripted\r\n"],
 "LOGIN": ["{tag} OK logged in\r\n"],
 "CAPABILITY": ["* CAPABILITY IMAP4rev1 IDLE\r\n", "{tag} OK\r\n"],
 "LOGOUT": ["* BYE\r\n", "{tag} OK\r\n"],)J";

TEST_F(ImapOddServerTest, AnUntaggedOKBeforeTheTaggedAnswerDoesNotCompleteTheCommand)
{
    ASSERT_TRUE(Start(std::string("{") + kScriptedGreeting + R"J(
 "SELECT": ["* OK [UIDVALIDITY 9] valid\r\n", "PAUSE 0.3", "* 5 EXISTS\r\n", "PAUSE 0.3",
            "{tag} OK [READ-WRITE] selected\r\n"],
 "NOOP": ["{tag} OK\r\n"]})J"));
    auto job = Job();
    job->AddSelectOp("INBOX", 0, 1, 1, 0, 0);
    // The NOOP shows when the client regards the SELECT as complete: it must not be sent until the
    // tagged OK has come, after both pauses.
    job->AddOp(std::make_unique<CEmlOp>(kIMAPNoop, 1, 1, 0, 0));
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(Run([&] { return !client.jobs.HasWork(); }));
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    // The EXISTS that came after the untagged OK belongs to the SELECT.
    EXPECT_EQ(manager.exists, (std::vector<int64_t>{5}));
    const std::string log = Received();
    // This check has to come with the next one: if NOOP were missing, find() would give npos,
    // which is larger than any position, and the order would seem right.
    EXPECT_NE(log.find(" NOOP\n"), std::string::npos) << log;
    EXPECT_LT(log.find(" SELECT \"INBOX\"\n"), log.find(" NOOP\n"));
}

TEST_F(ImapOddServerTest, AMessageLiteralArrivingInPiecesIsStoredWhole)
{
    // The cuts fall at awkward places: inside the literal's size, so that "{4" and "4}" come
    // apart, in the middle of the body, and before the closing parenthesis.
    ASSERT_TRUE(Start(std::string("{") + kScriptedGreeting + R"J(
 "SELECT": ["* 1 EXISTS\r\n", "{tag} OK selected\r\n"],
 "UID FETCH 1:* FLAGS": ["* 1 FETCH (UID 7 FLAGS (\\Seen))\r\n", "{tag} OK\r\n"],
 "UID FETCH 7 (FLAGS INTERNALDATE BODY[])": ["* 1 FETCH (UID 7 FLAGS (\\Seen) INTERNALDATE \"16-Dec-2026 01:08:05 +0000\" BODY[] {4",
     "PAUSE 0.2", "4}\r\nSubject: pieces\r\n\r\nfirst part, ", "PAUSE 0.2", "second part\r\n", "PAUSE 0.2",
     ")\r\n{tag} OK fetched\r\n"]})J"));
    // Guards the script itself: 15 + 4 bytes of header and blank line, 12 of the first part and 13
    // of the second make the 44 that the literal announces.
    ASSERT_EQ(std::string("Subject: pieces\r\n\r\nfirst part, second part\r\n").size(), 44u);
    TempFolder store;
    CEmailStore recv;
    ASSERT_EQ(recv.Open("Recv Store", store.Path().c_str(), false, -1), 0);
    manager.recvStore = &recv;
    auto job = Job();
    // These arguments produce the fetch "(FLAGS INTERNALDATE BODY[])", which with UID 7 is the key
    // the script answers to. Other arguments would ask for other items and miss it.
    job->AddDownloadOps("INBOX", nullptr, 0, true, true);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(Run([&] { return !client.jobs.HasWork(); }));
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    ASSERT_EQ(manager.bodies.size(), 1u);
    EXPECT_NE(manager.bodies[0].find("Subject: pieces\r\n\r\nfirst part, second part\r\n"), std::string::npos)
        << manager.bodies[0];
}

TEST_F(ImapOddServerTest, IdleStartsOnAnyContinuation)
{
    ASSERT_TRUE(Start(std::string("{") + kScriptedGreeting + R"J(
 "SELECT": ["{tag} OK selected\r\n"],
 "IDLE": ["+ waiting for you\r\n"],
 "DONE": ["{tag} OK idle done\r\n"]})J"));
    auto job = Job();
    job->AddIdleOps("INBOX", 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    // The wait is for the report, not for the end of the work: nothing ends the IDLE here, and so
    // the connection is closed by hand.
    ASSERT_TRUE(Run([&] { return manager.idleStarted == 1; }));
    client.CloseConnections(nullptr);
}

TEST_F(ImapOddServerTest, AServerWithoutIdleIsNotWaitedFor)
{
    // The scenario is written out in full because the shared greeting announces IDLE.
    ASSERT_TRUE(Start(R"J({"greeting": ["* OK [CAPABILITY IMAP4rev1] no idle\r\n"],
 "LOGIN": ["{tag} OK\r\n"], "CAPABILITY": ["* CAPABILITY IMAP4rev1\r\n", "{tag} OK\r\n"],
 "SELECT": ["{tag} OK\r\n"], "NOOP": ["{tag} OK\r\n"], "LOGOUT": ["{tag} OK\r\n"]})J"));
    auto job = Job();
    job->AddIdleOps(nullptr, 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(Run([&] { return !client.jobs.HasWork(); }));
    EXPECT_TRUE(manager.errors.empty()) << manager.errors.front();
    EXPECT_EQ(manager.idleStarted, 0);
    const std::string log = Received();
    // Neither the command nor anything else the client sent may contain the word.
    EXPECT_EQ(log.find("IDLE"), std::string::npos) << log;
    EXPECT_NE(log.find(" NOOP\n"), std::string::npos) << log;
}

struct AppendCase {
    const char* caps;
    // Size of the whole message in bytes, with its header and the last line end.
    size_t size;
    // Goes into a JSON string unchanged, so a line end inside it has to be written as an escape
    // for JSON.
    const char* answer;
    const char* form;   // how the literal went: "plus" with the command, "sync" after the continuation
    bool failed;
};

class ImapAppendLiteralTest : public ImapOddServerTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(ImapAppendLiteralTest, TheLiteralGoesAsTheServersCapabilitiesAllow)
{
    const AppendCase& c = GetParam();
    ASSERT_TRUE(Start(std::string(R"J({"greeting": ["* OK [CAPABILITY )J") + c.caps + R"J(] scripted\r\n"],
 "LOGIN": ["{tag} OK\r\n"], "LOGOUT": ["{tag} OK\r\n"],
 "APPEND": [")J" + c.answer + R"J(\r\n"]})J"));
    std::string message = "Subject: literal\r\n\r\n";
    // Filled up to two bytes less than the size, then closed with a line end: for 300 that is 20
    // bytes of header, 278 times x and 2 more. A size under 22 would cut into the header.
    message.resize(c.size - 2, 'x');
    message += "\r\n";
    auto stream = std::make_unique<CMemStream>();
    stream->Write(static_cast<int32_t>(message.size()), message.data());
    auto job = Job();
    job->AddAppendOp("INBOX", nullptr, nullptr, static_cast<int64_t>(message.size()), std::move(stream), 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    ASSERT_TRUE(Run([&] { return !client.jobs.HasWork(); }));
    const std::string log = Received();
    EXPECT_NE(log.find("LITERAL " + std::to_string(c.size) + " " + c.form + "\n"), std::string::npos) << log;
    // The command itself must agree with the way the literal went: "{300+}" when it is sent along,
    // "{300}" when the client waits for the continuation.
    EXPECT_NE(log.find(std::string(" {") + std::to_string(c.size) + (std::string(c.form) == "plus" ? "+}" : "}")),
              std::string::npos)
        << log;
    // ASSERT, because the next check reads the first error.
    ASSERT_EQ(manager.errors.size(), c.failed ? 1u : 0u);
    if (c.failed)
        EXPECT_EQ(manager.errors[0].substr(0, 4), "-12 ") << manager.errors[0];
    // The session goes on after the answer (LOGOUT is not waited for).
    EXPECT_TRUE(Run([&] { return Received().find(" LOGOUT\n") != std::string::npos; }, 5000)) << Received();
}

// LITERAL- allows literals sent along only up to 4096 bytes, so 4096 and 4097 sit on both sides of
// the limit. The NO case must fail the operation but not the session. In the last case a
// continuation nobody waits for comes before the tagged OK and has to be passed over.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, ImapAppendLiteralTest,
    ::testing::Values(AppendCase{"IMAP4rev1 LITERAL+", 300, "{tag} OK [APPENDUID 3 9] done", "plus", false},
                      AppendCase{"IMAP4rev1", 300, "{tag} OK done", "sync", false},
                      AppendCase{"IMAP4rev1 LITERAL-", 4096, "{tag} OK done", "plus", false},
                      AppendCase{"IMAP4rev1 LITERAL-", 4097, "{tag} OK done", "sync", false},
                      AppendCase{"IMAP4rev1 LITERAL+", 300, "{tag} NO [TRYCREATE] no such folder", "plus", true},
                      AppendCase{"IMAP4rev1 LITERAL+", 300, "+ needless continuation\\r\\n{tag} OK done", "plus",
                                 false}));

TEST_F(ImapOddServerTest, AGreetingThatNeverComesTimesOut)
{
    // The server does connect and send a line, but "hello there" is no IMAP greeting, so the
    // client goes on waiting for one.
    ASSERT_TRUE(Start(R"J({"greeting": ["hello there\r\n"]})J"));
    client.timeout = 3;
    auto job = Job();
    job->AddSelectOp("INBOX", 0, 1, 1, 0, 0);
    client.AddJob(std::move(job));
    ASSERT_TRUE(Run([&] { return !client.jobs.HasWork(); }));
    EXPECT_EQ(manager.errors, (std::vector<std::string>{"-4 Timeout"}));
    // Nothing may be sent before the greeting, least of all the login.
    EXPECT_EQ(Received().find("LOGIN"), std::string::npos);
}

}  // namespace
