// A user's visit to the built quarn's web interface, with the archive page
// as the root of the tree and one user in the user database: logged in by
// curl (the session cookie and its flags, the session kept by the cookie,
// ended by the logout) and by headless chromium driven by python3's
// selenium (tests/web/browser_session.py), each bounded in time.
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUser = "ann";
constexpr const char* kPassword = "ann-Secret9";
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromeDriver = "/usr/bin/chromedriver";
constexpr const char* kPython = "/usr/bin/python3";

// One answer of curl: the status, the header block and the body.
struct CurlExchange {
    int status = 0;
    std::string head;
    std::string body;
};

// quarn in a folder of its own: the web interface on a free loopback port
// with the archive page on (the root of the tree, behind a login), the
// shipped templates, and ann, an archive administrator, in its user
// database.
class QuarnArchiveVisit : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<int> ports = FreeLoopbackPorts(2);
        ASSERT_EQ(ports.size(), 2u);
        webPort = ports[1];
        std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        std::filesystem::copy(SourcePath("/webui"), folder.Path("webui"), std::filesystem::copy_options::recursive);
        folder.Write("users.csv", std::string(kUser) + "," + kPassword + ",ann@local.test,Ann Example,\r\n");
        const ProgramRun imported = RunQuarn({"-importusers", "users.csv"}, folder.Path());
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.error;
        folder.Write("quarn.cfg", "[Service]\nPort=" + std::to_string(ports[0]) + "\n[WebUI]\nPort=" +
                                      std::to_string(webPort) +
                                      "\nHost=127.0.0.1\n[Archiver]\nWebUIEnable=1\n[Administrator]\n"
                                      "EmailAddressList=ann@local.test\n");
        ASSERT_EQ(StartQuarnIn(child, folder.Path()), 0);
        // The tree answers once the components have started on the loop:
        // the root shows its login form.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (HttpGet(webPort, "/", 5).body.find("TWK_USER") == std::string::npos) {
            ASSERT_FALSE(child.Ended()) << folder.Read(kQuarnLog);
            ASSERT_LT(std::chrono::steady_clock::now(), until) << folder.Read(kQuarnLog);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void TearDown() override
    {
        child.Signal(SIGTERM);
        child.Wait(30000, nullptr);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(webPort); }

    // curl with the cookie jar of the test's folder: its cookies sent and
    // those the answer sets kept; arguments after the URL's own.
    CurlExchange Curl(const std::string& path, std::vector<std::string> arguments = {})
    {
        const std::string jar = folder.Path("cookies.txt");
        const std::string head = folder.Path("head.txt");
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-b", jar, "-c", jar, "-D", head,
                                         "-w", "\n%{http_code}"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(Base() + path);
        const ToolResult run = RunTool(argv, 30000);
        CurlExchange answer;
        const size_t last = run.output.rfind('\n');
        if (run.exitCode != 0 || last == std::string::npos)
            return answer;
        answer.status = std::atoi(run.output.c_str() + last + 1);
        answer.body = run.output.substr(0, last);
        answer.head = TempFolder::ReadPath(head);
        return answer;
    }

    TempFolder folder;
    CChildProcess child;
    int webPort = 0;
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
    if (access(kChromium, X_OK) != 0 || access(kChromeDriver, X_OK) != 0 ||
        RunTool({kPython, "-c", "import selenium"}, 20000).exitCode != 0)
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium is not installed (scripts/setup-deps "
                        "installs them): the browser visit did not run";
    const std::string home = folder.Path("browser");
    std::filesystem::create_directories(home);
    const std::string driverLog = home + "/chromedriver.log";
    const ProgramRun visit =
        RunProgram({kPython, SourcePath("/tests/web/browser_session.py").c_str(), Base().c_str(), kUser, kPassword,
                    (home + "/profile").c_str(), kChromium, kChromeDriver, driverLog.c_str(), nullptr},
                   folder.Path(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, 120000);
    const std::string driverText = std::filesystem::exists(driverLog) ? TempFolder::ReadPath(driverLog) : "";
    EXPECT_EQ(visit.exitCode, 0) << "(-1: it ran out of time)\n"
                                 << visit.output << visit.error << "\nchromedriver's log, the end:\n"
                                 << driverText.substr(driverText.size() > 4000 ? driverText.size() - 4000 : 0);
    for (const char* step : {"login form shown\n", "logged in\n", "session cookie HttpOnly\n",
                             "browsed while logged in\n", "settings tabs switch\n",
                             "import window resubmits its opener\n", "date scripts keep days and periods sound\n",
                             "logged out\n", "old session refused\n"})
        EXPECT_NE(visit.output.find(step), std::string::npos) << step;
}
