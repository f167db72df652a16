// quarn's SMTP server beside a private Postfix smtpd (postfix -c, its own
// queue and configuration folder, on a loopback port), configured alike:
// no DNS look-ups of clients, the same certificate for STARTTLS, no limits
// on connections per client. Measured with the same blocking clients:
// - EHLO/QUIT sessions per second from 20 clients at once (connect, read
//   the greeting, EHLO, QUIT, close), with no other clients and with 2,000
//   idle sessions open on the server measured (each past its greeting);
// - STARTTLS sessions per second from 20 clients (EHLO, STARTTLS, the TLS
//   handshake, EHLO and QUIT under TLS).
// - messages queued for good: smtp-source (Postfix's own load generator,
//   20 sessions at once, a new session per message) sending 20,000
//   messages of 5 KB, and messages of 1 MB and 10 MB for the megabytes per
//   second. quarn answers each message once its file and folder are synced
//   into its In store; Postfix once cleanup has written and fsynced its
//   queue file (the messages are held, so nothing delivers them). quarn
//   runs with its built-in limits (4 sessions, MaxRecvBps 1048576 kbit/s,
//   about 1 Gbit/s shared by the sessions, so that a message of 10 MB fits
//   in a session's first second) and tuned (100 sessions, no rate that
//   holds a session back).
// - messages queued for good over one session (smtp-source -s 1 -d: every
//   message over one connection, as from one busy sender), 2,000 messages
//   of 5 KB a round (SMTP_ONE_SESSION_MESSAGES), quarn tuned: each message
//   waits for its 250 before the next goes, so the rate is the latency of
//   one hand-off to the disk. Both servers run on the same cores
//   (SMTP_SERVER_CORES, 2-3 by default: quarn's loop and its sync threads,
//   Postfix's processes) and smtp-source on others (SMTP_LOAD_CORES, 4-5).
// Rounds alternate between the two servers; each benchmark reports both
// rates and "ratio", quarn's rate over Postfix's. quarn runs its one main
// loop thread, as in the service; Postfix runs its process per session.
// Run on cores 2-7: taskset -c 2-7 build/bin/bench_smtp_vs_postfix
// SMTP_MESSAGES=n sends n small messages a round instead of 20,000 (a
// shorter run).
#include "bench/bench_cores.h"
#include "bench/bench_folder.h"
#include "bench/bench_postfix.h"
#include "bench/bench_smtp_client.h"
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "net/cert_store.h"
#include "smtp/smtp_server.h"
#include "storage/email_store.h"
#include "tests/support/core/packed_descriptor.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/other_thread.h"
#include "net/socket_set.h"
#include "platform/thread.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 20;
constexpr int kSessionsPerClient = 50;
constexpr int kIdle = 2000;

bool PlainSession(int port)
{
    BenchSMTPClient client(port);
    return client.Ok() && client.Expect("220") && client.Send("EHLO bench.test\r\n") && client.Expect("250") &&
           client.Send("QUIT\r\n") && client.Expect("221");
}

SSL_CTX* ClientContext()
{
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        return made;
    }();
    return context;
}

bool TLSSession(int port)
{
    BenchSMTPClient client(port);
    return client.Ok() && client.Expect("220") && client.Send("EHLO bench.test\r\n") && client.Expect("250") &&
           client.Send("STARTTLS\r\n") && client.Expect("220") && client.StartTLS(ClientContext()) &&
           client.Send("EHLO bench.test\r\n") && client.Expect("250") && client.Send("QUIT\r\n") &&
           client.Expect("221");
}

// The folder both servers take their certificate from: an EC P-256
// certificate for localhost in certs/smtp.pem, its key in certs/smtp.key.
BenchFolder& Folder()
{
    static BenchFolder* folder = [] {
        auto* made = new BenchFolder;
        std::filesystem::create_directories(made->path + "certs");
        RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                 "2", "-subj", "/CN=localhost", "-keyout", made->path + "certs/smtp.key", "-out",
                 made->path + "certs/smtp.pem"});
        return made;
    }();
    return *folder;
}

