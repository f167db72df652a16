// quarn's SMTP relay draining its Queue store beside a private Postfix
// (postfix -c, its own queue and configuration folder) draining its queue,
// both delivering to the same smtp-sink on a loopback port.
// - Each round queues 10,000 messages of 5 KB (not timed): quarn's as
//   message files in its Queue store, Postfix's through its own smtpd from
//   smtp-source while delivery is deferred (defer_transports = smtp).
// - The timed part: quarn's relay passes, run as the main loop's network
//   step runs them (one socket set, no wait after a pass that did work),
//   until its queue is empty and every session idle; for Postfix, from
//   "postqueue -f" with delivery allowed again until its queue folders are
//   empty.
// - Both with 4 and with 16 connections to the sink (quarn's Connections,
//   Postfix's destination concurrency from the first message on).
// quarn deletes a delivered message (StoreSent off), as Postfix does. Both
// keep their folders below /dev/shm when it exists, else /tmp.
// Rounds alternate between the two; each benchmark reports both rates and
// "ratio", quarn's rate over Postfix's. Run as root (Postfix starts as root)
// on cores 2-7: taskset -c 2-7 build-rel/bin/bench_relay_vs_postfix
#include "bench/bench_folder.h"
#include "bench/bench_postfix.h"
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "message/store_email.h"
#include "net/socket_set.h"
#include "smtp/relay/smtp_relay.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/support/core/packed_descriptor.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kMessages = 10000;
constexpr int kMessageBytes = 5120;

std::filesystem::path Base()
{
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
}

// A bench folder below Base() that Postfix's users may enter.
class RelayFolder : public BenchFolder {
public:
    RelayFolder() : BenchFolder(Base()) { std::filesystem::permissions(path, std::filesystem::perms(0755)); }
    std::string Path(const std::string& name = "") const { return path + name; }
};

// smtp-sink taking every message, dumping none.
class Sink {
public:
    Sink()
    {
        port = FreeLoopbackPort();
        std::vector<std::string> argv = {"/usr/sbin/smtp-sink"};
        if (geteuid() == 0) {
            argv.push_back("-u");
            argv.push_back("nobody");
        }
        argv.push_back("127.0.0.1:" + std::to_string(port));
        argv.push_back("256");
        std::string error;
        ready = process.Start(argv, port, 5000, error);
    }
    int port = 0;
    bool ready = false;

private:
    ServerProcess process;
};

// One sink for the whole run, ended when the program exits.
Sink& TheSink()
{
    static Sink sink;
    return sink;
}

// A 5 KB message as smtp-source makes one: a few header fields and lines of
// text up to the size.
std::string MessageText(int number)
{
    std::string text = "From: <sender@bench.test>\r\nTo: <rcpt@remote.test>\r\nDate: Wed, 16 Dec 2026 01:00:00 "
                       "+0000\r\nMessage-Id: <" +
                       std::to_string(number) + "@bench.test>\r\nSubject: relay bench\r\n\r\n";
    while (text.size() < kMessageBytes)
        text += "La de da de da 1.\r\nLa de da de da 2.\r\nLa de da de da 3.\r\nLa de da de da 4.\r\n";
    text.resize(kMessageBytes - 2);
    text += "\r\n";
    return text;
}

// quarn's relay over its own stores, sending everything to the sink.
class QuarnRelay {
public:
    explicit QuarnRelay(int connections) : relay(nullptr)
    {
        if (!ParsePackedDescriptor(descriptor).empty())
            return;
        const char* names[5] = {"queue", "out", "retry", "error", "sent"};
        for (int i = 0; i < 5; ++i) {
            std::filesystem::create_directories(folder.Path(names[i]));
            stores[i].Open(names[i], folder.Path(std::string(names[i]) + "/").c_str(), false, -1);
        }
        relay.SetStores(&stores[0], &stores[1], &stores[2], &stores[3], &stores[4]);
        CConfig config;
        const std::string text = "[SMTPServer]\nDomains=bench.test\nDomainPrimary=bench.test\n[SMTPSender]\n"
                                 "UseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" +
                                 std::to_string(TheSink().port) + "\nConnections=" + std::to_string(connections) +
                                 "\nTLS=0\nHeloLine=HELO bench.test\nMaxRecvBps=2000000000\nMaxSendBps=2000000000\n";
        config.LoadText(text.c_str());
        relay.Configure(&config, descriptor.root, 0);
        relay.Start();
        ready = relay.connections.count == connections;
    }

