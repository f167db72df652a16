// The real quarn attacked the way a hostile client and a careless operator
// would: password guesses from many loopback addresses, a bind host that
// does not resolve, a damaged configuration file, configurations pushed
// with garbage and out-of-range values, starts that cannot succeed, and
// the pause and continue signals in a row. Clients are python3 on loopback;
// every run is bounded in time.
#include "quarn_admin_fixture.h"
#include "tests/support/foundation/base64_text.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/small_file_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/wait_until.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr const char kHostilePassword[] = "Hostile-Pw1";

// A python3 client: sends administration requests with Basic credentials,
// each from a given loopback source address, and prints for each the
// status, a blank and the body (line feeds made blanks) on a line.
// Arguments: the port, then for each request its source address, password,
// method, target and body.
constexpr const char kAdminRequests[] = R"(
import base64, http.client, sys
port = int(sys.argv[1])
for at in range(2, len(sys.argv), 5):
    source, password, method, target, body = sys.argv[at:at + 5]
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    auth = base64.b64encode(("Administrator:" + password).encode()).decode()
    c.request(method, target, body=body.encode(), headers={"Authorization": "Basic " + auth})
    r = c.getresponse()
    print(r.status, r.read().decode(errors="replace").replace("\n", " "), flush=True)
    c.close()
)";

struct Answer {
    int status = 0;
    std::string body;
};

struct Request {
    std::string source;
    std::string password;
    std::string method;
    std::string target;
    std::string body;
};

std::vector<Answer> AskAll(int port, const std::vector<Request>& requests)
{
    std::vector<std::string> argv = {"python3", "-c", kAdminRequests, std::to_string(port)};
    for (const Request& request : requests)
        argv.insert(argv.end(), {request.source, request.password, request.method, request.target, request.body});
    ToolResult result = RunTool(argv, 60000);
    std::vector<Answer> answers;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        Answer answer;
        answer.status = atoi(line.c_str());
        size_t blank = line.find(' ');
        if (blank != std::string::npos)
            answer.body = line.substr(blank + 1);
        answers.push_back(answer);
    }
    answers.resize(requests.size());
    return answers;
}

Answer Ask(int port, const std::string& source, const std::string& password, const std::string& method,
           const std::string& target, const std::string& body = "")
{
    return AskAll(port, {{source, password, method, target, body}})[0];
}

}  // namespace

// The administration fixture, with quarn also started in ways that fail.
class QuarnHostile : public QuarnAdmin {
protected:
    // The folder as quarn needs it: the program and its descriptor.
    void Install()
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        std::filesystem::create_symlink(QuarnProgram(), folder / "quarn");
        std::filesystem::copy_file(QuarnDescriptorFile(), folder / "quarn.cfgml");
    }

    // The port and password, service settings and further sections.
    std::string Configuration(const std::string& more = "", const std::string& service = "")
    {
        // The attachment store's id secret is given, so that the service
        // has no reason to write the file of its own accord.
        return "[Service]\nPort=" + std::to_string(port) + "\n" + service + "[Administrator]\nPassword=" +
               kHostilePassword + "\n[BinStore]\nIdSecret=" + std::string(64, 'a') + "\n" + more;
    }

    // Its exit code once it ended by itself, -1 when it still ran after
    // timeoutMs or died of a signal.
    int ExitCode(int timeoutMs)
    {
        if (child->Wait(timeoutMs, nullptr) != CChildProcess::kEnded || child->TermSignal() != 0)
            return -1;
        return child->ExitCode();
    }

    std::string Log() { return ReadFile(kQuarnLog) + ReadFile("logs/ServiceServer.log"); }
};