// Runs the server's passes on loop as the main loop's network step does:
// one set, no wait after a pass that did work.
void Serve(CSMTPServer& server, CThread& loop)
{
    loop.StartBody([&server](std::stop_token stop) {
        CSocketSet set;
        int work = 0;
        while (!stop.stop_requested()) {
            set.Clear();
            server.PrepareSelect(&set);
            set.Wait(work ? 0 : 10);
            work = server.Poll(&set);
        }
    });
}

class QuarnServer {
public:
    QuarnServer() : server(nullptr, nullptr, nullptr)
    {
        port = FreeLoopbackPort();
        if (!ParsePackedDescriptor(descriptor).empty())
            return;
        SetCertificateFolder((Folder().path + "certs/").c_str());
        CConfig config;
        const std::string text = "[SMTPServer]\nPort=" + std::to_string(port) +
                                 "\nHost=127.0.0.1\nSSLCert=smtp\nConnections=" + std::to_string(kIdle + 64) +
                                 "\nTimeout=600\nDomains=bench.test\nDomainPrimary=bench.test\n";
        config.LoadText(text.c_str());
        server.Configure(&config, descriptor.root, 0);
        int result = 0;
        server.StartListening(&result, nullptr, nullptr, nullptr);
        Serve(server, loop);
        serving = true;
    }
    ~QuarnServer()
    {
        loop.Stop();
        SetCertificateFolder(nullptr);
    }
    bool Ready() const { return serving && server.plain.listening; }

    int port = 0;

private:
    CXMLDocument descriptor;
    CSMTPServer server;
    CThread loop{"smtp bench"};
    bool serving = false;
};

// quarn's SMTP server taking messages into its In store, below a folder of
// its own on the same file system as Postfix's queue, with the built-in
// limits or tuned; its loop runs as the service's main loop does.
class QuarnMailServer {
public:
    explicit QuarnMailServer(bool tuned) : server(nullptr, nullptr, nullptr)
    {
        port = FreeLoopbackPort();
        if (!ParsePackedDescriptor(descriptor).empty())
            return;
        recv.Open("Recv Store", (folder.path + "recv").c_str(), false, -1);
        in.Open("In Store", (folder.path + "in").c_str(), false, -1);
        CConfig config;
        const std::string text = "[SMTPServer]\nPort=" + std::to_string(port) +
                                 "\nHost=127.0.0.1\nTimeout=600\nDomains=bench.test\nDomainPrimary=bench.test\n" +
                                 (tuned ? "Connections=100\nMaxRecvBps=2000000000\nMaxSendBps=2000000000\n"
                                        : "Connections=4\nMaxRecvBps=1048576\nMaxSendBps=1048576\n");
        config.LoadText(text.c_str());
        server.Configure(&config, descriptor.root, 0);
        server.recvStore = &recv;
        server.inStore = &in;
        int result = 0;
        server.StartListening(&result, nullptr, nullptr, nullptr);
        Serve(server, loop);
        serving = true;
    }
    ~QuarnMailServer() { loop.Stop(); }
    bool Ready() const { return serving && server.plain.listening; }
    // Deletes the received messages.
    void Clear()
    {
        in.Clear(-1);
        recv.Clear(-1);
    }
    int64_t Stored() { return in.Files().GetCount(); }

    int port = 0;

private:
    BenchFolder folder;
    CXMLDocument descriptor;
    CEmailStore recv;
    CEmailStore in;
    CSMTPServer server;
    CThread loop{"smtp mail bench"};
    bool serving = false;
};

