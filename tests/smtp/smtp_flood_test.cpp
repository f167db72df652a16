// Hostile clients from public addresses: the suite runs itself again in a
// network namespace of its own where loopback also carries 198.18.0.7 to
// 198.18.0.10. One address holding a thousand sessions with a NOOP a
// second and trickling bytes into a command line or a message's data on
// a hundred and twenty more leaves the sessions of another address served,
// its share refused (logged once), and each trickle is cut at the line's
// or the data's deadline; private and relay addresses are not bounded. The
// built quarn, with a small pool and share, holds up to the same flood.
// The session timeout is long enough that no served client or dripper of a
// loaded machine is cut for its pauses: a trickle of a byte every half
// second outlasts it only through a deadline of the line or the data.
#include "smtp_server_fixture.h"

#include "storage/email_store.h"

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/self_namespace_run.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/smtp_flood_client.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kFloodInsideVariable[] = "QUARN_SMTP_FLOOD_NAMESPACE";
constexpr char kFlooder[] = "198.18.0.7";
constexpr char kServedClient[] = "198.18.0.8";
constexpr char kRelayingClient[] = "198.18.0.9";
constexpr char kSharedClient[] = "198.18.0.10";
constexpr int kTimeoutSeconds = 30;
constexpr int kDataTimeoutSeconds = 3;
// How long the flood waits for the server to cut a dripper greeted last.
constexpr int kCutWithinSeconds = kTimeoutSeconds + kDataTimeoutSeconds + 60;

// The [SMTPServer] lines of the timeouts.
std::string TimeoutLines()
{
    return "Timeout=" + std::to_string(kTimeoutSeconds) + "\nDataTimeout=" + std::to_string(kDataTimeoutSeconds) +
           "\n";
}

// The most times a refusal logged once a minute can be logged during a
// flood of floodMs: the server stamps it with whole seconds of the clock,
// so two may be a second less than a minute apart.
size_t MostRefusalLines(long long floodMs)
{
    return static_cast<size_t>((floodMs + 1000) / 60000) + 1;
}

bool InsideFloodNamespace()
{
    return std::getenv(kFloodInsideVariable) != nullptr;
}

TEST(SMTPFlood, InANamespaceOfItsOwn)
{
    if (InsideFloodNamespace())
        GTEST_SKIP() << "the run inside the namespace";
    ProgramRun run;
    // Past the bounds of the runs inside, so that they tell what failed.
    const std::string skip = RunSelfInNamespace({kFlooder, kServedClient, kRelayingClient, kSharedClient},
                                                "SMTPFloodInside*.*", kFloodInsideVariable, run, 900000);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("[  PASSED  ] 3 tests."), std::string::npos) << run.output << run.error;
}

// Per address, opens count connections from it at once and prints how many
// were greeted (the others are closed unanswered), then closes them.
constexpr char kShareScript[] = R"PY(
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
for address in sys.argv[3:]:
    held = [socket.create_connection(('127.0.0.1', port), timeout=60, source_address=(address, 0))
            for _ in range(count)]
    greeted = 0
    for s in held:
        try:
            greeted += s.recv(512).startswith(b'220')
        except OSError:
            pass
    for s in held:
        s.close()
    print(address, greeted)
)PY";

class SMTPFloodInside : public SMTPServerSuite {
protected:
    void SetUp() override
    {
        if (!InsideFloodNamespace())
            GTEST_SKIP() << "runs inside the namespace of SMTPFlood.InANamespaceOfItsOwn";
    }
};

