// The service's own administration verbs, answered by the application as
// the administration server hands them over: every answer is checked with
// xmllint, and the verbs' conditions and selections with their edge cases.
#include "loaded_app.h"

#include "net/http_request.h"
#include "net/multiplexed_server.h"
#include "net/multiplexer.h"
#include "tests/support/run_tool.h"
#include "host/admin_reply.h"
#include "host/app_statistics.h"
#include "host/reconfiguration.h"
#include "host/main_loop.h"
#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/logs/log.h"

#include <algorithm>

namespace {

// A request bound to its text the way a connection binds it.
class VerbRequest {
public:
    // The request is bound to this member by address, so the text must live as long as the
    // request. Being declared first, it is destroyed last.
    CStr text;
    CHTTPRequest request;

    // The query goes into the request line as it is, so callers percent-encode special characters
    // themselves. The verb is always the first parameter and the query follows after "&".
    VerbRequest(const std::string& verb, const std::string& query, const std::string& body)
    {
        std::string raw = "POST /service?action=" + verb + (query.empty() ? "" : "&" + query) +
                          " HTTP/1.0\r\n\r\n" + body;
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        CHTTPSpoolFile* spool = nullptr;
        // The third argument is the length of the head including its blank line, which is where
        // the body begins. Without a body it equals the whole length.
        request.Set(0, "127.0.0.1", static_cast<int32_t>(raw.size() - body.size()), &text, &spool);
    }
};

// A component of a given size that writes details about itself.
class CSizedComponent : public CServiceAppComponent {
public:
    // The section name serves for both names of the base class. Only the pointer to the details is
    // kept, so the text must outlive the component; the tests pass literals.
    CSizedComponent(const char* section, int64_t bytes, const char* details)
        : CServiceAppComponent(section, section), bytes(bytes), details(details)
    {
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    // The size is returned in bytes and the details go into the report as ready markup, unescaped.
    // Empty details leave the component's element without content.
    int64_t GetMemoryUsage(CStr& report) override
    {
        report.AppendSz(details);
        return bytes;
    }

private:
    int64_t bytes;
    const char* details;
};

// Every test starts with a freshly loaded application whose configuration text is known, so
// answers that carry the configuration can be compared literally.
class BuiltInVerbs : public LoadedApp {
protected:
    void SetUp() override
    {
        LoadedApp::SetUp();
        app = Load("[Widget]\nColour=red\n");
    }

    // The verb's answer; code receives its result.
    std::string Run(const std::string& verb, const std::string& query = "", const std::string& body = "",
                    int32_t* code = nullptr)
    {
        VerbRequest request(verb, query, body);
        CAdminReply reply;
        // The result code and the reply text are separate: a verb may succeed and still write
        // nothing, as SETCONFIG does.
        int32_t result = app->Command(verb.c_str(), &request.request, &reply);
        if (code)
            *code = result;
        // A reply that was never written has null data and becomes an empty string, so tests
        // compare with "" in both cases.
        return reply.text.data ? std::string(reply.text.data, reply.text.length) : "";
    }

    static size_t Count(const std::string& text, const std::string& piece)
    {
        size_t count = 0;
        // The search resumes one character after each hit, so overlapping matches would be counted
        // as well.
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<CTestApp> app;
};

TEST_F(BuiltInVerbs, EveryAnswerIsWellFormedXml)
{
    // Names and texts that need escaping wherever the answers carry them.
    std::filesystem::create_directories("data/certs");
    // The files are named "A&B" so that the certificate list has to escape an ampersand in a name.
    ASSERT_EQ(RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", "data/certs/A&B.key", "-out",
                       "data/certs/A&B.pem"})
                  .exitCode,
              0);
    app->GetStatistics().InitStatistics();
    app->AddComponent(new CSizedComponent("w<i>dget", 4096, "<pool free=\"3\"/>"));
    // The byte 0xE9 is a valid character in ISO-8859-1, the encoding the answers declare, but
    // would be malformed on its own in UTF-8. It checks that the declaration and the bytes agree.
    app->GetLog()->Write(kLogMessage, kLogCritical, "a line with <markup> & \"quotes\" and \xe9");
    CMultiplexedServer server("S&MTP", 0, 2525);
    CMultiplexer client("R<elay>", 2);
    app->GetMainLoop().AddMultiplexer(&server);
    app->GetMainLoop().AddMultiplexer(&client);

