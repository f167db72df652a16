// The built quarn in a folder of its own with its web interface on a free
// loopback port, the shipped templates and ann in its user database, asked
// by curl with a cookie jar: the fixture the tests of a visit share.
#pragma once

#include "message/store_email.h"
#include "storage/email_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* kVisitUser = "ann";
inline constexpr const char* kVisitPassword = "ann-Secret9";

// Files the message raw into junk (a junk store) as held by the spam
// blocker, named name, from spammer@remote.test to to.
inline void HoldSpam(CEmailStore& junk, const char* name, const char* to, const std::string& raw)
{
    CStoreEmail email;
    AttachRaw(email, raw);
    email.SetUID(name);
    email.SetContentWrite(1);
    email.SetSender("spammer@remote.test");
    email.envelope.AddRecipient(to);
    email.SetMeta("spamblocker", "blocked");
    ASSERT_EQ(junk.Add(&email), 0) << name;
}

// One answer of curl: the status, the header block and the body.
struct CurlExchange {
    int status = 0;
    std::string head;
    std::string body;
};

// quarn with the administration server and the web interface on free
// loopback ports, the configuration after the web interface's port and host
// from Settings, ann and the users of MoreUsers imported; SetUp waits until
// quarn serves (WaitServing).
class QuarnWebFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<int> ports = FreeLoopbackPorts(2);
        ASSERT_EQ(ports.size(), 2u);
        adminPort = ports[0];
        webPort = ports[1];
        std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        std::filesystem::copy(SourcePath("/webui"), folder.Path("webui"), std::filesystem::copy_options::recursive);
        folder.Write("users.csv", std::string(kVisitUser) + "," + kVisitPassword +
                                      ",ann@local.test,Ann Example,\r\n" + MoreUsers());
        const ProgramRun imported = RunQuarn({"-importusers", "users.csv"}, folder.Path());
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.error;
        folder.Write("quarn.cfg", "[Service]\nPort=" + std::to_string(adminPort) + "\n[WebUI]\nPort=" +
                                      std::to_string(webPort) + "\nHost=127.0.0.1\n" + Settings());
        ASSERT_NO_FATAL_FAILURE(BeforeStart());
        ASSERT_EQ(StartQuarnIn(child, folder.Path()), 0);
        ASSERT_NO_FATAL_FAILURE(WaitServing());
    }

    // Waits until quarn serves: here once the components have started on
    // the loop and the root shows its login form.
    virtual void WaitServing()
    {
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

    // The users.csv lines of users besides ann.
    virtual std::string MoreUsers() const { return {}; }
    // The configuration after the web interface's port and host.
    virtual std::string Settings() const = 0;
    // What the folder needs before quarn starts.
    virtual void BeforeStart() {}

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(webPort); }

    // curl with the cookie jar jar (a file of the test's folder): its
    // cookies sent and those the answer sets kept; arguments before the URL.
    CurlExchange Curl(const std::string& path, std::vector<std::string> arguments = {},
                      const std::string& jar = "cookies.txt")
    {
        const std::string jarPath = folder.Path(jar);
        const std::string head = folder.Path("head.txt");
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-b", jarPath, "-c", jarPath, "-D", head,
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
    int adminPort = 0;
    int webPort = 0;
};
