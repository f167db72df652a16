// The pattern matcher's worker thread, one step at a time: the custom
// non-spam agent retrained from the Retrain store past 500 messages and
// frozen at its cap, and the agent files fetched from nginx over TLS on
// loopback (a scrambled file replaces the old one, other bodies and files
// that do not read are refused, an unchanged file is left).
#include "spam/learning/pattern_match_retrain_thread.h"

#include "core/service/component.h"
#include "net/tls_settings.h"
#include "platform/critical_section.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/settings/spam_blocker_settings.h"
#include "storage/email_store.h"
#include "message/word_table.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utime.h>

namespace {

// Drives the pattern matcher's worker by calling Step() directly, so each retraining or update
// check happens at a known point. The fixture owns the matcher, store, log and component and lends
// them to the thread through links, while the thread's time comes from the variable below.
// Settings reach the thread through Configure. The agent files and the store lie under a temporary
// working folder, which has to be entered before either is used. Results are read back from the
// log, the files and the store.
time_t retrainNow = 2000000000;

// Stands in for the system clock: a test adds to retrainNow to let an interval pass without
// waiting.
time_t RetrainClock()
{
    return retrainNow;
}

// A component that only keeps its update flag.
class CUpdatedComponent : public CServiceAppComponent {
public:
    CUpdatedComponent() : CServiceAppComponent("Test", "test") {}
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
};

// Increment adds to a word's count, so a word listed twice would get the sum of both.
std::unique_ptr<CWordTable> RetrainWords(const std::vector<std::pair<const char*, int32_t>>& words)
{
    auto table = std::make_unique<CWordTable>(101);
    for (const auto& [word, count] : words)
        table->Increment(word, count);
    return table;
}

// Writes an agent file of documents and one counted word.
void WriteCountedAgent(const std::string& path, int32_t documents, const char* word)
{
    CSpamAgent agent(path.c_str(), "a", "NonSpam", "folder");
    agent.documents = documents;
    // A count of 9 outlasts the writing, since non-spam agent files drop words counted fewer than
    // five times.
    agent.wordCounts = RetrainWords({{word, 9}});
    ASSERT_EQ(agent.WriteAgent(true), 1) << path;
}

// The status nginx logged for the request of path; 0 when none was logged.
int LoggedStatus(const std::string& access, const std::string& path)
{
    // The " HTTP/" after the path makes the whole path match and not just its beginning. The first
    // such request in the log is the one used.
    const size_t request = access.find("GET " + path + " HTTP/");
    const size_t quote = request == std::string::npos ? request : access.find("\" ", request);
    // Steps over the closing quote and the space to the number: from 'GET /x HTTP/1.1" 304 0' atoi
    // reads 304 and stops at the next space.
    return quote == std::string::npos ? 0 : std::atoi(access.c_str() + quote + 2);
}

// Sets both the access and the modification time. It returns void because ASSERT_EQ needs that,
// and a failure there leaves this helper but not the calling test.
void SetFileTime(const std::string& path, time_t time)
{
    const struct utimbuf times = {time, time};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// The matcher and the links hold pointers to lock and log, which are declared before the matcher
// and so outlive it.
class RetrainThreadTest : public ::testing::Test {
protected:
    TempFolder work;
    std::optional<WorkingFolderScope> inFolder;
    CCriticalSection lock;
    LinesLog log{"spamblocker", 5};
    CUpdatedComponent component;
    std::optional<CSpamPatternMatcher> matcher;
    std::optional<CEmailStore> store;
    bool built = true;

    void SetUp() override
    {
        // The clock is shared by all tests in the process, so each one sets it back before it
        // starts.
        retrainNow = 2000000000;
        // Must come first: the folder created next and the agent paths are relative to the working
        // folder.
        inFolder.emplace(work.Path());
        std::filesystem::create_directories("patternmatch");
        matcher.emplace(nullptr, &lock, nullptr, &log);
    }
    void TearDown() override
    {
        // The store was opened on the relative folder "retrain", so it is closed while that path
        // still leads to the right place.
        store.reset();
        inFolder.reset();
    }

    // The thread returned points into this fixture. The tests keep it in a local variable, so it
    // is gone before TearDown.
    std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> Thread(const CSpamBlockerSettings& settings)
    {
        PatternMatchThreadLinks links;
        links.lock = &lock;
        // Asked anew at each call, so a test can change built, or fill the store, after the thread
        // was made. A null answer means there is no matcher or store yet.
        links.builtMatcher = [this]() -> CSpamPatternMatcher* { return built ? &*matcher : nullptr; };
        links.retrainStore = [this]() -> CEmailStore* { return store ? &*store : nullptr; };
        links.component = &component;
        links.log = &log;
        auto thread = std::make_unique<CEmailPatternMatchRetrainUpdateThread>(links, RetrainClock);
        thread->retrainPauseMs = 0;
        thread->Configure(settings);
        return thread;
    }
    // The Retrain store with count clean messages.
    void FillStore(int count)
    {
        for (int i = 0; i < count; ++i)
            work.Write("retrain/m" + std::to_string(i) + ".twml",
                       MessageFileBytes("Date: Thu, 17 Dec 2026 10:00:00 +0000\r\nFrom: a@example.org\r\nSubject: minutes " +
                                        std::to_string(i) +
                                        "\r\n\r\nagenda budget\r\n"));
        // Replaces an earlier store, so the new one reads the folder with the files just written.
        store.emplace();
        store->Open("Retrain", "retrain", false, -1);
    }
};

TEST_F(RetrainThreadTest, TheCustomAgentIsRetrainedPastFiveHundredMessages)
{
    CSpamBlockerSettings settings;
    settings.Patterns().autoRetrainNonJunk = true;
    // Exactly 500 messages are still too few; late.twml below makes the 501 that start a
    // retraining.
    FillStore(500);
    auto thread = Thread(settings);
    thread->Step();
    EXPECT_FALSE(std::filesystem::exists(kCustomNonSpamFile));
    EXPECT_FALSE(log.Has("Retraining nonspam pattern matcher on new outbound email..."));

    work.Write("retrain/late.twml", MessageFileBytes("Date: Thu, 17 Dec 2026 10:00:00 +0000\r\nFrom: b@example.org\r\n"
                                                        "Subject: late\r\n\r\nagenda\r\n"));
    // The file was written behind the store's back, so its file list has to be dropped and read
    // again for the message to count.
    store->Files().Invalidate();
    store->Rescan();
    // Not before the matcher is built.
    built = false;
    thread->Step();
    EXPECT_FALSE(std::filesystem::exists(kCustomNonSpamFile));
    built = true;
    thread->Step();
    EXPECT_TRUE(log.Has("Retraining nonspam pattern matcher on new outbound email..."));
    EXPECT_TRUE(log.Has("Retraining Complete."));
    CSpamAgent custom(kCustomNonSpamFile);
    ASSERT_EQ(custom.ReadAgent(true, false), 1);
    // The 500 messages of FillStore and the late one.
    EXPECT_EQ(custom.documents, 501);
    EXPECT_GE(custom.FindWordCount("agenda"), 500);
    EXPECT_FALSE(std::filesystem::exists("retrain/late.twml"));  // taken
    EXPECT_LE(store->Files().GetCount(), 2);  // the folder read again: the word-count caches are left
    // 501 documents are far below the cap of 50000, so collecting goes on.
    EXPECT_TRUE(thread->Retraining());
}

TEST_F(RetrainThreadTest, AnAgentAtItsCapStopsTheRetrainingAndEmptiesTheStore)
{
    // The agent holds exactly the cap, so it has no room for a single further message.
    WriteCountedAgent(kCustomNonSpamFile, 50000, "kept");
    const std::string before = work.Read(kCustomNonSpamFile);
    struct Case {
        bool junk, nonJunk;
        bool retrains;
    } const cases[] = {
        {false, false, false},  // neither switch: nothing
        {true, false, true},    // the junk switch while collecting: the cap ends it
        {true, false, false},   // collecting ended for good
    };
    CSpamBlockerSettings settings;
    auto thread = Thread(settings);
    // The cases share one thread and their order matters: the third has the same switches as the
    // second, but by then the thread has ended its collecting.
    for (const Case& c : cases) {
        settings.Patterns().autoRetrainJunk = c.junk;
        settings.Patterns().autoRetrainNonJunk = c.nonJunk;
        thread->Configure(settings);
        // The first case leaves its 501 messages for the second. The second empties the store, so
        // the third needs it filled again.
        if (!store || store->Files().GetCount() == 0)
            FillStore(501);
        thread->Step();
        // For a case marked as retraining, the sign is the emptied store; the agent file stays the
        // same byte for byte in all three.
        EXPECT_EQ(store->Files().GetCount() == 0, c.retrains) << c.junk << c.nonJunk;
        EXPECT_EQ(work.Read(kCustomNonSpamFile), before);
    }
    EXPECT_FALSE(thread->Retraining());
}

// Each retraining says at the default log level that it ran, what it
// learnt from where, and the agent file it wrote; at the cap, that it ends.
TEST_F(RetrainThreadTest, RetrainingLogsWhatItLearntAndWrote)
{
    // The fixture logs at level 5; lowered here, so that lines written only at a more detailed
    // level would be missing.
    log.SetLevel(kLogGeneral);
    CSpamBlockerSettings settings;
    // The junk switch alone also trains the custom non-spam agent.
    settings.Patterns().autoRetrainJunk = true;
    FillStore(501);
    const std::string folder = store->Files().Folder();
    auto thread = Thread(settings);
    thread->Step();
    for (const std::string& line : {
             std::string("Retraining nonspam pattern matcher on new outbound email..."),
             "Pattern matcher nonspamcustom learnt 501 messages from " + folder,
             std::string("Agent file ") + kCustomNonSpamFile + " written: 501 documents",
             std::string("Retraining Complete."),
         })
        EXPECT_TRUE(log.Has(line)) << line;

    // Puts an agent at the cap in place of the one just written. The same thread has to notice it
    // on its next step, without being configured again.
    WriteCountedAgent(kCustomNonSpamFile, 50000, "kept");
    FillStore(501);
    thread->Step();
    EXPECT_TRUE(log.Has("Pattern matcher nonspamcustom holds 50000 messages, as many as it learns: retraining ends "
                        "and the Retrain store is emptied"));
}

// nginx on loopback over TLS with the test certificate trusted.
class UpdateServer {
public:
    TempFolder folder;
    // Declared after folder, so the server is destroyed before the folder that holds its
    // configuration, certificate and logs.
    ServerProcess nginx;
    int port = FreeLoopbackPort();
    std::string error;
    bool ready = false;

    // Writes the certificate and configuration before starting nginx, which reads both at its
    // start. When the certificate cannot be made, error stays empty.
    bool Start()
    {
        if (MakeTestCertificate(folder, "updates").exitCode != 0)
            return false;
        std::filesystem::create_directories(folder.Path("temp"));
        // Without daemon and master process, nginx stays the one process that was started.
        // "if_modified_since before" makes it answer 304 for a file older than the time asked
        // with; by default only an equal time would do.
        const std::string config = folder.Write(
            "nginx.conf", "daemon off;\nmaster_process off;\npid " + folder.Path("nginx.pid") + ";\nerror_log " +
                              folder.Path("error.log") + " warn;\nevents { worker_connections 16; }\nhttp {\n" +
                              " access_log " + folder.Path("access.log") + ";\n client_body_temp_path " +
                              folder.Path("temp") + ";\n server {\n  listen 127.0.0.1:" + std::to_string(port) +
                              " ssl;\n  ssl_certificate " + folder.Path("certs/updates.pem") +
                              ";\n  ssl_certificate_key " + folder.Path("certs/updates.key") +
                              ";\n  if_modified_since before;\n  root " + folder.Path("www") + ";\n }\n}\n");
        ready = nginx.Start({"/usr/sbin/nginx", "-e", folder.Path("error.log"), "-c", config}, port, 10000, error);
        return ready;
    }
};

TEST_F(RetrainThreadTest, AgentFilesAreUpdatedFromTheServerOverTLS)
{
    if (!ProgramAvailable("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    UpdateServer server;
    ASSERT_TRUE(server.Start()) << server.error;
    const TLSSettings saved = GetTLSSettings();
    TLSSettings trusting = saved;
    // The server's own certificate serves as the trusted CA file, so the TLS check can succeed on
    // loopback.
    trusting.caFile = server.folder.Path("certs/updates.pem");
    SetTLSSettings(trusting);

    // The local agents, two days old, and the matcher built from them.
    const time_t old = std::time(nullptr) - 2 * 86400;
    for (const char* file : {"spam.twml", "spam.adult.twml"}) {
        CSpamAgent agent((std::string("patternmatch/") + file).c_str(), "s", "Spam", "folder");
        agent.documents = 100;
        agent.weights = RetrainWords({{"local", 900}});
        ASSERT_EQ(agent.WriteAgent(true), 1);
    }
    WriteCountedAgent(kNonSpamFile, 100, "local");
    WriteCountedAgent(kCustomNonSpamFile, 100, "local");
    ASSERT_TRUE(matcher->Configure(CSpamBlockerSettings()));
    ASSERT_EQ(matcher->AgentFiles(), (std::vector<std::string>{"patternmatch/spam.twml", "patternmatch/spam.adult.twml",
                                                               "patternmatch/nonspam.twml",
                                                               "patternmatch/nonspamcustom.twml"}));
    std::map<std::string, std::string> before;
    for (const std::string& file : matcher->AgentFiles()) {
        // Done after Configure, so that a file written while building cannot get a new time
        // afterwards.
        SetFileTime(file, old);
        before[file] = work.Read(file);
    }

    // The server's files: a new agent, a plain agent text, a scrambled file
    // that does not read, and a file older than the local one.
    const std::string www = server.folder.Path("www/antispamupdates/patternmatch/");
    std::filesystem::create_directories(www);
    WriteCountedAgent(www + "spam.twml", 777, "fresh");
    server.folder.Write("www/antispamupdates/patternmatch/spam.adult.twml", "<twkml><type>agent</type></twkml>");
    server.folder.Write("www/antispamupdates/patternmatch/nonspam.twml", "ENCRYPTED.V001.03 not an agent");
    WriteCountedAgent(www + "nonspamcustom.twml", 555, "stale");
    // Older than the local copy, so the 555 documents in it must never arrive.
    SetFileTime(www + "nonspamcustom.twml", old - 86400);

    CSpamBlockerSettings settings;
    settings.Updates().host = "127.0.0.1";
    settings.Updates().port = server.port;
    settings.Updates().period = 3600;
    settings.Updates().enabled = false;  // off: no update server
    auto thread = Thread(settings);
    // The interval of 3600 seconds has passed before the first step, so only the switch can
    // explain why no check is logged.
    retrainNow += 3601;
    thread->Step();
    EXPECT_FALSE(log.Has("Checking for spam blocker updates..."));

    settings.Updates().enabled = true;
    thread->Configure(settings);
    // The clock has not moved since: the step with updates off did not use up the interval.
    thread->Step();
    // Put back before the checks below, as a failing ASSERT among them would leave the test at
    // once.
    SetTLSSettings(saved);
    EXPECT_TRUE(log.Has("Checking for spam blocker updates..."));
    EXPECT_TRUE(log.Has("Pattern Matcher patternmatch/spam.twml Updated"));
    EXPECT_TRUE(log.Has("Bad data received for pattern matcher patternmatch/spam.adult.twml"));
    EXPECT_TRUE(log.Has("Bad data received for pattern matcher patternmatch/nonspam.twml"));
    EXPECT_FALSE(log.Has("Pattern Matcher patternmatch/nonspamcustom.twml Updated"));
    EXPECT_TRUE(log.Has("spam blocker updated"));
    // One replaced file is enough to set the flag, though two others were refused.
    EXPECT_EQ(component.IsDataUpdated(), 1);

    CSpamAgent updated("patternmatch/spam.twml");
    ASSERT_EQ(updated.ReadAgent(true, false), 1);
    EXPECT_EQ(updated.documents, 777);
    // Two of these were refused after their download and the third was not sent at all; each must
    // still be what it was before the step.
    for (const char* file : {"patternmatch/spam.adult.twml", "patternmatch/nonspam.twml",
                             "patternmatch/nonspamcustom.twml"})
        EXPECT_EQ(work.Read(file), before[file]) << file;
    // The unchanged file was asked for with its time and answered 304.
    const std::string access = server.folder.Read("access.log");
    EXPECT_EQ(LoggedStatus(access, "/antispamupdates/patternmatch/nonspamcustom.twml"), 304) << access;
    EXPECT_EQ(LoggedStatus(access, "/antispamupdates/patternmatch/spam.twml"), 200) << access;

    // The next step waits for the interval.
    thread->Step();
    // The clock stands still after the first check, so a second step falls within the 3600 seconds
    // and asks for nothing.
    EXPECT_EQ(log.Count("Checking for spam blocker updates..."), 1u);
}

}  // namespace