// A private Postfix whose smtpd holds what it takes.
class PostfixServer {
public:
    PostfixServer()
    {
        PrivatePostfixSettings settings;
        settings.mainLines = "default_process_limit = " + std::to_string(kIdle + 200) +
                             "\nsmtpd_timeout = 600s\nsmtpd_tls_security_level = may\nsmtpd_tls_cert_file = " +
                             Folder().path + "certs/smtp.pem\nsmtpd_tls_key_file = " + Folder().path +
                             "certs/smtp.key\n"
                             // Held: cleanup writes and fsyncs the queue file, nothing delivers it.
                             "message_size_limit = 0\nsmtpd_recipient_restrictions = check_client_access "
                             "static:HOLD, permit_mynetworks, reject\n";
        settings.moreServices = "tlsmgr unix - - n 1000? 1 tlsmgr\n";
        std::string error;
        started = postfix.Start(folder.path, settings, error);
        if (!started)
            std::fprintf(stderr, "The private Postfix did not start: %s\n", error.c_str());
        port = postfix.server.port;
    }
    bool Ready() { return started && Listening(); }
    // Deletes the held messages.
    void Clear() { RunTool({"postsuper", "-c", postfix.server.Conf(), "-d", "ALL"}, 120000); }

    int port = 0;

private:
    bool Listening()
    {
        BenchSMTPClient probe(port);
        return probe.Ok() && probe.Expect("220");
    }

    BenchFolder folder;
    BenchPostfix postfix;
    bool started = false;
};

// The two servers, made once for all benchmarks.
struct Servers {
    QuarnServer quarn;
    PostfixServer postfix;
};

Servers& Both()
{
    static Servers* servers = new Servers;
    return *servers;
}

// Opens count sessions that stay past their greeting; empty on failure.
std::vector<std::unique_ptr<BenchSMTPClient>> OpenIdle(int port, int count)
{
    std::vector<std::unique_ptr<BenchSMTPClient>> idle;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<BenchSMTPClient>(port);
        if (!client->Ok() || !client->Expect("220"))
            return {};
        idle.push_back(std::move(client));
    }
    return idle;
}

// Runs rounds of kClients x kSessionsPerClient sessions on each server in
// turn, the order alternating; reports both rates and the ratio.
template <class Session>
void Interleaved(benchmark::State& state, int idleCount, Session session)
{
    Servers& servers = Both();
    if (!servers.quarn.Ready() || !servers.postfix.Ready()) {
        state.SkipWithError("a server did not start");
        return;
    }
    const rlim_t files = static_cast<rlim_t>(2 * idleCount + 512);
    if (RaiseFileLimit(files) < files) {
        state.SkipWithError("the open-file limit is too low");
        return;
    }
    const int ports[2] = {servers.quarn.port, servers.postfix.port};
    static const char* const kFailure[2] = {"a session with quarn failed, or it refused the idle sessions",
                                            "a session with Postfix failed, or it refused the idle sessions"};
    InterleaveRounds(state, "postfix", kClients * kSessionsPerClient, kFailure, [&](int side) -> std::optional<double> {
        std::vector<std::unique_ptr<BenchSMTPClient>> idle = OpenIdle(ports[side], idleCount);
        if (static_cast<int>(idle.size()) != idleCount)
            return std::nullopt;
        return TimedRound([&] {
            std::atomic<int> failed{0};
            const bool started = RunOnThreads(kClients, "bench client", [&](int) {
                for (int s = 0; s < kSessionsPerClient; ++s)
                    if (!session(ports[side]))
                        ++failed;
            });
            return started && failed == 0;
        });
    });
}

void BM_EhloQuitSessions(benchmark::State& state)
{
    Interleaved(state, static_cast<int>(state.range(0)), PlainSession);
}

void BM_StartTLSSessions(benchmark::State& state)
{
    Interleaved(state, 0, TLSSession);
}


// quarn with either limits beside the one Postfix, made once.
struct MailServers {
    QuarnMailServer builtIn{false};
    QuarnMailServer tuned{true};
};

MailServers& Mail()
{
    static MailServers* servers = new MailServers;
    return *servers;
}

