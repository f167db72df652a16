// POP3 sessions against Dovecot's pop3d on loopback: USER/PASS and APOP,
// STLS with the certificate checked, UIDL compared with the account's UID
// cache, RETR with dot-stuffed lines, and the account's action (keep,
// delete, expire by age), the duration limit, an account removed during
// its session, and -ERR to DELE.
#include "net/tls_settings.h"
#include "retrieval/retrieval_result.h"
#include "tests/retrieval/pop3_test_manager.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kAlice = "alice";
const std::string kPassword = "s3cret-Pw";

std::string Message(int n, const std::string& body)
{
    return "From: sender@example.test\r\nTo: alice@example.test\r\nSubject: message " + std::to_string(n) +
           "\r\n\r\n" + body;
}

// Sessions trust the test certificate while it lives (TLS settings are the
// process's).
class TrustedCertificate {
public:
    explicit TrustedCertificate(const std::string& file) : saved(GetTLSSettings())
    {
        TLSSettings trusting = saved;
        trusting.caFile = file;
        SetTLSSettings(trusting);
    }
    ~TrustedCertificate() { SetTLSSettings(saved); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    TLSSettings saved;
};

struct DovecotFixture {
    TempFolder folder;
    DovecotServer dovecot;
    POP3TestManager manager;
    CPOP3Client client;
    std::string skip;

    explicit DovecotFixture(DovecotServer::Options options = {})
    {
        std::string error;
        if (!dovecot.Start(folder.Path(), {{kAlice, kPassword}}, options, error))
            skip = error;
        else if (options.tls)
            Trust();
        manager.client = &client;
        client.manager = &manager;
        manager.cache.SetFileName(CEmlUIDCache::FileNameFor(folder.Path(), kAlice, "127.0.0.1"));
        manager.cache.SetOptions(false, true, 0);
    }

    std::unique_ptr<TrustedCertificate> trust;

    void Trust() { trust = std::make_unique<TrustedCertificate>(dovecot.CertificateFile()); }

    CPOP3Job* Add(int32_t action, int loginType = 0, const char* id = "job")
    {
        auto job = MakePOP3Job(&manager, id, dovecot.pop3Port, kAlice, kPassword, action, loginType);
        CPOP3Job* kept = job.get();
        client.AddJob(std::move(job));
        return kept;
    }
};

std::vector<std::string> UIDsOf(const std::vector<POP3TestManager::Fetched>& fetched)
{
    std::vector<std::string> uids;
    for (const auto& one : fetched)
        uids.push_back(one.uid);
    return uids;
}

TEST(POP3Dovecot, KeepFetchesNewMessagesOnceWithDotLinesUndone)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    const std::vector<std::string> bodies = {
        "plain body\r\n",
        "..x starts with a dot\r\n..\r\n.\r\nafter lines of dots\r\n",  // as stored: stuffed on the wire
        std::string(20000, 'y') + "\r\n" + "last line without end",
    };
    for (size_t i = 0; i < bodies.size(); ++i)
        f.dovecot.AddMessage(kAlice, Message(static_cast<int>(i), bodies[i]));

    f.Add(kPOP3Keep);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 3u) << f.dovecot.Log();
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string expected = Message(static_cast<int>(i), bodies[i]);
        if (expected.size() < 2 || expected.compare(expected.size() - 2, 2, "\r\n") != 0)
            expected += "\r\n";  // the server ends the last line
        EXPECT_EQ(f.manager.fetched[i].content, expected) << i;
    }
    EXPECT_EQ(f.manager.jobErrors, 0);
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 3u);
    EXPECT_NE(f.dovecot.Log().find("method=PLAIN"), std::string::npos) << "USER/PASS logs in as PLAIN";
    EXPECT_TRUE(WaitUntil([&] { return f.dovecot.Log().find("Logged out") != std::string::npos; }, 30000))
        << f.dovecot.Log();

    // The UIDs were saved: the next check fetches only the new message.
    f.dovecot.AddMessage(kAlice, Message(9, "new one\r\n"));
    f.Add(kPOP3Keep, 0, "second");
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 4u);
    EXPECT_EQ(f.manager.fetched[3].content, Message(9, "new one\r\n"));
    const std::vector<std::string> uids = UIDsOf(f.manager.fetched);
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 4u);
}

TEST(POP3Dovecot, APOPLogsInWithTheGreetingsTimestamp)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    f.dovecot.AddMessage(kAlice, Message(1, "by apop\r\n"));
    f.Add(kPOP3Keep, kPOP3LoginAPOP);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 1u) << f.dovecot.Log();
    EXPECT_NE(f.dovecot.Log().find("method=APOP"), std::string::npos) << f.dovecot.Log();

    // A wrong password fails the check as a login refusal, told once.
    auto wrong = MakePOP3Job(&f.manager, "wrong", f.dovecot.pop3Port, kAlice, "not-it", kPOP3Keep, kPOP3LoginAPOP);
    f.client.AddJob(std::move(wrong));
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3LoginRefused});
}