    struct Case {
        const char* verb;
        const char* query;
    };
    // The order matters twice: STOP comes last because the run state does not recover from it, and
    // CERTENUM must stay the fifth case because its file is looked up by position below. The query
    // with a name decodes to "s&mtp r<elay>" and selects both multiplexers.
    const Case cases[] = {
        {"GETSTATUS", ""},
        {"PAUSE", ""},
        {"CONTINUE", ""},
        {"GETCONFIG", ""},
        {"CERTENUM", ""},
        {"GETSERVERSTATUS", ""},
        {"GETMUXSTATUS", ""},
        {"GETMUXSTATUS", "name=s%26mtp+r%3Celay%3E"},
        {"GETSTATISTICS", ""},
        {"GETLOG", "lines=5"},
        {"GETMEMUSAGE", ""},
        {"STOP", ""},
    };
    // This list is also the xmllint command line. Its first two entries are the tool and its
    // option, so the answer of case i lies at index i + 2.
    std::vector<std::string> files = {"xmllint", "--noout"};
    for (const Case& c : cases) {
        int32_t code = -1;
        std::string answer = Run(c.verb, c.query, "", &code);
        EXPECT_EQ(code, kAdminSuccess) << c.verb;
        // Searching backwards from position 0 can match only at the start, so nothing may precede
        // the declaration.
        EXPECT_EQ(answer.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n", 0), 0u) << c.verb;
        // The list's current size numbers the files from 2 on. This keeps the two GETMUXSTATUS
        // answers apart, as 8 and 9; without it the second would overwrite the first.
        std::string file = std::to_string(files.size()) + "-" + c.verb + ".xml";
        WriteFile(file, answer);
        files.push_back(file);
    }
    ToolResult lint = RunTool(files);
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    EXPECT_EQ(lint.output, "");
    // Index 6 is the fifth case, CERTENUM.
    EXPECT_NE(ReadFile(files[2 + 4]).find("name=\"A&amp;B\""), std::string::npos) << ReadFile(files[2 + 4]);

    // The certificate list made readable as a page.
    std::string page = Run("CERTENUM", "fmt=html");
    // In the page the angle brackets are escaped, a line break becomes <br> and the indentation
    // becomes four non-breaking spaces. The ampersand of an existing "&amp;" is not escaped a
    // second time, so a browser shows the name as A&B.
    EXPECT_NE(page.find("&lt;certificates&gt;<br>&nbsp;&nbsp;&nbsp;&nbsp;&lt;certificate name=\"A&amp;B\""),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find_first_of("\r\n\t"), std::string::npos) << page;
}

TEST_F(BuiltInVerbs, RunStateVerbsInTurn)
{
    struct Step {
        const char* verb;
        int asService;
        const char* status;
    };
    // Each step works on the state the previous one left, so the rows cannot be reordered. The
    // first pause answers PAUSING and the next PAUSED; CONTINUE goes through STARTING to RUNNING
    // in the same way. Once stopped, neither PAUSE nor CONTINUE leads back. The lower-case "pause"
    // shows that verbs ignore case.
    const Step steps[] = {
        {"GETSTATUS", 0, "RUNNING"},
        {"pause", 0, "PAUSING"},
        {"PAUSE", 0, "PAUSED"},
        {"GETSTATUS", 0, "PAUSED"},
        {"CONTINUE", 0, "STARTING"},
        {"CONTINUE", 0, "RUNNING"},
        // A service is stopped through the service manager.
        {"STOP", 1, "FUNCTION DISABLED"},
        {"GETSTATUS", 1, "RUNNING"},
        {"STOP", 0, "STOPPED"},
        {"GETSTATUS", 0, "STOPPING"},
        {"PAUSE", 0, "STOPPING"},
        {"CONTINUE", 0, "STOPPING"},
        {"STOP", 0, "STOPPED"},
    };
    // The components must exist first, or there would be no Widget whose stop could be recorded.
    app->BuildComponents();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.verb);
        app->SetRunningAsService(step.asService);
        std::string answer = Run(step.verb);
        EXPECT_NE(answer.find(std::string("<STATUS>") + step.status + "</STATUS>"), std::string::npos) << answer;
    }
    std::vector<std::string> got = events.Get();
    // STOP is accepted twice and refused once in the steps, yet the component sees a single stop.
    EXPECT_EQ(std::count(got.begin(), got.end(), "stop:Widget"), 1) << "components are stopped once";
}

