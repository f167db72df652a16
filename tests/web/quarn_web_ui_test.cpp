// The built quarn's web interface, asked by curl on loopback: with an area
// switched on, the page tree serves the static files below webui/ (the
// page tree's shared checks) and nothing outside webui/, however the path
// is written.
#include "net/server_socket.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/static_file_checks.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// quarn in a folder of its own with the web interface on a free loopback
// port and the archive pages switched on, so that the tree has a root.
class QuarnWebUI : public ::testing::Test {
protected:
    void SetUp() override
    {
        adminPort = FreeLoopbackPort();
        webPort = FreeLoopbackPort();
        ASSERT_NE(adminPort, 0);
        ASSERT_NE(webPort, 0);
        std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        folder.Write("quarn.cfg", "[Default]\nLogLevel=Debug\n[Service]\nPort=" + std::to_string(adminPort) +
                                      "\n[WebUI]\nPort=" + std::to_string(webPort) +
                                      "\nHost=127.0.0.1\n[Archiver]\nWebUIEnable=1\n");
        folder.Write("webui/wwwroot/css/site.css", "body { color: #123; }\n");
        folder.Write("secret.txt", "outside the web folder\n");
        ASSERT_EQ(StartQuarnIn(child, folder.Path()), 0);
        // The port takes connections once it listens; the tree answers once
        // the components have started on the loop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (HttpGet(webPort, "/settings/css/site.css", 5).status != 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << folder.Read(kQuarnLog);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void TearDown() override
    {
        child.Signal(SIGTERM);
        child.Wait(30000, nullptr);
    }

    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(webPort) + path; }

    TempFolder folder;
    CChildProcess child;
    int adminPort = 0;
    int webPort = 0;
};

}  // namespace

// The page tree's static-file checks, through the running program: 404
// until a file exists, 304 to a copy as new, a changed file read again, no
// hostile path out of the folder.
TEST_F(QuarnWebUI, StaticFilesOfTheTree)
{
    CheckStaticFilesOverCurl(URL("/settings/css/"), folder.Path("webui/wwwroot/css/"));
    const CurlAnswer style = CurlGet(URL("/settings/css/site.css"));
    EXPECT_EQ(style.status, 200);
    EXPECT_EQ(style.body, "body { color: #123; }\n");
}

