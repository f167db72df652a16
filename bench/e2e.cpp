// The whole mail flow under load: smtp-source sends 20,000 messages of
// 5 KB through the real quarn, which archives each in the store it starts
// beside itself (ostrel) and relays each to smtp-sink as its smart host; a
// round ends when the sink holds every message and the store has indexed
// every one. Beside it a private Postfix (postfix -c folders, its master in
// the foreground) takes the same load and relays it to the same sink; its
// round ends when the sink holds every message and its queue is empty. Both
// keep their files on the same disk-backed file system and sync them (quarn
// syncs each message file and its folder before it answers; Postfix fsyncs
// each queue file). From the same rounds, the seconds until smtp-source had
// every message accepted give the accept rates.
// Like for like: both servers run on the same two cores (quarn and its
// store on every core they are given, Postfix's processes likewise), the
// load (smtp-source, smtp-sink, the polls) on two others; both log each
// message at their usual level. smtp-source numbers its recipients (-N), so
// a message is told by its number at the sink: a round is whole when every
// number arrived, and a number that arrives twice counts as a duplicate.
// Two loads: one session sending every message over one connection (an
// archiver in front of one busy sender), and 20 sessions at once, a new
// session per message.
// Rounds alternate between the two. Counters: messages per second end to
// end ("quarn_per_s", "postfix_per_s", "ratio"), accepted per second
// ("quarn_accept_per_s", "postfix_accept_per_s", "accept_ratio"), the
// duplicates each side delivered ("quarn_duplicates", "postfix_duplicates")
// and the machine's load average over the last minute, taken after each
// round ("load_avg", their mean).
// Run as root (Postfix starts as root) from a Release build:
//   build-rel/bin/bench_e2e
// E2E_MESSAGES=n sends n messages a round instead (a shorter run);
// E2E_SERVER_CORES and E2E_LOAD_CORES name the servers' and the load's cores
// as taskset -c does ("2-3" and "4-5" by default).
#include "bench/bench_cores.h"
#include "bench/bench_folder.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/net/private_postfix.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages a round: 20,000, or E2E_MESSAGES.
int Messages()
{
    static const int messages = [] {
        const char* given = std::getenv("E2E_MESSAGES");
        return given && atoi(given) > 0 ? atoi(given) : 20000;
    }();
    return messages;
}
constexpr int kMessageBytes = 5120;
constexpr char kPassword[] = "Bench-Adm1n";

// Moves the calling thread onto the servers' or the load's cores; what it
// starts from then on (a server's processes, smtp-source, curl) runs there.
void RunOnServerCores()
{
    RunOnBenchCores("E2E_SERVER_CORES", "2-3");
}
void RunOnLoadCores()
{
    RunOnBenchCores("E2E_LOAD_CORES", "4-5");
}

// The messages of a round are told apart by their subject.
std::string RoundSubject(int round)
{
    return "Benchround" + std::to_string(round);
}

// Polls condition every 250 ms (a round takes tens of seconds) for at most
// limitSeconds.
template <class Condition>
bool Await(Condition&& condition, int limitSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

int FilesIn(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// smtp-sink taking every message into a file of its own (named by the
// second it came and a random number), and the numbers of the recipients
// that arrived, read from each file once.
class Sink {
public:
    // Started on the load's cores, as everything the bench does from then on.
    Sink()
    {
        RunOnLoadCores();
        std::filesystem::permissions(folder.path, std::filesystem::perms(0755));
        dumps = folder.path + "dumps/";
        std::filesystem::create_directories(dumps);
        chmod(dumps.c_str(), 0777);
        port = FreeLoopbackPort();
        std::string error;
        ready = process.Start({"/usr/sbin/smtp-sink", "-u", "nobody", "-d", dumps + "%H%M%S.",
                               "127.0.0.1:" + std::to_string(port), "256"},
                              port, 5000, error);
    }
    void Clear()
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(dumps, error), end; !error && it != end; it.increment(error))
            std::filesystem::remove(it->path(), error);
        read.clear();
        arrived.assign(static_cast<size_t>(Messages()) + 1, false);
        distinct = 0;
        duplicates = 0;
    }
    // Reads the files that came since the last call: true when every
    // recipient number of the round has arrived.
    bool HoldsEvery()
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(dumps, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (read.count(name))
                continue;
            const int number = RecipientNumber(it->path().string());
            // A file still being written may not name its recipient yet.
            if (number < 0)
                continue;
            read.insert(name);
            if (number == 0 || number >= static_cast<int>(arrived.size()) || arrived[static_cast<size_t>(number)]) {
                ++duplicates;
                continue;
            }
            arrived[static_cast<size_t>(number)] = true;
            ++distinct;
        }
        return distinct >= Messages();
    }

    int port = 0;
    bool ready = false;
    // Files whose recipient number had come before (or is no number of the
    // round).
    int duplicates = 0;

