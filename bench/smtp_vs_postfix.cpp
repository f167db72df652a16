// quarn's SMTP server beside a private Postfix smtpd (postfix -c, its own
// queue and configuration folder, on a loopback port), configured alike:
// no DNS look-ups of clients, the same certificate for STARTTLS, no limits
// on connections per client. Measured with the same blocking clients:
// - EHLO/QUIT sessions per second from 20 clients at once (connect, read
//   the greeting, EHLO, QUIT, close), with no other clients and with 2,000
//   idle sessions open on the server measured (each past its greeting);
// - STARTTLS sessions per second from 20 clients (EHLO, STARTTLS, the TLS
//   handshake, EHLO and QUIT under TLS).
// Rounds alternate between the two servers; each benchmark reports both
// rates and "ratio", quarn's rate over Postfix's. quarn runs its one main
// loop thread, as in the service; Postfix runs its process per session.
// Run on cores 2-7: taskset -c 2-7 build/bin/bench_smtp_vs_postfix
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "net/cert_store.h"
#include "smtp/smtp_server.h"
#include "tests/support/core/packed_descriptor.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/other_thread.h"
#include "net/socket_set.h"
#include "platform/thread.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 20;
constexpr int kSessionsPerClient = 50;
constexpr int kIdle = 2000;

// A blocking client socket with Nagle's algorithm off (as both servers set
// on their side), read line by line.
class Client {
public:
    explicit Client(int port) : handle(ConnectLoopbackRaw(port))
    {
        int on = 1;
        if (handle >= 0)
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client()
    {
        if (tls)
            SSL_free(tls);
        if (handle >= 0)
            close(handle);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Ok() const { return handle >= 0; }
    bool Send(const char* text)
    {
        const int length = static_cast<int>(strlen(text));
        if (tls)
            return SSL_write(tls, text, length) == length;
        return send(handle, text, length, MSG_NOSIGNAL) == length;
    }
    // Reads a whole reply; true when its code is code.
    bool Expect(const char* code)
    {
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n")) == std::string::npos) {
                char buffer[4096];
                const int got = tls ? SSL_read(tls, buffer, sizeof buffer)
                                    : static_cast<int>(recv(handle, buffer, sizeof buffer, 0));
                if (got <= 0)
                    return false;
                pending.append(buffer, static_cast<size_t>(got));
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (line.size() < 4 || line[3] != '-')
                return line.compare(0, 3, code) == 0;
        }
    }
    bool StartTLS(SSL_CTX* context)
    {
        tls = SSL_new(context);
        return tls && SSL_set_fd(tls, handle) == 1 && SSL_connect(tls) == 1;
    }

private:
    int handle;
    SSL* tls = nullptr;
    std::string pending;
};

bool PlainSession(int port)
{
    Client client(port);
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
    Client client(port);
    return client.Ok() && client.Expect("220") && client.Send("EHLO bench.test\r\n") && client.Expect("250") &&
           client.Send("STARTTLS\r\n") && client.Expect("220") && client.StartTLS(ClientContext()) &&
           client.Send("EHLO bench.test\r\n") && client.Expect("250") && client.Send("QUIT\r\n") &&
           client.Expect("221");
}

// A folder of its own below /tmp, removed with the object (the test
// support's folder asserts through the test framework, which benchmarks do
// not link).
class BenchFolder {
public:
    BenchFolder()
    {
        char pattern[] = "/tmp/quarn-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = std::string(made ? made : "/tmp") + "/";
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string Path(const std::string& name = "") const { return path + name; }

private:
    std::string path;
};

// The folder both servers take their certificate from: an EC P-256
// certificate for localhost in certs/smtp.pem, its key in certs/smtp.key.
BenchFolder& Folder()
{
    static BenchFolder* folder = [] {
        auto* made = new BenchFolder;
        std::filesystem::create_directories(made->Path("certs"));
        RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                 "2", "-subj", "/CN=localhost", "-keyout", made->Path("certs/smtp.key"), "-out",
                 made->Path("certs/smtp.pem")});
        return made;
    }();
    return *folder;
}