TEST_F(SMTPFloodInside, OneAddressNeitherHoldsNorTricklesThePoolAway)
{
    CEmailStore recv;
    CEmailStore in;
    ASSERT_EQ(recv.Open("Recv Store", folder->Path("flood-recv").c_str(), false, -1), 0);
    ASSERT_EQ(in.Open("In Store", folder->Path("flood-in").c_str(), false, -1), 0);
    server->recvStore = &recv;
    server->inStore = &in;
    // The default pool of 100 and its share of 25 an address.
    Configure("Users=bob@local.test\n" + TimeoutLines());
    server->Lines().lines.clear();
    const auto floodStart = std::chrono::steady_clock::now();
    const ToolResult run = RunSMTPFlood(port, kFlooder, kServedClient, 1000, 120, 20, kCutWithinSeconds);
    const auto floodMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - floodStart).count();
    serving.reset();
    server->recvStore = nullptr;
    server->inStore = nullptr;
    ExpectFloodServedAndCut(run, 20);

    // The flooder's refusals were logged once a minute (a slow machine that
    // floods for longer logs them once more each further minute); the
    // clients' never.
    const size_t refusals = server->Lines().Count(std::string("Refused a connection from ") + kFlooder +
                                                  ": it holds its share of 25 connections (logged once a minute)");
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, MostRefusalLines(floodMs));
    for (const std::string& line : server->Lines().lines)
        EXPECT_EQ(line.find(std::string("Refused a connection from ") + kServedClient), std::string::npos) << line;
}

TEST_F(SMTPFloodInside, TheShareBoundsPublicAddressesOnly)
{
    Configure("ConnectionsPerAddress=2\nAllowedRelayIP=" + std::string(kRelayingClient) + "\n");
    const std::vector<std::string> lines =
        PythonLines(kShareScript, {std::to_string(port), "4", kSharedClient, kRelayingClient, "127.0.0.1"});
    serving.reset();
    const std::vector<std::string> expected = {
        std::string(kSharedClient) + " 2",  // a public address holds its share
        std::string(kRelayingClient) + " 4",   // one that may relay by its address, any number
        "127.0.0.1 4",                      // a private one, any number
    };
    EXPECT_EQ(lines, expected);
}

// The built quarn with a pool of 40 and a share of 10 an address, under
// the flood from one address: the clients of the other
// are served, each trickle is cut, and the log names the refused address
// once. The log is read after quarn stopped, since it holds lines below
// Critical in memory until a later write.
TEST(SMTPFloodInsideProgram, TheBuiltProgramServesThroughTheFlood)
{
    if (!InsideFloodNamespace())
        GTEST_SKIP() << "runs inside the namespace of SMTPFlood.InANamespaceOfItsOwn";
    const int smtpPort = FreeLoopbackPort();
    ASSERT_NE(smtpPort, 0);
    TempFolder folder;
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[SMTPServer]\nPort=" + std::to_string(smtpPort) +
                                  "\nDomains=local.test\nDomainPrimary=local.test\nUsers=bob@local.test\n"
                                  "Connections=40\nConnectionsPerAddress=10\n" + TimeoutLines());
    CChildProcess quarn;
    ASSERT_EQ(StartQuarnIn(quarn, folder.Path()), 0);
    // From 127.0.0.1, a private address the share does not bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int handle = -1;
    while ((handle = ConnectLoopbackRaw(smtpPort)) < 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << folder.Read(kQuarnLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(handle);
    const auto floodStart = std::chrono::steady_clock::now();
    const ToolResult run = RunSMTPFlood(smtpPort, kFlooder, kServedClient, 1000, 120, 20, kCutWithinSeconds);
    // The refusal is logged once a minute: a slow machine that floods for
    // longer may rightly log it once more each further minute.
    const auto floodMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - floodStart).count();
    quarn.Signal(SIGTERM);
    ASSERT_EQ(quarn.Wait(60000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(quarn.ExitCode(), 0);
    ExpectFloodServedAndCut(run, 20);

    const std::string log = folder.Read("logs/SMTP Server.log");
    const std::string refused = std::string("Refused a connection from ") + kFlooder +
                                ": it holds its share of 10 connections (logged once a minute)";
    size_t times = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
        ++times;
    EXPECT_GE(times, 1u) << log;
    EXPECT_LE(times, MostRefusalLines(floodMs)) << log;
    EXPECT_EQ(log.find(std::string("Refused a connection from ") + kServedClient), std::string::npos) << log;
}

}  // namespace