private:
    // The number smtp-source put before the recipient's name
    // ("X-Rcpt-Args: <17rcpt@remote.test>"); -1 when the file has none yet.
    static int RecipientNumber(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::string line;
        static constexpr char kRecipient[] = "X-Rcpt-Args: <";
        while (std::getline(file, line)) {
            if (line.compare(0, sizeof kRecipient - 1, kRecipient) == 0)
                return atoi(line.c_str() + sizeof kRecipient - 1);
            if (line.empty() || line == "\r")
                break;
        }
        return -1;
    }

    BenchFolder folder;
    std::string dumps;
    ServerProcess process;
    std::set<std::string> read;
    std::vector<bool> arrived;
    int distinct = 0;
};

// Made once, and ended with the program (its process and folder with it).
Sink& TheSink()
{
    static Sink sink;
    return sink;
}

// Sends the round's messages to port over sessions sessions (one session
// sends every message over its one connection; more open a new one per
// message); true when smtp-source had every one accepted.
bool SendRound(int port, int round, int sessions)
{
    std::vector<std::string> argv = {"/usr/sbin/smtp-source", "-s", std::to_string(sessions), "-l",
                                     std::to_string(kMessageBytes), "-m", std::to_string(Messages()), "-N", "-S",
                                     RoundSubject(round), "-f", "bench@local.test", "-t", "rcpt@remote.test", "-M",
                                     "client.test", "127.0.0.1:" + std::to_string(port)};
    if (sessions == 1)
        argv.insert(argv.begin() + 1, "-d");
    const ToolResult run = RunTool(argv, 3600000);
    return run.exitCode == 0 && run.output.find("error") == std::string::npos;
}

// The real quarn with its store, archiving passing mail and relaying it all
// to the sink, on every core it is given, logging at its default level.
class Quarn {
public:
    Quarn()
    {
        const std::string base = folder.path;
        std::vector<int> ports = FreeLoopbackPorts(2);
        if (ports.size() != 2 || !LayOutOstrelFolder(base, store))
            return;
        smtpPort = ports[0];
        adminPort = ports[1];
        WriteOstrelAdministeredConfiguration(base, store, "Ostrel-Bench-Pw");
        std::filesystem::create_symlink(QuarnProgram(), base + "quarn");
        std::filesystem::copy_file(QuarnDescriptorFile(), base + "quarn.cfgml");
        std::ofstream(base + "quarn.cfg")
            << "[Service]\nCPUAffinity=0\nPort=" << adminPort << "\n[Administrator]\nPassword=" << kPassword
            << "\n[SMTPServer]\nPort=" << smtpPort
            << "\nHost=127.0.0.1\nDomains=local.test\nDomainPrimary=local.test\nConnections=100\nTimeout=600\n"
               "MaxRecvBps=2000000000\nMaxSendBps=2000000000\n[SMTPSender]\nUseSmartHost=1\nSmartHost=127.0.0.1\n"
               "SmartPort="
            << TheSink().port
            << "\nTLS=0\nConnections=20\nMaxRecvBps=2000000000\nMaxSendBps=2000000000\n[Archiver]\nEnableSMTP=1\n"
               "ArchiveStorePort="
            << store.admin << "\nArchiveStoreIndexPort=" << store.index << "\nArchiveStoreQueryPort=" << store.query
            << "\n";
        const std::string program = base + "quarn";
        const char* argv[] = {program.c_str(), nullptr};
        SpawnOptions options;
        options.folder = base.c_str();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        RunOnServerCores();
        const int started = child.Start(argv[0], argv, options);
        RunOnLoadCores();
        if (started != 0)
            return;
        ready = Await([&] { return ConnectLoopbackRaw(smtpPort) >= 0 || child.Ended(); }, 120) && !child.Ended() &&
                Await([&] { return OstrelAnswersReady(store.index); }, 120);
    }
    ~Quarn()
    {
        child.Signal(SIGTERM);
        child.Wait(60000, nullptr);
    }

