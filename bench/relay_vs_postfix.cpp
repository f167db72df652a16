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

Sink& TheSink()
{
    static Sink* sink = new Sink;
    return *sink;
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
            email.AddRecipient("rcpt@remote.test");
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
        port = FreeLoopbackPort();
        namespace fs = std::filesystem;
        const std::string base = folder.Path();
        fs::create_directories(base + "conf");
        fs::create_directories(base + "queue");
        fs::create_directories(base + "data");
        RunTool({"chown", "postfix", base + "data"});
        std::ofstream(base + "conf/main.cf")
            << "compatibility_level = 3.6\nqueue_directory = " << base << "queue\ndata_directory = " << base
            << "data\ncommand_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
               "meta_directory = /etc/postfix\nshlib_directory = /usr/lib/postfix\nmail_owner = postfix\n"
               "setgid_group = postdrop\nmyhostname = bench.test\nmydestination =\ninet_interfaces = 127.0.0.1\n"
               "inet_protocols = ipv4\nsmtpd_peername_lookup = no\ndisable_dns_lookups = yes\n"
               "smtp_dns_support_level = disabled\nalias_maps =\nalias_database =\nmynetworks = 127.0.0.0/8\n"
               "relayhost = [127.0.0.1]:"
            << TheSink().port << "\ndefault_destination_concurrency_limit = " << connections
            << "\ninitial_destination_concurrency = " << connections
            << "\ndefault_process_limit = 200\nsmtp_tls_security_level = none\nsmtpd_tls_security_level = none\n"
               "message_size_limit = 0\nsmtpd_client_connection_count_limit = 0\n"
               "smtpd_client_connection_rate_limit = 0\nsyslog_name = postfix-relay-bench\nmaillog_file = "
            << base << "maillog\nmaillog_file_prefixes = " << base << "\ndefer_transports = smtp\n";
        std::ofstream(base + "conf/master.cf")
            << "127.0.0.1:" << port << " inet n - n - - smtpd\n"
               "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
               "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\n"
               "defer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\nverify unix - - n - 1 verify\n"
               "flush unix n - n 1000? 0 flush\nproxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\n"
               "relay unix - - n - - smtp\nshowq unix n - n - - showq\nerror unix - - n - - error\n"
               "retry unix - - n - - error\ndiscard unix - - n - - discard\nanvil unix - - n - 1 anvil\n"
               "scache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n";
        RunTool({"postfix", "-c", base + "conf", "set-permissions"}, 60000);
        started = RunTool({"postfix", "-c", base + "conf", "start"}, 60000).exitCode == 0;
        for (int tries = 0; started && tries < 200 && ConnectLoopbackRaw(port) < 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PostfixRelay()
    {
        if (started)
            RunTool({"postfix", "-c", folder.Path("conf"), "stop"}, 60000);
    }
    bool Ready() { return started; }

    // Delivery deferred, kMessages messages in through smtpd until every
    // one waits in the deferred queue, then delivery allowed again (not yet
    // asked for).
    bool Fill()
    {
        const std::string conf = folder.Path("conf");
        if (RunTool({"postconf", "-c", conf, "-e", "defer_transports = smtp"}).exitCode != 0 ||
            RunTool({"postfix", "-c", conf, "reload"}, 60000).exitCode != 0)
            return false;
        if (RunTool({"/usr/sbin/smtp-source", "-m", std::to_string(kMessages), "-s", "20", "-l",
                     std::to_string(kMessageBytes), "-f", "sender@bench.test", "-t", "rcpt@remote.test",
                     "127.0.0.1:" + std::to_string(port)},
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
        if (RunTool({"postqueue", "-c", folder.Path("conf"), "-f"}, 60000).exitCode != 0)
            return false;
        while (Count("deferred") + Count("active") + Count("incoming") > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

private:
    // Files in one of the queue's folders (its hashed subfolders included).
    int Count(const char* name)
    {
        int count = 0;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator walk(folder.Path("queue/") + name, error), end;
             !error && walk != end; walk.increment(error))
            if (walk->is_regular_file(error))
                ++count;
        return count;
    }

    RelayFolder folder;
    int port = 0;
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