TEST_F(QuarnWebUI, NoPathLeavesTheWebFolder)
{
    std::filesystem::create_symlink(folder.Path("secret.txt"), folder.Path("webui/wwwroot/css/link.css"));
    const char* paths[] = {
        "/settings/css/../../../secret.txt",
        "/settings/css/%2e%2e/%2e%2e/%2e%2e/secret.txt",
        "/settings/css/%2E%2E%2f%2E%2E%2f%2E%2E%2fsecret.txt",
        "/settings/css/..%2f..%2f..%2fsecret.txt",
        "/settings/css/..\\..\\..\\secret.txt",
        "/settings/css/%5c..%5c..%5c..%5csecret.txt",
        "/settings/css/site.css%00.txt",
        "/settings/css/%00/../../../secret.txt",
        "/settings/css/link.css",
        "/settings/css/%2fetc%2fpasswd",
        "/settings/css//etc/passwd",
    };
    for (const char* path : paths) {
        const CurlAnswer answer = CurlGet(URL(path));
        EXPECT_NE(answer.status, 200) << path;
        EXPECT_EQ(answer.body.find("outside the web folder"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << path;
    }
    // The server still serves what it should.
    EXPECT_EQ(CurlGet(URL("/settings/css/site.css")).status, 200);
}

// A path the tree does not know, or a request a page cannot take, is
// answered with an error page typed as HTML, so a browser that is told
// not to sniff shows the page rather than its source.
TEST_F(QuarnWebUI, ErrorPagesAreSentAsHTML)
{
    for (const char* path : {"/nosuchpage/", "/nosuchpage", "/settings/css/none.css"}) {
        const CurlAnswer answer = CurlGet(URL(path), {"-D", "-"});
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_NE(answer.body.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos)
            << path << "\n" << answer.body;
        EXPECT_NE(answer.body.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("<h1>"), std::string::npos) << answer.body;
    }
}

// Another web server on the Web UI's port: the Web UI's log says that the
// port is taken and by whom (or that it could not bind there), and the
// service goes on without it.
TEST(QuarnWebUIPortTaken, TheWebUILogSaysThePortIsTaken)
{
    TempFolder folder;
    const std::vector<int> ports = FreeLoopbackPorts(2);
    ASSERT_EQ(ports.size(), 2u);
    CServerSocket holder;
    ASSERT_EQ(holder.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(holder.Bind("127.0.0.1", ports[1]), 0);
    ASSERT_EQ(holder.Listen(8), 0);
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[Service]\nPort=" + std::to_string(ports[0]) + "\n[WebUI]\nPort=" +
                                  std::to_string(ports[1]) + "\nHost=127.0.0.1\n");
    CChildProcess child;
    ASSERT_EQ(StartQuarnIn(child, folder.Path()), 0);
    const std::string taken = "already using port " + std::to_string(ports[1]) + " on this machine: test_web";
    const std::string unbound = "Could not bind/listen on network interface 127.0.0.1:" + std::to_string(ports[1]);
    const auto webLog = [&] {
        return std::filesystem::exists(folder.Path("logs/Web UI.log")) ? folder.Read("logs/Web UI.log") : "";
    };
    const auto said = [&] {
        const std::string log = webLog();
        return log.find(taken) != std::string::npos || log.find(unbound) != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!said() && !child.Ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(child.Ended()) << folder.Read(kQuarnLog);
    EXPECT_TRUE(said()) << webLog() << "\n" << folder.Read(kQuarnLog);
    child.Signal(SIGTERM);
    child.Wait(30000, nullptr);
}

// What the test helper does to a started quarn's configuration: a free port
// for the Web UI where the file names none, the file as it was where it
// names one or holds no section.
TEST(QuarnWebUIPortOfTests, EachStartedQuarnGetsAFreeWebPortUnlessItsFileNamesOne)
{
    const struct {
        std::string before;
        std::string after;  // "N" for the port given
    } cases[] = {
        {"[Service]\nPort=1\n", "[Service]\nPort=1\n[WebUI]\nPort=N\n"},
        {"[Service]\nPort=1", "[Service]\nPort=1\n[WebUI]\nPort=N\n"},
        {"[WebUI]\nHost=127.0.0.1\n[Service]\nPort=1\n", "[WebUI]\nPort=N\nHost=127.0.0.1\n[Service]\nPort=1\n"},
        {"[Service]\nPort=1\n[WebUI]", "[Service]\nPort=1\n[WebUI]\nPort=N\n"},
        {"[webui]\r\nport=8080\r\n", "[webui]\r\nport=8080\r\n"},
        {"[WebUI]\nHost=127.0.0.1\nPort=8080\n[Service]\nPort=1\n",
         "[WebUI]\nHost=127.0.0.1\nPort=8080\n[Service]\nPort=1\n"},
        {std::string("Port=1\0[Service]\nPort=2\n", 24), std::string("Port=1\0[Service]\nPort=2\n", 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TempFolder folder;
        folder.Write("quarn.cfg", c.before);
        GiveWebUIAFreePort(folder.Path());
        const std::string after = folder.Read("quarn.cfg");
        std::smatch port;
        if (std::regex_search(after, port, std::regex("WebUI\\]\\nPort=([0-9]+)"))) {
            EXPECT_NE(port[1], "0");
            EXPECT_EQ(std::regex_replace(after, std::regex("Port=" + port[1].str()), "Port=N"), c.after);
        } else {
            EXPECT_EQ(after, c.after);
        }
    }
    TempFolder empty;
    GiveWebUIAFreePort(empty.Path());
    EXPECT_FALSE(std::filesystem::exists(empty.Path("quarn.cfg"))) << "the service makes a missing file itself";
}

TEST(QuarnWebUIImages, EveryImageOfTheWebInterfaceIsASoundGIF)
{
    std::string images;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SourcePath("/webui/wwwroot/img")))
        if (entry.path().extension() == ".gif")
            images += " '" + entry.path().string() + "'";
    ASSERT_NE(images.find("/tab.gif'"), std::string::npos);
    EXPECT_EQ(std::system(("identify" + images + " >/dev/null 2>&1").c_str()), 0) << images;
}