    // How many messages with the round's subject the store has indexed; -1
    // when the query failed.
    int Archived(int round)
    {
        const ToolResult run =
            RunTool({"curl", "-s", "--max-time", "60", "--digest", "-u", std::string("Administrator:") + kPassword,
                     "http://127.0.0.1:" + std::to_string(adminPort) + "/?ACTION=EXPORTQUERYLIST&count=1&subj=" +
                         RoundSubject(round)},
                    70000);
        const size_t at = run.output.find("total=\"");
        return run.exitCode == 0 && at != std::string::npos ? atoi(run.output.c_str() + at + 7) : -1;
    }

    int Queued()
    {
        int count = 0;
        for (const char* store : {"emailrecv", "emailin", "emailprocess", "emailqueue", "emailout", "emailretry"})
            count += FilesIn(folder.path + store);
        return count;
    }

    bool ready = false;
    int smtpPort = 0;

private:
    BenchFolder folder;
    OstrelPorts store;
    int adminPort = 0;
    CChildProcess child;
};

// The private Postfix relaying everything to the sink, its processes on the
// servers' cores.
class Postfix {
public:
    Postfix()
    {
        std::filesystem::permissions(folder.path, std::filesystem::perms(0755));
        PrivatePostfixSettings settings;
        settings.relayHost = "127.0.0.1:" + std::to_string(TheSink().port);
        settings.mainLines = "message_size_limit = 0\nsmtpd_timeout = 600s\ndefault_process_limit = 200\n";
        std::string error;
        RunOnServerCores();
        ready = postfix.Start(folder.path, settings, error);
        RunOnLoadCores();
    }
    int Queued()
    {
        return postfix.QueueCount("incoming") + postfix.QueueCount("active") + postfix.QueueCount("deferred") +
               postfix.QueueCount("maildrop");
    }

    bool ready = false;
    PrivatePostfix postfix;

private:
    BenchFolder folder;
};

void BM_EndToEnd(benchmark::State& state)
{
    if (geteuid() != 0 || !TheSink().ready) {
        state.SkipWithError("needs root and smtp-sink");
        return;
    }
    const int sessions = static_cast<int>(state.range(0));
    Quarn quarn;
    Postfix postfix;
    if (!quarn.ready || !postfix.ready) {
        state.SkipWithError("quarn or Postfix did not start");
        return;
    }
    double whole[2] = {0, 0}, accept[2] = {0, 0}, load = 0;
    int duplicates[2] = {0, 0};
    int64_t rounds = 0;
    for (auto _ : state) {
        double both = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const int side = static_cast<int>((rounds + turn) % 2);
            const int round = static_cast<int>(rounds * 2 + turn);
            TheSink().Clear();
            const auto start = std::chrono::steady_clock::now();
            if (!SendRound(side == 0 ? quarn.smtpPort : postfix.postfix.port, round, sessions)) {
                state.SkipWithError(side == 0 ? "quarn refused a message" : "Postfix refused a message");
                return;
            }
            const auto accepted = std::chrono::steady_clock::now();
            const bool done =
                side == 0 ? Await(
                                [&] {
                                    return TheSink().HoldsEvery() && quarn.Queued() == 0 &&
                                           quarn.Archived(round) >= Messages();
                                },
                                3600)
                          : Await([&] { return TheSink().HoldsEvery() && postfix.Queued() == 0; }, 3600);
            const auto end = std::chrono::steady_clock::now();
            if (!done) {
                state.SkipWithError(side == 0 ? "quarn did not relay and archive every message"
                                              : "Postfix did not relay every message");
                return;
            }
            duplicates[side] += TheSink().duplicates;
            accept[side] += std::chrono::duration<double>(accepted - start).count();
            const double seconds = std::chrono::duration<double>(end - start).count();
            whole[side] += seconds;
            both += seconds;
            double average[1] = {0};
            if (getloadavg(average, 1) == 1)
                load += average[0];
        }
        state.SetIterationTime(both);
        ++rounds;
    }
    const double messages = static_cast<double>(Messages()) * static_cast<double>(rounds);
    state.counters["quarn_per_s"] = messages / whole[0];
    state.counters["postfix_per_s"] = messages / whole[1];
    state.counters["ratio"] = whole[1] / whole[0];
    state.counters["quarn_accept_per_s"] = messages / accept[0];
    state.counters["postfix_accept_per_s"] = messages / accept[1];
    state.counters["accept_ratio"] = accept[1] / accept[0];
    state.counters["quarn_duplicates"] = duplicates[0];
    state.counters["postfix_duplicates"] = duplicates[1];
    state.counters["load_avg"] = load / static_cast<double>(2 * rounds);
}

}  // namespace

BENCHMARK(BM_EndToEnd)->ArgName("sessions")->Arg(1)->Arg(20)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