TEST_F(QuarnHostile, GuessesFromManyLoopbackAddressesLockThemAll)
{
    Install();
    WriteFile("quarn.cfg", Configuration());
    Launch();
    AwaitListening();
    // Four guesses from each of ten addresses: the fifth failure locks all
    // of 127.0.0.0/8, whatever address it came from.
    std::vector<Request> guesses;
    for (int address = 2; address <= 11; ++address)
        for (int guess = 0; guess < 4; ++guess)
            guesses.push_back({"127.0.0." + std::to_string(address), "guess" + std::to_string(guess), "GET",
                               "/?ACTION=GETSTATUS", ""});
    guesses.push_back({"127.0.0.77", kHostilePassword, "GET", "/?ACTION=GETSTATUS", ""});
    std::vector<Answer> answers = AskAll(port, guesses);
    int refusedAsLocked = 0;
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(answers[i].status, 401) << i;
        refusedAsLocked += answers[i].body == "Too many failed logins: try again later";
    }
    EXPECT_EQ(refusedAsLocked, 40 - 5);
    EXPECT_EQ(answers[40].status, 401) << "even the right password waits out the lock";
    EXPECT_EQ(answers[40].body, "Too many failed logins: try again later");

    EXPECT_EQ(Stop(), 0);
    std::string log = Log();
    EXPECT_NE(log.find("Failed administrator login from 127.0.0.2 as 'Administrator'"), std::string::npos) << log;
    EXPECT_NE(log.find("Too many failed logins from 127.0.0.3 (counted as 127.0.0.0/8)"), std::string::npos) << log;
    for (const char* secret : {"guess0", "guess3", kHostilePassword})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(QuarnHostile, ABindHostThatDoesNotResolveListensNowhere)
{
    for (const char* host : {"localhots", "::1"}) {
        SCOPED_TRACE(host);
        Install();
        WriteFile("quarn.cfg", Configuration("", "Host=" + std::string(host) + "\n"));
        Launch();
        EXPECT_EQ(ExitCode(60000), 1) << "the administration server cannot start, so neither does quarn";
        EXPECT_FALSE(Connects(port));
        std::string log = Log();
        EXPECT_NE(log.find("The bind host " + std::string(host) + " does not resolve"), std::string::npos) << log;
        EXPECT_EQ(log.find("listening on port"), std::string::npos) << log;
        std::filesystem::remove_all("logs");
        std::filesystem::remove("quarn");
        std::filesystem::remove("quarn.cfgml");
        child = std::make_unique<CChildProcess>();
    }
}

TEST_F(QuarnHostile, ADamagedConfigurationIsKeptBesideTheNewOne)
{
    Install();
    std::string damaged("Port=1\0[Service]\nPort=2\n", 24);
    WriteFile("quarn.cfg", damaged);
    WriteFile("quarn.cfgdefault", Configuration());
    Launch();
    AwaitListening();
    EXPECT_EQ(Stop(), 0);

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("quarn.cfg.damaged-", 0) == 0)
            kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), damaged);
    EXPECT_NE(ReadFile("quarn.cfg").find("Port=" + std::to_string(port)), std::string::npos);
    EXPECT_NE(Log().find("Configuration file quarn.cfg cannot be read (it holds no section): kept as quarn.cfg.damaged-"),
              std::string::npos)
        << Log();
}

