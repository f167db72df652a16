// SMTPRELAYTESTCONNECTION of the real quarn, asked with curl as an
// administrator asks: a verdict per kind of server (smtp-sink, a python3
// server that refuses, a closed port, a missing port), and quarn's own SMTP
// server answering swaks while a test waits on a server that is slow to
// greet, since the test runs on a worker thread of its own.
#include "quarn_admin_fixture.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/smtp_sink.h"
#include "tests/support/other_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The verdicts as the relay writes them.
constexpr char kVerdictInternalError[] = "Test connection failed: Internal Error\n";
constexpr char kVerdictNoCommunication[] = "Test connection failed: Couldn't communicate with server\n";
constexpr char kVerdictUnexpected[] = "Test connection failed: Server responded with unexpected response:\n";
constexpr char kVerdictSuccess[] = "Test connection successful:\n";

// Answers every connection after delay seconds with greeting, then reads
// one line and closes; greets at once when the release file exists.
// Arguments: port, delay, greeting, and the release file (optional).
constexpr char kScriptedGreeter[] = R"PY(
import os, socket, sys, threading, time
port, delay, greeting = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
release = sys.argv[4] if len(sys.argv) > 4 else ""
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(8)
def serve(c):
    until = time.monotonic() + delay
    while time.monotonic() < until and not (release and os.path.exists(release)):
        time.sleep(0.02)
    try:
        c.sendall(greeting.encode() + b'\r\n')
        c.settimeout(5)
        c.recv(1000)
    except OSError:
        pass
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

class RelayTestConnectionProgram : public QuarnAdmin {
protected:
    void SetUp() override
    {
        QuarnAdmin::SetUp();
        if (access("/usr/bin/curl", X_OK) != 0 || !ProgramAvailable("/usr/bin/swaks"))
            GTEST_SKIP() << "curl or swaks is not installed";
        StartWithSMTPServer();
    }

    // The verdict quarn gives for the query's server.
    CurlAnswer Test(const std::string& query)
    {
        return CurlGet(base + "?ACTION=SMTPRELAYTESTCONNECTION&" + query,
                       {"--max-time", "30", "-u", std::string("Administrator:") + kAdminPassword});
    }

    // A server that greets each connection after delay seconds, or at once
    // when the file release (when given) exists; its port.
    int Greeter(ServerProcess& server, const char* delay, const char* greeting, const std::string& release = "")
    {
        const int port = FreeLoopbackPort();
        std::string error;
        EXPECT_TRUE(server.Start(
            {"/usr/bin/python3", "-c", kScriptedGreeter, std::to_string(port), delay, greeting, release}, port, 10000,
            error))
            << error;
        return port;
    }
};

TEST_F(RelayTestConnectionProgram, EachServerGetsItsVerdict)
{
    TempFolder sinkFolder;
    SinkServer sink;
    std::string error;
    ASSERT_TRUE(sink.Start(sinkFolder, {}, error)) << error;
    const int sinkPort = sink.port;
    CurlAnswer answer = Test("server=127.0.0.1&port=" + std::to_string(sinkPort));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.rfind(kVerdictSuccess, 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find("\n220 "), std::string::npos) << answer.body;

    ServerProcess refusing;
    const int refusingPort = Greeter(refusing, "0", "554 5.7.1 go away");
    answer = Test("server=localhost&port=" + std::to_string(refusingPort) + "&local=1");
    EXPECT_EQ(answer.body, std::string(kVerdictUnexpected) + "554 5.7.1 go away\r\n");

    int closedPort = 0;
    const int held = HoldRefusingLoopbackPort(&closedPort);
    ASSERT_GE(held, 0);
    EXPECT_EQ(Test("server=127.0.0.1&port=" + std::to_string(closedPort)).body, kVerdictNoCommunication);
    close(held);
    EXPECT_EQ(Test("server=127.0.0.1").body, kVerdictInternalError);
    EXPECT_EQ(Test("port=25").body, kVerdictInternalError);
}

TEST_F(RelayTestConnectionProgram, SwaksIsAnsweredWhileATestWaits)
{
    ServerProcess slow;
    // It greets once swaks is done (at most 20 s on).
    const std::string swaksDoneFile = (folder / "swaks-done").string();
    const int slowPort = Greeter(slow, "20", "220 slow.test ESMTP at last", swaksDoneFile);
    using Clock = std::chrono::steady_clock;
    Clock::time_point testDone, swaksDone;
    CurlAnswer verdict;
    ToolResult swaks;
    RunOnThreads(2, "Client", [&](int which) {
        if (which == 0) {
            verdict = Test("server=127.0.0.1&port=" + std::to_string(slowPort));
            testDone = Clock::now();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        swaks = RunTool({"swaks", "--server", "127.0.0.1", "--port", std::to_string(smtpPort), "--to",
                         "bob@local.test", "--quit-after", "EHLO", "--timeout", "10"},
                        15000);
        swaksDone = Clock::now();
        WriteFile(swaksDoneFile, "");
    });
    EXPECT_EQ(verdict.body, std::string(kVerdictSuccess) + "220 slow.test ESMTP at last\r\n");
    EXPECT_EQ(swaks.exitCode, 0) << swaks.output;
    EXPECT_NE(swaks.output.find("<-  250"), std::string::npos) << swaks.output;
    EXPECT_LT(swaksDone, testDone) << "the SMTP server answered while the test connection waited";
}

}  // namespace