    // Queues kMessages message files; false when one could not be stored.
    bool Fill()
    {
        for (int i = 0; i < kMessages; ++i) {
            CStoreEmail email;
            AttachRaw(email, MessageText(i));
            email.SetUID(("m" + std::to_string(round) + "-" + std::to_string(i)).c_str());
            email.SetContentWrite(1);
            email.SetSender("sender@bench.test");
            email.envelope.AddRecipient("rcpt@remote.test");
            if (stores[0].Add(&email) != kStorageOk)
                return false;
        }
        ++round;
        return true;
    }

    // Passes until the queue is drained; false when a message did not go.
    bool Drain()
    {
        int work = 1;
        for (;;) {
            set.Clear();
            relay.PrepareSelect(&set);
            set.Wait(work ? 0 : 10);
            work = relay.Poll(&set);
            if (!work && relay.activeCount == 0 && stores[0].Files().GetCount() == 0 &&
                stores[1].Files().GetCount() == 0)
                break;
        }
        return stores[2].Files().GetCount() == 0 && stores[3].Files().GetCount() == 0;
    }

    bool ready = false;

private:
    RelayFolder folder;
    CXMLDocument descriptor;
    CEmailStore stores[5];
    CSMTPRelay relay;
    CSocketSet set;
    int round = 0;
};

// A private Postfix relaying everything to the sink through its smtp
// client, its smtpd taking the messages smtp-source brings.
class PostfixRelay {
public:
    explicit PostfixRelay(int connections)
    {
        PrivatePostfixSettings settings;
        settings.relayHost = "127.0.0.1:" + std::to_string(TheSink().port);
        settings.mainLines = "default_destination_concurrency_limit = " + std::to_string(connections) +
                             "\ninitial_destination_concurrency = " + std::to_string(connections) +
                             "\ndefault_process_limit = 200\nmessage_size_limit = 0\ndefer_transports = smtp\n";
        std::string error;
        started = postfix.Start(folder.Path(), settings, error);
        if (!started)
            std::fprintf(stderr, "The private Postfix did not start: %s\n", error.c_str());
    }
    bool Ready() { return started; }

    // Delivery deferred, kMessages messages in through smtpd until every
    // one waits in the deferred queue, then delivery allowed again (not yet
    // asked for).
    bool Fill()
    {
        const std::string conf = postfix.server.Conf();
        if (RunTool({"postconf", "-c", conf, "-e", "defer_transports = smtp"}).exitCode != 0 ||
            RunTool({"postfix", "-c", conf, "reload"}, 60000).exitCode != 0)
            return false;
        if (RunTool({"/usr/sbin/smtp-source", "-m", std::to_string(kMessages), "-s", "20", "-l",
                     std::to_string(kMessageBytes), "-f", "sender@bench.test", "-t", "rcpt@remote.test",
                     "127.0.0.1:" + std::to_string(postfix.server.port)},
                    600000)
                .exitCode != 0)
            return false;
        for (int tries = 0; tries < 6000; ++tries) {
            if (Count("deferred") == kMessages && Count("incoming") == 0 && Count("active") == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Count("deferred") != kMessages)
            return false;
        return RunTool({"postconf", "-c", conf, "-e", "defer_transports ="}).exitCode == 0 &&
               RunTool({"postfix", "-c", conf, "reload"}, 60000).exitCode == 0;
    }

    // Asks for the deferred mail now and waits until the queue is empty.
    bool Drain()
    {
        if (RunTool({"postqueue", "-c", postfix.server.Conf(), "-f"}, 60000).exitCode != 0)
            return false;
        while (Count("deferred") + Count("active") + Count("incoming") > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

private:
    int Count(const char* name) { return postfix.server.QueueCount(name); }

    RelayFolder folder;
    BenchPostfix postfix;
    bool started = false;
};

void BM_DrainQueue(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    if (!TheSink().ready) {
        state.SkipWithError("smtp-sink did not start");
        return;
    }
    QuarnRelay quarn(connections);
    PostfixRelay postfix(connections);
    if (!quarn.ready || !postfix.Ready()) {
        state.SkipWithError("a relay did not start");
        return;
    }
    static const char* const kFailure[2] = {"quarn's relay did not deliver every message",
                                            "Postfix did not take or deliver every message"};
    InterleaveRounds(state, "postfix", kMessages, kFailure, [&](int side) -> std::optional<double> {
        if (side == 0) {
            if (!quarn.Fill())
                return std::nullopt;
            return TimedRound([&] { return quarn.Drain(); });
        }
        if (!postfix.Fill())
            return std::nullopt;
        return TimedRound([&] { return postfix.Drain(); });
    });
}

}  // namespace

BENCHMARK(BM_DrainQueue)->Arg(4)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