TEST_F(QuarnHostile, PushedConfigurationsWithGarbageOrWrappingValuesAreRefused)
{
    Install();
    WriteFile("quarn.cfg", Configuration());
    // What a save cut short leaves behind: the whole text, password included.
    WriteFile("qj1f2e3d00000001.tmp", Configuration());
    Launch();
    AwaitListening();
    EXPECT_FALSE(std::filesystem::exists("qj1f2e3d00000001.tmp"));
    std::string before = ReadFile("quarn.cfg");

    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"garbage [that holds a bracket", "holds no section"},
        {"[Service]\nPort=4294977296\n", "Port=4294977296 in [Service] is not a whole number"},
        {"[Service]\nPort=" + std::to_string(port) + "\nthis is no setting\n", "'this is no setting'"},
        {"stray words\n[Service]\nPort=" + std::to_string(port) + "\n", "'stray words'"},
        {"[Default]\nLogLevel=Loudest\n", "is not one of Off,Critical"},
        // Ports that a 16-bit field would wrap onto another port.
        {"[Service]\nPort=" + std::to_string(port + 65536) + "\n", "is not a whole number from 1 to 65535"},
        {"[Service]\nPort=-1\n", "Port=-1 in [Service] is not a whole number from 1 to 65535"},
        {"[Service]\nPort=0\n", "is not a whole number from 1 to 65535"},
        {"[Service]\nPort=" + std::to_string(port) + "\n[SMTPServer]\nPort=65536\n",
         "Port=65536 in [SMTPServer] is not a whole number from 1 to 65535"},
    };
    // One client sends them all, one after the other.
    std::vector<Request> pushes;
    for (const Case& c : cases)
        pushes.push_back({"127.0.0.1", kHostilePassword, "POST", "/?ACTION=SETCONFIG", "<CONFIG>" + c.text + "</CONFIG>"});
    const std::vector<Answer> answers = AskAll(port, pushes);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(answers[i].status, 400) << cases[i].text;
        EXPECT_NE(answers[i].body.find(cases[i].says), std::string::npos) << cases[i].text << "\n" << answers[i].body;
    }
    // Nothing was saved, and the one reconfiguration that follows is that
    // of the good text pushed next: a wrongly applied text would have been
    // applied as well.
    EXPECT_EQ(ReadFile("quarn.cfg"), before);
    const size_t mark = ReadFile(kQuarnLog).size();
    Answer good = Ask(port, "127.0.0.1", kHostilePassword, "POST", "/?ACTION=SETCONFIG",
                      "<CONFIG>// pushed\n" + Configuration("[Default]\nLogLevel=Verbose\n") + "</CONFIG>");
    EXPECT_EQ(good.status, 200) << good.body;
    const std::string applied = "Initializing from configuration file";
    std::string since;
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string log = ReadFile(kQuarnLog);
            since = log.size() > mark ? log.substr(mark) : "";
            return since.find(applied) != std::string::npos;
        },
        60000))
        << since;
    EXPECT_EQ(since.find(applied, since.find(applied) + 1), std::string::npos) << since;
    Answer status = Ask(port, "127.0.0.1", kHostilePassword, "GET", "/?ACTION=GETSTATUS");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("RUNNING"), std::string::npos) << status.body;
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(Log().find("New configuration refused: Port=4294977296"), std::string::npos);
}

TEST_F(QuarnHostile, StartsThatFailEndWithExitCodeOne)
{
    Install();
    WriteFile("quarn.cfg", Configuration());
    Launch();
    AwaitListening();
    // The lock is taken by the first, and the second says so where it was started.
    ProgramRun second = RunQuarn({}, folder.string(), {}, 60000);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.error.find("quarn: Another instance of this program runs already"), std::string::npos)
        << second.error;
    EXPECT_EQ(Stop(), 0);

    // The administration port is taken.
    CServerSocket holder;
    ASSERT_EQ(holder.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(holder.Bind("127.0.0.1", port), 0);
    ASSERT_EQ(holder.Listen(8), 0);
    EXPECT_EQ(RunQuarn({}, folder.string(), {}, 60000).exitCode, 1);
    holder.Close();

    // A port outside 1-65535 in the file: no wrapping onto another port.
    for (const std::string& wrapping : {std::to_string(port + 65536), std::string("-1")}) {
        WriteFile("quarn.cfg", "[Service]\nPort=" + wrapping + "\n[Administrator]\nPassword=" + kHostilePassword +
                                   "\n[BinStore]\nIdSecret=" + std::string(64, 'a') + "\n");
        ProgramRun run = RunQuarn({}, folder.string(), {}, 60000);
        EXPECT_EQ(run.exitCode, 1) << wrapping;
        EXPECT_NE(Log().find("Port " + wrapping + " of [Service] is outside 1-65535"), std::string::npos)
            << wrapping << "\n" << Log();
    }

    // No descriptor.
    std::filesystem::remove("quarn.cfgml");
    EXPECT_EQ(RunQuarn({}, folder.string(), {}, 60000).exitCode, 1);
}

