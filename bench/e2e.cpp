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
// Three loads: one session sending every message over one connection (an
// archiver in front of one busy sender), one session opening a connection
// per message (as most sending servers do), and 20 sessions at once, a new
// connection per message. BM_SessionSteps times the steps of one message
// over a connection of its own as its client sees them (E2E_STEP_CONNECTIONS
// connections a round, one after the other, 400 by default): connect to
// greeting, EHLO, MAIL, RCPT, DATA, the message to its 250, QUIT to 221, the
// server's close and the whole exchange, medians of every round of a side.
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
#include "bench/bench_smtp_client.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/net/private_postfix.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // Forgets every file; a round of expected messages begins.
    void Clear(int expected)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(dumps, error), end; !error && it != end; it.increment(error))
            std::filesystem::remove(it->path(), error);
        read.clear();
        arrived.assign(static_cast<size_t>(expected) + 1, false);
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
        return distinct + 1 >= static_cast<int>(arrived.size());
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

// Sends the round's messages to port over sessions sessions, each opening
// a new connection per message, or with oneConnection every message over
// one connection; true when smtp-source had every one accepted.
bool SendRound(int port, int round, int sessions, bool oneConnection)
{
    std::vector<std::string> argv = {"/usr/sbin/smtp-source", "-s", std::to_string(sessions), "-l",
                                     std::to_string(kMessageBytes), "-m", std::to_string(Messages()), "-N", "-S",
                                     RoundSubject(round), "-f", "bench@local.test", "-t", "rcpt@remote.test", "-M",
                                     "client.test", "127.0.0.1:" + std::to_string(port)};
    if (oneConnection)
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

// The two servers side by side and the counters their rounds gather.
struct SideBySide {
    Quarn quarn;
    Postfix postfix;
    double whole[2] = {0, 0};
    double accept[2] = {0, 0};
    double load = 0;
    int duplicates[2] = {0, 0};
    int64_t rounds = 0;

    int Port(int side) { return side == 0 ? quarn.smtpPort : postfix.postfix.port; }
};

// Runs rounds of messages messages on quarn and Postfix in turn, the order
// alternating: send(side, round) has them accepted (false when one was
// refused), then the round waits until the sink holds every message and
// the server's queue is empty (and quarn's store has indexed every one).
// The iteration's time is both rounds' whole-way seconds. Sets the
// counters; false when the benchmark stopped.
template <class Send>
bool EndToEndRounds(benchmark::State& state, SideBySide& both, int messages, Send&& send)
{
    for (auto _ : state) {
        double seconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const int side = static_cast<int>((both.rounds + turn) % 2);
            const int round = static_cast<int>(both.rounds * 2 + turn);
            TheSink().Clear(messages);
            const auto start = std::chrono::steady_clock::now();
            if (!send(side, round)) {
                state.SkipWithError(side == 0 ? "quarn refused a message" : "Postfix refused a message");
                return false;
            }
            const auto accepted = std::chrono::steady_clock::now();
            const bool done =
                side == 0 ? Await(
                                [&] {
                                    return TheSink().HoldsEvery() && both.quarn.Queued() == 0 &&
                                           both.quarn.Archived(round) >= messages;
                                },
                                3600)
                          : Await([&] { return TheSink().HoldsEvery() && both.postfix.Queued() == 0; }, 3600);
            const auto end = std::chrono::steady_clock::now();
            if (!done) {
                state.SkipWithError(side == 0 ? "quarn did not relay and archive every message"
                                              : "Postfix did not relay every message");
                return false;
            }
            both.duplicates[side] += TheSink().duplicates;
            both.accept[side] += std::chrono::duration<double>(accepted - start).count();
            const double taken = std::chrono::duration<double>(end - start).count();
            both.whole[side] += taken;
            seconds += taken;
            double average[1] = {0};
            if (getloadavg(average, 1) == 1)
                both.load += average[0];
        }
        state.SetIterationTime(seconds);
        ++both.rounds;
    }
    const double sent = static_cast<double>(messages) * static_cast<double>(both.rounds);
    state.counters["quarn_per_s"] = sent / both.whole[0];
    state.counters["postfix_per_s"] = sent / both.whole[1];
    state.counters["ratio"] = both.whole[1] / both.whole[0];
    state.counters["quarn_accept_per_s"] = sent / both.accept[0];
    state.counters["postfix_accept_per_s"] = sent / both.accept[1];
    state.counters["accept_ratio"] = both.accept[1] / both.accept[0];
    state.counters["quarn_duplicates"] = both.duplicates[0];
    state.counters["postfix_duplicates"] = both.duplicates[1];
    state.counters["load_avg"] = both.load / static_cast<double>(2 * both.rounds);
    return true;
}