class QuarnServer {
public:
    QuarnServer() : server(nullptr, nullptr, nullptr)
    {
        port = FreeLoopbackPort();
        if (!ParsePackedDescriptor(descriptor).empty())
            return;
        SetCertificateFolder(Folder().Path("certs/").c_str());
        CConfig config;
        const std::string text = "[SMTPServer]\nPort=" + std::to_string(port) +
                                 "\nHost=127.0.0.1\nSSLCert=smtp\nConnections=" + std::to_string(kIdle + 64) +
                                 "\nTimeout=600\nDomains=bench.test\nDomainPrimary=bench.test\n";
        config.LoadText(text.c_str());
        server.Configure(&config, descriptor.root, 0);
        int result = 0;
        server.StartListening(&result, nullptr, nullptr, nullptr);
        loop.StartBody([this](std::stop_token stop) {
            // As the main loop's network step: one set, no wait after a
            // pass that did work.
            CSocketSet set;
            int work = 0;
            while (!stop.stop_requested()) {
                set.Clear();
                server.PrepareSelect(&set);
                set.Wait(work ? 0 : 10);
                work = server.Poll(&set);
            }
        });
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

// A private Postfix: its configuration, queue and data folders below a
// folder of its own; started with postfix -c and stopped the same way.
class PostfixServer {
public:
    PostfixServer()
    {
        port = FreeLoopbackPort();
        namespace fs = std::filesystem;
        const std::string base = folder.Path();
        fs::create_directories(base + "conf");
        fs::create_directories(base + "queue");
        fs::create_directories(base + "data");
        RunTool({"chown", "postfix", base + "data"});
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(base + "conf/main.cf")
            << "compatibility_level = 3.6\nqueue_directory = " << base << "queue\ndata_directory = " << base
            << "data\ncommand_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
               "meta_directory = /etc/postfix\nshlib_directory = /usr/lib/postfix\nmail_owner = postfix\n"
               "setgid_group = postdrop\nmyhostname = bench.test\nmydestination =\ninet_interfaces = 127.0.0.1\n"
               "inet_protocols = ipv4\nsmtpd_peername_lookup = no\ndisable_dns_lookups = yes\n"
               "smtp_dns_support_level = disabled\nalias_maps =\nalias_database =\n"
               "default_process_limit = " << kIdle + 200 << "\nsmtpd_client_connection_count_limit = 0\n"
               "smtpd_client_connection_rate_limit = 0\nsmtpd_timeout = 600s\n"
               "smtpd_tls_security_level = may\nsmtpd_tls_cert_file = " << Folder().Path("certs/smtp.pem")
            << "\nsmtpd_tls_key_file = " << Folder().Path("certs/smtp.key")
            << "\nsyslog_name = postfix-bench\nmaillog_file_prefixes = " << base << "\nmaillog_file = " << base
            << "maillog\n";
        std::ofstream(base + "conf/master.cf")
            << "127.0.0.1:" << port << " inet n - n - - smtpd\n"
               "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
               "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\n"
               "defer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\nverify unix - - n - 1 verify\n"
               "proxymap unix - - n - - proxymap\nanvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\n"
               "postlog unix-dgram n - n - 1 postlogd\ntlsmgr unix - - n 1000? 1 tlsmgr\n";
        RunTool({"postfix", "-c", base + "conf", "set-permissions"}, 60000);
        started = RunTool({"postfix", "-c", base + "conf", "start"}, 60000).exitCode == 0;
        // The master binds the port once it runs.
        for (int tries = 0; started && tries < 200 && !Listening(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PostfixServer()
    {
        if (started)
            RunTool({"postfix", "-c", folder.Path("conf"), "stop"}, 60000);
    }
    bool Ready() { return started && Listening(); }

    int port = 0;

private:
    bool Listening()
    {
        Client probe(port);
        return probe.Ok() && probe.Expect("220");
    }

    BenchFolder folder;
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
std::vector<std::unique_ptr<Client>> OpenIdle(int port, int count)
{
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>(port);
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
        std::vector<std::unique_ptr<Client>> idle = OpenIdle(ports[side], idleCount);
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

}  // namespace

BENCHMARK(BM_EhloQuitSessions)->Arg(0)->Arg(kIdle)->Iterations(5)->UseManualTime();
BENCHMARK(BM_StartTLSSessions)->Iterations(5)->UseManualTime();