TEST_F(QuarnHostile, VersionAndUsageLeaveNothingBehind)
{
    std::filesystem::path empty = folder / "empty";
    std::filesystem::create_directory(empty);
    for (const char* option : {"-version", "--version"}) {
        ProgramRun version = RunQuarn({option}, empty.string());
        EXPECT_EQ(version.exitCode, 0) << option;
        EXPECT_EQ(version.output, std::string(kQuarnVersionLine)) << option;
    }
    ProgramRun usage = RunQuarn({"-compressfile"}, empty.string());
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_NE(usage.error.find("Usage: -compressfile"), std::string::npos) << usage.error;
    EXPECT_TRUE(std::filesystem::is_empty(empty));

    // Asked for the options, or given one it does not know: the list, one
    // line an option under the heading of its group, exit code 2, and no
    // service started.
    const struct {
        const char* option;
        bool asked;
    } cases[] = {{"-help", true}, {"--help", true}, {"-h", true}, {"-nosuchoption", false}, {"--nosuchoption", false},
                 {"stray", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ProgramRun run = RunQuarn({c.option}, empty.string());
        EXPECT_EQ(run.exitCode, 2);
        const std::string& list = c.asked ? run.output : run.error;
        EXPECT_EQ((c.asked ? run.error : run.output), "");
        if (!c.asked) {
            EXPECT_EQ(list.rfind(std::string("quarn: unknown option '") + c.option + "'\n", 0), 0u) << list;
        }
        std::istringstream lines(list);
        int options = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) == 0) {
                ++options;
                EXPECT_GT(line.find_first_not_of(' ', line.find("  ", 3)), 3u) << "a summary beside " << line;
            }
        }
        EXPECT_GT(options, 100) << list;
        // Each group once, in this order, each option under its own.
        const struct {
            const char* heading;
            const char* option;
        } groups[] = {{"Running the service:\n", "  -install "},
                      {"\nAdministration:\n", "  -action<VERB>"},
                      {"\nArchive:\n", "  -attachmentsreindex "},
                      {"\nTests and tools:\n", "  -testdnsbl "},
                      {"\nWindows only (not available on this platform):\n", "  -exchangeintegrate "}};
        size_t previous = 0;
        for (size_t i = 0; i < std::size(groups); ++i) {
            const size_t heading = list.find(groups[i].heading);
            ASSERT_NE(heading, std::string::npos) << groups[i].heading;
            EXPECT_EQ(list.find(groups[i].heading, heading + 1), std::string::npos) << groups[i].heading;
            EXPECT_GE(heading, previous) << groups[i].heading;
            const size_t option = list.find(groups[i].option);
            const size_t next = i + 1 < std::size(groups) ? list.find(groups[i + 1].heading) : list.size();
            EXPECT_TRUE(option > heading && option < next) << groups[i].option;
            previous = heading;
        }
        EXPECT_NE(list.find("  -version, --version "), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(empty)) << "no data/, logs/ or stats/";
    }
}

TEST_F(QuarnHostile, AReadOnlyWorkingFolderEndsTheStartNamingIt)
{
    std::filesystem::path work = folder / "work";
    std::filesystem::create_directory(work);
    CSmallFileSystem disk(work.string(), 8);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here";
    std::filesystem::create_symlink(QuarnProgram(), work / "quarn");
    std::filesystem::copy_file(QuarnDescriptorFile(), work / "quarn.cfgml");
    port = FreeLoopbackPort();
    std::ofstream(work / "quarn.cfg") << Configuration();
    ASSERT_TRUE(disk.MakeReadOnly());
    const std::string program = (work / "quarn").string();
    ProgramRun run = RunProgram({program.c_str(), nullptr}, work.string(), {}, 60000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.error.find("The working folder " + work.string() + " does not take new files (Read-only file system)"),
              std::string::npos)
        << run.error;
    EXPECT_FALSE(Connects(port)) << "nothing listens";
}