// Starts both servers; null (the benchmark stopped) when one did not start.
std::unique_ptr<SideBySide> StartBoth(benchmark::State& state)
{
    if (geteuid() != 0 || !TheSink().ready) {
        state.SkipWithError("needs root and smtp-sink");
        return nullptr;
    }
    auto both = std::make_unique<SideBySide>();
    if (!both->quarn.ready || !both->postfix.ready) {
        state.SkipWithError("quarn or Postfix did not start");
        return nullptr;
    }
    return both;
}

// Arguments: the sessions at once, and whether each sends every message
// over one connection (1) or opens a connection per message (0).
void BM_EndToEnd(benchmark::State& state)
{
    const int sessions = static_cast<int>(state.range(0));
    const bool oneConnection = state.range(1) != 0;
    std::unique_ptr<SideBySide> both = StartBoth(state);
    if (both)
        EndToEndRounds(state, *both, Messages(), [&](int side, int round) {
            return SendRound(both->Port(side), round, sessions, oneConnection);
        });
}

// The steps of one message over a connection of its own, as its client
// sees each: from connect to the greeting, each command to its reply (the
// message's "data" step from its first byte to the 250 after it), the
// server's close after the 221, and the whole exchange.
enum Step { kConnect, kEhlo, kMail, kRcpt, kData, kMessage, kQuit, kClose, kWhole, kSteps };
constexpr const char* kStepNames[kSteps] = {"connect", "ehlo", "mail", "rcpt", "data", "message", "quit", "close",
                                            "whole"};

// A message as smtp-source makes one, with the recipient's number in
// X-Rcpt-Args for the sink, of kMessageBytes, ended by the lone dot.
std::string StepMessage(int number, int round)
{
    std::string text = "From: <bench@local.test>\r\nTo: <" + std::to_string(number) +
                       "rcpt@remote.test>\r\nSubject: " + RoundSubject(round) + "\r\nX-Rcpt-Args: <" +
                       std::to_string(number) + "rcpt@remote.test>\r\n\r\n";
    while (text.size() < kMessageBytes)
        text += "La de da de da 1.\r\nLa de da de da 2.\r\nLa de da de da 3.\r\nLa de da de da 4.\r\n";
    text.resize(kMessageBytes - 2);
    return text + "\r\n.\r\n";
}

// One message over a connection of its own to port, its steps' seconds
// appended to steps; false when a reply was not the one expected.
bool TimedExchange(int port, int number, int round, std::vector<double> (&steps)[kSteps])
{
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto mark = begin;
    auto took = [&](Step step) {
        const auto now = Clock::now();
        steps[step].push_back(std::chrono::duration<double>(now - mark).count());
        mark = now;
        return true;
    };
    const std::string rcpt = "RCPT TO:<" + std::to_string(number) + "rcpt@remote.test>\r\n";
    const std::string message = StepMessage(number, round);
    BenchSMTPClient client(port);
    const bool ok = client.Ok() && client.Expect("220") && took(kConnect) && client.Send("EHLO client.test\r\n") &&
                    client.Expect("250") && took(kEhlo) && client.Send("MAIL FROM:<bench@local.test>\r\n") &&
                    client.Expect("250") && took(kMail) && client.Send(rcpt.c_str()) && client.Expect("250") &&
                    took(kRcpt) && client.Send("DATA\r\n") && client.Expect("354") && took(kData) &&
                    client.Send(message.data(), message.size()) && client.Expect("250") && took(kMessage) &&
                    client.Send("QUIT\r\n") && client.Expect("221") && took(kQuit) && client.AwaitClose() &&
                    took(kClose);
    if (ok)
        steps[kWhole].push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    return ok;
}

double MedianMs(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2] * 1000;
}

// Connections a round of the step timings: 400, or E2E_STEP_CONNECTIONS.
int StepConnections()
{
    const char* given = std::getenv("E2E_STEP_CONNECTIONS");
    return given && atoi(given) > 0 ? atoi(given) : 400;
}

// One message per connection, one connection after the other, each step
// timed; the rounds end as the whole-way ones do, so that each begins with
// both servers idle. Counters: the median milliseconds of each step,
// "quarn_<step>_ms" and "postfix_<step>_ms", beside the rates.
void BM_SessionSteps(benchmark::State& state)
{
    std::unique_ptr<SideBySide> both = StartBoth(state);
    if (!both)
        return;
    const int connections = StepConnections();
    std::vector<double> steps[2][kSteps];
    const bool done = EndToEndRounds(state, *both, connections, [&](int side, int round) {
        for (int number = 1; number <= connections; ++number)
            if (!TimedExchange(both->Port(side), number, round, steps[side]))
                return false;
        return true;
    });
    if (!done)
        return;
    for (int step = 0; step < kSteps; ++step) {
        state.counters[std::string("quarn_") + kStepNames[step] + "_ms"] = MedianMs(steps[0][step]);
        state.counters[std::string("postfix_") + kStepNames[step] + "_ms"] = MedianMs(steps[1][step]);
    }
}

}  // namespace

BENCHMARK(BM_EndToEnd)
    ->ArgNames({"sessions", "one_connection"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({20, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SessionSteps)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
