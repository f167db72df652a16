// The relay's connection test: its verdicts as a table, then real
// exchanges on a worker thread against smtp-sink and a python3 server that
// answers with a refusal, and the command's parameters.
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "smtp/relay/relay_test_task.h"

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/smtp_sink.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Verdict is called directly with plain values, so no connection is made and the table can use
// addresses where nothing listens.
TEST(RelayTestVerdictTest, EachAnswerGetsItsVerdict)
{
    // An ok of 0 is the failed exchange; with ok 1 the answer decides. The expected text is a
    // verdict constant, followed by the server's answer where there is one.
    struct VerdictCase {
        const char* host;
        int port;
        int ok;
        const char* answer;
        std::string expected;
    };
    const std::string greeting = "220 mail.example.test ESMTP Quarnmail ready\r\n";
    const VerdictCase cases[] = {
        {"198.18.0.1", 25, 0, "", kRelayTestNoCommunication},
        {"198.18.0.1", 25, 1, "", kRelayTestUnexpected},
        {"198.18.0.1", 25, 1, "554 no thanks\r\n", std::string(kRelayTestUnexpected) + "554 no thanks\r\n"},
        {"localhost", 25, 1, greeting.c_str(), kRelayTestItself + greeting},
        {"127.0.0.1", 25, 1, greeting.c_str(), kRelayTestItself + greeting},
        {"localhost", 2525, 1, greeting.c_str(), kRelayTestSuccess + greeting},
        {"127.0.0.2", 25, 1, greeting.c_str(), kRelayTestSuccess + greeting},
        {"localhost", 25, 1, "220 other.test ESMTP Postfix\r\n",
         std::string(kRelayTestSuccess) + "220 other.test ESMTP Postfix\r\n"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.answer);
        CHostPort endpoint(c.host, c.port, 0);
        EXPECT_EQ(CSMTPRelayTestTask::Verdict(c.ok, c.answer, endpoint, "Quarnmail"), c.expected);
    }
}

// The reply body the task produces, once its thread has finished.
std::string RunTest(const std::string& query)
{
    // The query goes into the request line as it is, so a caller must pass it already URL-encoded.
    const std::string head = "GET /SMTPRELAYTESTCONNECTION?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size()), head.data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    CAdminReply reply;
    // The result is 0 for missing parameters too; that error shows only in the reply body.
    EXPECT_EQ(StartRelayTestConnection(&request, &reply, "HELO remote.example", "HELO local.example", "Quarnmail"),
              0);
    // A reply without a source is already complete in its text; otherwise the body has to be
    // waited for.
    if (!reply.GetSource())
        return std::string(reply.text.data ? reply.text.data : "", reply.text.length);
    // EXPECT is used because ASSERT cannot return from a function that yields a string.
    EXPECT_TRUE(WaitUntil([&reply] { return reply.GetSource()->IsReady() != 0; }, 20000));
    CStr body;
    reply.GetSource()->Fill(body);
    return std::string(body.data ? body.data : "", body.length);
}

TEST(RelayTestConnectionTest, MissingParametersAreAnInternalErrorAtOnce)
{
    // In order: no port, port 0, no server, a server of dots only, and a port that is not a
    // number.
    for (const char* query : {"server=localhost", "server=localhost&port=0", "port=25", "server=...&port=25",
                              "server=localhost&port=x"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(RunTest(query), kRelayTestInternalError);
    }
}

TEST(RelayTestConnectionTest, RealServersAnswer)
{
    if (!ProgramAvailable("/usr/sbin/smtp-sink"))
        GTEST_SKIP() << "smtp-sink (postfix) is not installed";
    TempFolder sinkFolder;
    SinkServer sink;
    std::string error;
    ASSERT_TRUE(sink.Start(sinkFolder, {}, error)) << error;
    const int sinkPort = sink.port;
    // Only the start is compared, as the greeting after the verdict is smtp-sink's own wording.
    std::string answer = RunTest("server=127.0.0.1&port=" + std::to_string(sinkPort) + "&local=1");
    EXPECT_EQ(answer.rfind(kRelayTestSuccess, 0), 0u) << answer;
    EXPECT_NE(answer.find("220 "), std::string::npos) << answer;

    const int refusingPort = FreeLoopbackPort();
    ServerProcess refusing;
    // The refusal is sent before any command arrives. The recv then takes in what the client
    // sends, since closing with unread bytes can reset the connection and lose the answer. The
    // doubled backslashes leave CR LF for Python to form.
    const char* script =
        "import socket, sys\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "s.listen(8)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    c.sendall(b'554 5.7.1 no relaying for you\\r\\n')\n"
        "    c.settimeout(5)\n"
        "    try:\n"
        "        c.recv(1000)\n"
        "    except OSError:\n"
        "        pass\n"
        "    c.close()\n";
    ASSERT_TRUE(refusing.Start({"/usr/bin/python3", "-c", script, std::to_string(refusingPort)}, refusingPort, 10000,
                               error))
        << error;
    EXPECT_EQ(RunTest("server=127.0.0.1&port=" + std::to_string(refusingPort)),
              std::string(kRelayTestUnexpected) + "554 5.7.1 no relaying for you\r\n");

    // The descriptor is kept open until the end so that the port stays refusing while it is
    // tested.
    int closedPort = 0;
    const int held = HoldRefusingLoopbackPort(&closedPort);
    ASSERT_GE(held, 0);
    EXPECT_EQ(RunTest("server=127.0.0.1&port=" + std::to_string(closedPort)), kRelayTestNoCommunication);
    // This port answered in clear above; its plain 220 line is no TLS handshake, so the result is
    // no communication.
    EXPECT_EQ(RunTest("server=127.0.0.1&ssl=1&port=" + std::to_string(sinkPort)), kRelayTestNoCommunication)
        << "SSL to a plain server";
    close(held);
}

}  // namespace