// smtp-source's sessions, each sending count messages of length bytes to
// port (a new session per message, or with oneSession every message over
// one session); true when every message was accepted.
bool SendMessages(int port, int count, int length, bool oneSession = false)
{
    std::vector<std::string> argv = {"/usr/sbin/smtp-source", "-s", oneSession ? "1" : std::to_string(kClients),
                                     "-l", std::to_string(length), "-m", std::to_string(count), "-f",
                                     "bench@remote.test", "-t", "ann@bench.test", "-M", "client.test",
                                     "127.0.0.1:" + std::to_string(port)};
    if (oneSession)
        argv.insert(argv.begin() + 1, "-d");
    const ToolResult run = RunTool(argv, 1800000);
    return run.exitCode == 0 && run.output.find("error") == std::string::npos;
}

// Rounds of count messages of length bytes, quarn and Postfix in turn; the
// rates in messages (unit 0) or megabytes (unit 1048576) per second.
void MessageRounds(benchmark::State& state, QuarnMailServer& quarn, PostfixServer& postfix, int count, int length,
                   double unit, bool oneSession = false)
{
    if (!quarn.Ready() || !postfix.Ready()) {
        state.SkipWithError("a server did not start");
        return;
    }
    static const char* const kFailure[2] = {"quarn refused a message", "Postfix refused a message"};
    const double work = unit > 0 ? static_cast<double>(count) * length / unit : count;
    InterleaveRounds(state, "postfix", work, kFailure, [&](int side) -> std::optional<double> {
        quarn.Clear();
        postfix.Clear();
        const int port = side == 0 ? quarn.port : postfix.port;
        std::optional<double> taken = TimedRound([&] { return SendMessages(port, count, length, oneSession); });
        if (taken && side == 0 && quarn.Stored() != count)
            return std::nullopt;
        return taken;
    });
}

// Small messages a round: 20,000, or SMTP_MESSAGES.
int SmallMessages()
{
    const char* given = std::getenv("SMTP_MESSAGES");
    return given && atoi(given) > 0 ? atoi(given) : 20000;
}

void BM_SmallMessages(benchmark::State& state)
{
    const bool tuned = state.range(0) != 0;
    MessageRounds(state, tuned ? Mail().tuned : Mail().builtIn, Both().postfix, SmallMessages(), 5120, 0);
}

void BM_LargeMessagesMBps(benchmark::State& state)
{
    const int megabytes = static_cast<int>(state.range(0));
    const bool tuned = state.range(1) != 0;
    MessageRounds(state, tuned ? Mail().tuned : Mail().builtIn, Both().postfix, megabytes == 1 ? 200 : 40,
                  megabytes * 1048576, 1048576);
}

// quarn (tuned) and a Postfix of their own, both started from the servers'
// cores, so that quarn's loop, the threads it starts and Postfix's
// processes all run there.
struct PinnedServers {
    PinnedServers()
    {
        RunOnBenchCores("SMTP_SERVER_CORES", "2-3");
        quarn = std::make_unique<QuarnMailServer>(true);
        postfix = std::make_unique<PostfixServer>();
        RunOnBenchCores("SMTP_LOAD_CORES", "4-5");
    }
    std::unique_ptr<QuarnMailServer> quarn;
    std::unique_ptr<PostfixServer> postfix;
};

void BM_OneSessionMessages(benchmark::State& state)
{
    static PinnedServers* servers = new PinnedServers;
    const char* given = std::getenv("SMTP_ONE_SESSION_MESSAGES");
    const int count = given && atoi(given) > 0 ? atoi(given) : 2000;
    RunOnBenchCores("SMTP_LOAD_CORES", "4-5");
    MessageRounds(state, *servers->quarn, *servers->postfix, count, 5120, 0, true);
}

}  // namespace

BENCHMARK(BM_OneSessionMessages)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SmallMessages)->ArgName("tuned")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LargeMessagesMBps)->ArgNames({"MB", "tuned"})->ArgsProduct({{1, 10}, {0, 1}})->Iterations(3)->UseManualTime();
BENCHMARK(BM_EhloQuitSessions)->Arg(0)->Arg(kIdle)->Iterations(5)->UseManualTime();
BENCHMARK(BM_StartTLSSessions)->Iterations(5)->UseManualTime();