TEST_F(BuiltInVerbs, UnknownVerbIsLeftToTheComponents)
{
    app->BuildComponents();
    int32_t code = -1;
    EXPECT_EQ(Run("NOSUCHVERB", "", "", &code), "");
    // This code tells the caller that the verb is still unanswered. Components exist at this
    // point, and the application still does not consult them from here.
    EXPECT_EQ(code, kAdminNotHandled);
}

TEST_F(BuiltInVerbs, GetConfigAnswersOnlyWhenChangedSinceTheGivenTime)
{
    struct Case {
        int secondsAfterLoad;
        const char* query;
        int32_t code;
    };
    // A negative value counts seconds back from now, and the configuration must be newer than that
    // moment. At 59 seconds after loading, "-60" means one second before the load, so the text is
    // sent; at 60 the two moments are equal and the answer is "not modified".
    const Case cases[] = {
        {0, "ifmodifiedsince=-60", kAdminSuccess},
        {59, "ifmodifiedsince=-60", kAdminSuccess},
        {60, "ifmodifiedsince=-60", kAdminNotModified},
        {3600, "ifmodifiedsince=-60", kAdminNotModified},
        {3600, "ifmodifiedsince=60", kAdminSuccess},  // no condition
        {3600, "", kAdminSuccess},
    };
    time_t loaded = app->GetConfigStamp().GetLoadTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAfterLoad);
        // The clock is moved rather than waited for, always relative to the load time, so the
        // boundary is hit to the second.
        now = loaded + c.secondsAfterLoad;
        int32_t code = -1;
        std::string answer = Run("GETCONFIG", c.query, "", &code);
        EXPECT_EQ(code, c.code);
        if (c.code == kAdminSuccess)
            EXPECT_NE(answer.find("<CONFIG>[Widget]\nColour=red\n</CONFIG>"), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, "");
    }

    // Right after a new configuration was applied the new text is there.
    Run("SETCONFIG", "", "<CONFIG>[Widget]\nColour=blue\n</CONFIG>");
    // SETCONFIG only schedules the text; this call applies it. The clock still stands 3600 seconds
    // after the first load, where the same condition was refused above, so getting an answer shows
    // that applying renewed the load time.
    app->Reconfigure();
    std::string answer = Run("GETCONFIG", "ifmodifiedsince=-60");
    EXPECT_NE(answer.find("Colour=blue"), std::string::npos) << answer;
}