TEST(POP3Dovecot, STLSIsUsedWhenOfferedAndTheCertificateChecked)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    f.dovecot.AddMessage(kAlice, Message(1, "over tls\r\n"));

    // Checked against a certificate nobody trusts: the login never happens.
    f.trust.reset();
    f.Add(kPOP3Keep);
    ASSERT_TRUE(RunPOP3Client(f.client));
    EXPECT_TRUE(f.manager.fetched.empty());
    EXPECT_EQ(f.manager.jobErrors, 1);
    EXPECT_EQ(f.dovecot.Log().find("Login: user=<alice>"), std::string::npos) << f.dovecot.Log();

    // Trusted: the session runs under TLS.
    f.Trust();
    f.Add(kPOP3Keep, 0, "trusted");
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 1u) << f.dovecot.Log();
    EXPECT_NE(f.dovecot.Log().find("TLS"), std::string::npos) << f.dovecot.Log();

    // Checking turned off by the account: TLS all the same.
    f.trust.reset();
    f.dovecot.AddMessage(kAlice, Message(2, "unchecked\r\n"));
    CPOP3Job* unchecked = f.Add(kPOP3Keep, 0, "unchecked");
    unchecked->endpoint.SetVerifyPeer(0);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 2u) << f.dovecot.Log();
}

TEST(POP3Dovecot, WithoutTLSOnLoopbackUSERAndPASSGoInClearAndTheTraceHidesThePassword)
{
    DovecotServer::Options plain;
    plain.tls = false;
    DovecotFixture f(plain);
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    f.dovecot.AddMessage(kAlice, Message(1, "clear\r\n"));
    CPOP3Job* job = f.Add(kPOP3Keep);
    job->trace = 1;
    // Traces go to logs/ below the working folder (made at start-up).
    std::filesystem::create_directories(f.folder.Path("logs"));
    {
        WorkingFolderScope inFolder(f.folder.Path());
        ASSERT_TRUE(RunPOP3Client(f.client));
    }
    ASSERT_EQ(f.manager.fetched.size(), 1u) << f.dovecot.Log();
    EXPECT_EQ(f.manager.jobErrors, 0);

    std::string traced;
    for (const auto& entry : std::filesystem::directory_iterator(f.folder.Path("logs")))
        traced += TempFolder::ReadPath(entry.path().string());
    EXPECT_NE(traced.find("USER alice"), std::string::npos) << traced;
    EXPECT_NE(traced.find("PASS <hidden>"), std::string::npos) << traced;
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
}

TEST(POP3Dovecot, DeleteRemovesFetchedMessagesButNotOnesThatFailedToStore)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    for (int i = 0; i < 3; ++i)
        f.dovecot.AddMessage(kAlice, Message(i, "to delete\r\n"));
    // The second message cannot be stored: it stays on the server and in
    // no cache, so the next check fetches it again.
    f.manager.onMessage = [&] { f.manager.messageAnswer = f.manager.fetched.size() == 2 ? -1 : 0; };
    f.Add(kPOP3Delete);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 3u) << f.dovecot.Log();
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 1u) << f.dovecot.Log();
    EXPECT_LE(f.manager.cache.Find(f.manager.fetched[1].uid), 0);

    f.manager.onMessage = nullptr;
    f.manager.messageAnswer = 0;
    f.Add(kPOP3Delete, 0, "again");
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 4u);
    EXPECT_EQ(f.manager.fetched[3].uid, f.manager.fetched[1].uid);
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 0u);
}

TEST(POP3Dovecot, ExpireDeletesOnlyMessagesPastTheAgeAndKeepsAFailedOneKnown)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    for (int i = 0; i < 3; ++i)
        f.dovecot.AddMessage(kAlice, Message(i, "aging\r\n"));
    f.manager.cache.SetOptions(false, true, 24 * 3600);
    f.Add(kPOP3ExpireByAge);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 3u) << f.dovecot.Log();
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 3u);  // young: kept

    // Two of them recorded two days ago, and a ghost entry the server does
    // not have, whose DELE it refuses: the session goes on, and the ghost
    // stays known.
    const uint32_t old = static_cast<uint32_t>(time(nullptr) / 3600 - 48);
    const std::string uidFile = f.manager.cache.UIDPath();
    std::string text = CEmlUIDCache::kHeader;
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t hour = i < 2 ? old : static_cast<uint32_t>(time(nullptr) / 3600);
        text += f.manager.fetched[i].uid + ":" + std::to_string((2u << 24) | hour) + ";";
    }
    text += "ghost:" + std::to_string((2u << 24) | old) + ";";
    f.folder.Write(uidFile.substr(f.folder.Path().size()), text);
    f.manager.cache.ResetTable();
    f.manager.afterCompare = [](CEmlUIDList*, CEmlUIDList* expiry) {
        if (expiry)
            expiry->Add("", "99", "ghost");
    };
    f.Add(kPOP3ExpireByAge, 0, "expire");
    ASSERT_TRUE(RunPOP3Client(f.client));
    EXPECT_EQ(f.manager.fetched.size(), 3u);
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 1u) << f.dovecot.Log();
    const std::string saved = TempFolder::ReadPath(uidFile);
    EXPECT_EQ(saved.find(f.manager.fetched[0].uid), std::string::npos) << saved;
    EXPECT_EQ(saved.find(f.manager.fetched[1].uid), std::string::npos) << saved;
    EXPECT_NE(saved.find(f.manager.fetched[2].uid), std::string::npos) << saved;
    EXPECT_NE(saved.find("ghost:"), std::string::npos) << saved;
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3CommandRefused});
}