TEST_F(QuarnHostile, AConfigurationTheFullDiskDidNotTakeIsAnsweredAsSuch)
{
    CSmallFileSystem disk(folder.string(), 16);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here";
    std::filesystem::current_path(folder);  // into the mounted folder
    Install();
    WriteFile("quarn.cfg", Configuration());
    Launch();
    AwaitListening();
    const std::string before = ReadFile("quarn.cfg");
    ASSERT_TRUE(disk.Fill());
    Answer full = Ask(port, "127.0.0.1", kHostilePassword, "POST", "/?ACTION=SETCONFIG",
                      "<CONFIG>" + Configuration("[Default]\nLogLevel=Verbose\n") + "</CONFIG>");
    EXPECT_EQ(full.status, 507) << full.body;
    EXPECT_NE(full.body.find("No space left on device"), std::string::npos) << full.body;
    EXPECT_EQ(ReadFile("quarn.cfg"), before) << "the old file stays whole";

    // With room again the same text is taken and saved before the answer.
    std::filesystem::remove("filler");
    Answer taken = Ask(port, "127.0.0.1", kHostilePassword, "POST", "/?ACTION=SETCONFIG",
                       "<CONFIG>" + Configuration("[Default]\nLogLevel=Verbose\n") + "</CONFIG>");
    EXPECT_EQ(taken.status, 200) << taken.body;
    EXPECT_NE(ReadFile("quarn.cfg").find("LogLevel=Verbose"), std::string::npos);
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(Log().find("New configuration not saved to quarn.cfg: No space left on device"), std::string::npos);
    std::filesystem::current_path(folder.parent_path());
}

TEST_F(QuarnHostile, TheCommandLineClientTriesOncePerRunAndALockoutIsLoggedAtOnce)
{
    Install();
    WriteFile("quarn.cfg", Configuration());
    Launch();
    AwaitListening();
    const std::string host = "-host127.0.0.1:" + std::to_string(port);
    auto failures = [] {
        std::string log = ReadFile("logs/ServiceServer.log");
        int count = 0;
        for (size_t at = 0; (at = log.find("Failed administrator login from 127.0.0.1", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    for (int run = 1; run <= 4; ++run) {
        EXPECT_EQ(RunQuarn({"-actionGETSTATUS", "-passwordwrong", host}, folder.string()).exitCode, 1);
        EXPECT_EQ(failures(), run) << "one failed login per run, on disk at once";
    }
    ProgramRun right = RunQuarn({"-actionGETSTATUS", std::string("-password") + kHostilePassword, host}, folder.string());
    EXPECT_EQ(right.exitCode, 0) << "four wrong runs leave the right password its turn";
    EXPECT_NE(right.output.find("RUNNING"), std::string::npos) << right.output;

    for (int run = 1; run <= 5; ++run)
        RunQuarn({"-actionGETSTATUS", "-passwordwrong", host}, folder.string());
    const std::string lockout = "Too many failed logins from 127.0.0.1 (counted as 127.0.0.0/8): refused for 300 seconds";
    std::string log = ReadFile("logs/ServiceServer.log");
    ASSERT_NE(log.find(lockout), std::string::npos) << log;
    EXPECT_EQ(log.find(lockout), log.rfind(lockout)) << "logged once";
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnHostile, PausePauseContinueLeavesTheServiceRunning)
{
    Install();
    WriteFile("quarn.cfg", Configuration());
    Launch();
    AwaitListening();
    // Asked in-process: the waits below ask often.
    const std::string login = "Authorization: Basic " + Base64Of(std::string("Administrator:") + kHostilePassword);
    auto state = [&] { return HttpExchange(port, "GET /?ACTION=GETSTATUS HTTP/1.1\r\n" + login + "\r\n", nullptr, 10).body; };
    auto waitFor = [&](const char* wanted) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string now;
        while ((now = state()).find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return now;
    };
    child->Signal(SIGUSR1);
    EXPECT_NE(waitFor("PAUSED").find("PAUSED"), std::string::npos);
    child->Signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child->Signal(SIGUSR2);
    EXPECT_NE(waitFor("RUNNING").find("RUNNING"), std::string::npos);
    // Each answer comes from a pass of the loop, which applies a pending
    // pause before it serves: later answers still RUNNING show that no
    // pause was kept pending.
    for (int probe = 1; probe <= 3; ++probe)
        EXPECT_NE(state().find("RUNNING"), std::string::npos) << "probe " << probe;
    EXPECT_EQ(Stop(), 0);
}