TEST_F(BuiltInVerbs, SetConfigTakesTheTextBetweenTheFirstOpeningAndTheLastClosingTag)
{
    struct Case {
        const char* body;
        const char* pending;  // null: nothing scheduled
    };
    // Either tag missing, the tags in the wrong order, or nothing between them schedules nothing,
    // though the verb still reports success. In the last row the text runs from the first opening
    // tag to the last closing one, so inner tags stay part of it. That row must be last, because
    // its pending text would fail the earlier checks.
    const Case cases[] = {
        {"<CONFIG>[Widget]\nColour=blue\n", nullptr},
        {"[Widget]\nColour=blue\n</CONFIG>", nullptr},
        {"</CONFIG><CONFIG>", nullptr},
        {"<CONFIG></CONFIG>", nullptr},
        {"x<CONFIG>[W]\na=<CONFIG>1</CONFIG>y</CONFIG>z", "[W]\na=<CONFIG>1</CONFIG>y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        int32_t code = -1;
        EXPECT_EQ(Run("SETCONFIG", "", c.body, &code), "");
        EXPECT_EQ(code, kAdminSuccess);
        if (!c.pending) {
            EXPECT_EQ(app->HasPendingConfig(), 0);
            continue;
        }
        ASSERT_EQ(app->HasPendingConfig(), 1);
        EXPECT_EQ(app->GetReconfiguration().GetPendingText(), c.pending);
    }
}

TEST_F(BuiltInVerbs, MuxStatusSelectsByNameAndMergesSeveral)
{
    CMultiplexer alpha("Alpha", 3);
    CMultiplexer beta("Beta", 4);
    CMultiplexer gamma("Gamma", 5);
    for (CMultiplexer* m : {&alpha, &beta, &gamma})
        app->GetMainLoop().AddMultiplexer(m);
    struct Case {
        const char* query;
        std::vector<std::string> names;  // the multiplexer elements' names
        const char* sockets;             // of the merged block, or null
    };
    // Names are separated by "+" or an encoded space and compared without regard to case. A longer
    // word such as "alphabet" still selects Alpha, and unknown names are ignored. Two or more hits
    // merge into one element called "Mixed" with the sockets added up: 3 + 4 = 7 for Alpha and
    // Beta, 5 + 3 = 8 for Gamma and Alpha.
    const Case cases[] = {
        {"", {"Alpha", "Beta", "Gamma"}, nullptr},
        {"name=", {"Alpha", "Beta", "Gamma"}, nullptr},
        {"name=BETA", {"Beta"}, nullptr},
        {"name=alphabet", {"Alpha"}, nullptr},
        {"name=alpha%20beta", {"Mixed"}, "7"},
        {"name=gamma+alpha+x", {"Mixed"}, "8"},
        {"name=delta+epsilon", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string answer = Run("GETMUXSTATUS", c.query);
        std::vector<std::string> names;
        for (const char* name : {"Alpha", "Beta", "Gamma", "Mixed"})
            if (answer.find(std::string("name=\"") + name + "\"") != std::string::npos)
                names.push_back(name);
        // The names are gathered in the order of the loop above, not that of the answer, so this
        // compares which elements are present and not their sequence.
        EXPECT_EQ(names, c.names) << answer;
        EXPECT_EQ(Count(answer, "<multiplexer"), c.names.size());
        if (c.sockets) {
            EXPECT_NE(answer.find(std::string("<connections sockets=\"") + c.sockets + "\" created=\"0\" active=\"0\">"),
                      std::string::npos)
                << answer;
        }
        // "</service>" is ten characters long. The answer must be closed even when no multiplexer
        // was selected; one shorter than ten characters would make substr throw.
        EXPECT_EQ(answer.substr(answer.size() - 10), "</service>");
    }
}

// Keeps the connection lists it was asked to close.
class CKickedMultiplexer : public CMultiplexer {
public:
    explicit CKickedMultiplexer(const char* name) : CMultiplexer(name, 1) {}
    int CloseConnections(const char* idList) override
    {
        // The list is stored as a string of its own, so it can be checked after the request is
        // gone.
        kicked.push_back(idList);
        return 0;
    }
    std::vector<std::string> kicked;
};

// Two multiplexers share a name, and both receive the list. Unlike the status verb, this one
// respects case, so "alpha" reaches neither of them.
TEST_F(BuiltInVerbs, KickClientNamesItsMultiplexerExactly)
{
    CKickedMultiplexer first("Alpha"), other("Beta"), second("Alpha");
    for (CMultiplexer* m : {static_cast<CMultiplexer*>(&first), static_cast<CMultiplexer*>(&other),
                            static_cast<CMultiplexer*>(&second)})
        app->GetMainLoop().AddMultiplexer(m);
    int32_t code = -1;
    // "%2C" is an encoded comma; the multiplexers get the decoded list "c1,c2".
    EXPECT_EQ(Run("MUXKICKCLIENT", "name=Alpha&uids=c1%2Cc2", "", &code), "");
    EXPECT_EQ(code, kAdminSuccess);
    Run("MUXKICKCLIENT", "name=alpha&uids=c3");
    EXPECT_EQ(first.kicked, (std::vector<std::string>{"c1,c2"}));
    EXPECT_EQ(second.kicked, (std::vector<std::string>{"c1,c2"}));
    EXPECT_TRUE(other.kicked.empty());
}

TEST_F(BuiltInVerbs, GetLogFiltersThroughTheHistoryFiles)
{
    app->BuildComponents();
    CLog* log = app->GetComponentLog("Widget");
    // An unknown name would give the application's log, and the small size limit below would then
    // be set on the wrong one.
    ASSERT_NE(log, app->GetLog());
    // The small limit forces the file to turn over, while nine history files are enough to keep
    // all 100 lines findable.
    log->SetMaxSizeKB(1);
    log->SetHistory(9);
    // About 10 KB in lines of ~100 bytes: the file turns over four times.
    for (int i = 0; i < 100; ++i)
        log->Printf(kLogMessage, kLogCritical, "line %03d %s ..................................................", i,
                    i % 10 == 0 ? "MARK" : "text");
    ASSERT_TRUE(Exists("logs/Widget2.log"));

    struct Case {
        const char* query;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"log=Widget&filter=*MARK*&lines=100", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {"log=WIDGET&filter=*MARK*&lines=3", {}},  // names compare exactly: the application's log
        {"log=Widget&filter=*MARK*&lines=3", {70, 80, 90}},
        {"log=Widget&filter=*line%2009?%20*", {90, 91, 92, 93, 94, 95, 96, 97, 98, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string answer = Run("GETLOG", c.query);
        std::vector<int> lines;
        // The three digits after "line " are the number. They are read as decimal, so "070"
        // becomes 70.
        for (size_t at = answer.find("line "); at != std::string::npos; at = answer.find("line ", at + 1))
            lines.push_back(std::stoi(answer.substr(at + 5, 3)));
        EXPECT_EQ(lines, c.lines) << answer;
    }

    // Clearing a log that is not there leaves the application's alone.
    app->GetLog()->Write(kLogMessage, kLogCritical, "keep me");
    // GETLOG falls back to the application's log for an unknown name; clearing must not, or a
    // misspelt name would wipe it.
    Run("CLEARLOG", "log=NoSuchComponent");
    EXPECT_NE(ReadFile("logs/Quarn.log").find("keep me"), std::string::npos);
    Run("CLEARLOG", "log=Widget");
    EXPECT_EQ(Run("GETLOG", "log=Widget&lines=10").find("line "), std::string::npos);
}

TEST_F(BuiltInVerbs, MemoryUsageTotalsTheBytesOfEveryItem)
{
    app->AddComponent(new CSizedComponent("alpha", 5000, "<pool n=\"1\"/>"));
    app->AddComponent(new CSizedComponent("beta", 2000, ""));
    // The sum is 308 + 5000 + 2000 + 19,660 = 26,968 bytes, which is 26 KB. Each item is rounded
    // down by itself, to 4, 1 and 19, so the items add up to 24 and not to the total.
    std::string answer = Run("GETMEMUSAGE");
    // 308 of the application's own + 5000 + 2000 bytes + the IP locator's
    // 19,660 (no ranges), divided once.
    for (const char* piece : {"<memory kbytes=\"26\">", "<comp uid=\"alpha\" kbytes=\"4\"><pool n=\"1\"/>",
                              "<comp uid=\"beta\" kbytes=\"1\"/>", "<comp uid=\"serviceserver\" kbytes=\"0\"/>",
                              "<item uid=\"iplocator\" kbytes=\"19\"/>"})
        EXPECT_NE(answer.find(piece), std::string::npos) << piece << "\n" << answer;
    // Components are listed in the order they were added.
    EXPECT_LT(answer.find("uid=\"alpha\""), answer.find("uid=\"beta\""));
}

}  // namespace