TEST(POP3Dovecot, TheDurationLimitStopsAfterTheCurrentMessageOnlyWhileOthersWait)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    for (int i = 0; i < 3; ++i)
        f.dovecot.AddMessage(kAlice, Message(i, "long check\r\n"));
    f.manager.durationWhileWaiting = 10;
    f.client.SetConnectionCount(1);  // so that a second job waits
    // The check started long ago: its limit has passed by its first message.
    CPOP3Job* first = nullptr;
    f.manager.afterCompare = [&](CEmlUIDList*, CEmlUIDList*) {
        if (first)
            first->startTime -= 60;
        first = nullptr;
    };
    // Alone: nothing waits, so it fetches everything.
    first = f.Add(kPOP3Keep, 0, "alone");
    ASSERT_TRUE(RunPOP3Client(f.client));
    EXPECT_EQ(f.manager.fetched.size(), 3u);

    for (int i = 0; i < 3; ++i)
        f.dovecot.AddMessage(kAlice, Message(10 + i, "while others wait\r\n"));
    first = f.Add(kPOP3Keep, 0, "busy");
    f.Add(kPOP3Keep, 0, "waiting");
    ASSERT_TRUE(RunPOP3Client(f.client));
    // The busy check took one message; the waiting one took the rest.
    EXPECT_EQ(f.manager.fetched.size(), 6u);
    // The client is done once QUIT is sent; dovecot may log the last
    // session's end a moment later.
    WaitUntil([&] { return f.dovecot.Log().find("retr=2/") != std::string::npos; }, 30000);
    const std::string log = f.dovecot.Log();
    EXPECT_NE(log.find("retr=3/"), std::string::npos) << log;
    EXPECT_NE(log.find("retr=1/"), std::string::npos) << log;
    EXPECT_NE(log.find("retr=2/"), std::string::npos) << log;
    EXPECT_EQ(f.manager.jobErrors, 0);
}

TEST(POP3Dovecot, AnAccountRemovedDuringItsSessionSendsQUIT)
{
    DovecotFixture f;
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    for (int i = 0; i < 3; ++i)
        f.dovecot.AddMessage(kAlice, Message(i, "removed\r\n"));
    f.manager.inactiveAfterMessages = 1;
    f.Add(kPOP3Delete);
    ASSERT_TRUE(RunPOP3Client(f.client));
    EXPECT_EQ(f.manager.fetched.size(), 1u);
    // QUIT said: the session ended as logged out, and nothing was deleted
    // because the DELE was never sent. Dovecot logs the end of a session
    // once the client has gone, which may be after the client returned.
    EXPECT_TRUE(WaitUntil([&] { return f.dovecot.Log().find("Logged out") != std::string::npos; }, 30000))
        << f.dovecot.Log();
    EXPECT_EQ(f.dovecot.CountMessages(kAlice), 3u);
}

}  // namespace

namespace {

TEST(POP3Dovecot, AClientWithoutAManagerRunsTheJobsGivenToItOneAfterTheOther)
{
    TempFolder folder;
    DovecotServer dovecot;
    std::string error;
    DovecotServer::Options plain;
    plain.tls = false;
    if (!dovecot.Start(folder.Path(), {{kAlice, kPassword}}, plain, error))
        GTEST_SKIP() << error;
    for (int i = 0; i < 2; ++i)
        dovecot.AddMessage(kAlice, Message(i, "unmanaged\r\n"));
    CPOP3Client client;
    client.SetConnectionCount(1);
    for (const char* id : {"first", "second"})
        client.AddJob(MakePOP3Job(nullptr, id, dovecot.pop3Port, kAlice, kPassword, kPOP3Keep));
    ASSERT_TRUE(RunPOP3Client(client));
    // Both sessions fetched everything (nothing remembers UIDs without a
    // manager), one after the other on the one connection. Dovecot logs a
    // session's end a moment after the client has left.
    std::string log;
    size_t sessions = 0;
    WaitUntil([&] {
        log = dovecot.Log();
        sessions = 0;
        for (size_t at = log.find("retr=2/"); at != std::string::npos; at = log.find("retr=2/", at + 1))
            ++sessions;
        return sessions >= 2;
    });
    EXPECT_EQ(sessions, 2u) << log;
    EXPECT_EQ(dovecot.CountMessages(kAlice), 2u);
}

}  // namespace
