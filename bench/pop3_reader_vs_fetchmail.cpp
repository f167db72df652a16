// The POP3 Reader checking 100 POP3 accounts of 100 messages of 5 KB each on
// a private Dovecot on loopback (plain POP3, USER/PASS, messages kept): its
// manager makes a job for every due account, its client runs them on its
// connections (8, the setting's default), and every message is routed and
// handed from the Recv store into the In store on disk. Beside it fetchmail
// polls the same 100 accounts from one run control in one run, fetching
// every message into a null delivery (--bsmtp /dev/null). Every round starts
// with emptied UID knowledge on both sides, so each fetches all 10,000
// messages. Rounds alternate; the counters are the messages per second of
// each side and "ratio", the POP3 Reader's rate over fetchmail's.
// Run on cores 2-7: taskset -c 2-7 build-rel/bin/bench_pop3_reader_vs_fetchmail
#include "bench/bench_descriptor.h"
#include "bench/bench_folder.h"
#include "bench/fetchmail_run.h"
#include "bench/interleaved_rounds.h"
#include "bench/message_lines.h"
#include "core/config/config.h"
#include "net/socket_set.h"
#include "retrieval/pop3_reader_manager.h"
#include "storage/email_store.h"
#include "tests/support/net/dovecot_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAccounts = 100;
constexpr int kMessagesPerAccount = 100;
constexpr int kMessages = kAccounts * kMessagesPerAccount;
constexpr int kMessageBytes = 5 * 1024;

std::string UserName(int account)
{
    return "user" + std::to_string(account);
}

std::string Password(int account)
{
    return "pw-" + std::to_string(account);
}

std::string MessageText(int account, int index)
{
    std::string text = "From: sender" + std::to_string(index) + "@example.test\r\nTo: " + UserName(account) +
                       "@example.test\r\nSubject: benchmark message " + std::to_string(index) +
                       "\r\nMessage-ID: <" + std::to_string(account) + "." + std::to_string(index) +
                       "@example.test>\r\n\r\n";
    return WithBodyLines(text, static_cast<size_t>(kMessageBytes));
}

struct Fixture {
    // A memory file system when there is one: the disk's syncs are not what
    // is compared.
    BenchFolder place{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path()};
    std::string folder = place.path;
    DovecotServer dovecot;
    CXMLDocument descriptor;
    std::string configText;
    std::string error;

    Fixture()
    {
        if (!LoadBenchDescriptor(descriptor)) {
            error = "the packed descriptor cannot be read";
            return;
        }
        std::vector<DovecotServer::User> users;
        for (int i = 0; i < kAccounts; ++i)
            users.push_back({UserName(i), Password(i)});
        DovecotServer::Options options;
        options.tls = false;
        if (!dovecot.Start(folder, users, options, error))
            return;
        for (int account = 0; account < kAccounts; ++account)
            for (int i = 0; i < kMessagesPerAccount; ++i)
                dovecot.AddMessage(UserName(account), MessageText(account, i));
        configText = "[POP3Reader]\n";
        std::string rc = "set no syslog\n";
        for (int i = 0; i < kAccounts; ++i) {
            const std::string n = std::to_string(i);
            configText += "POP3AccountEnable" + n + "=1\nPOP3AccountEmail" + n + "=" + UserName(i) +
                          "@example.test\nPOP3AccountServer" + n + "=127.0.0.1\nPOP3AccountPort" + n + "=" +
                          std::to_string(dovecot.pop3Port) + "\nPOP3AccountName" + n + "=" + UserName(i) +
                          "\nPOP3AccountPassword" + n + "=" + Password(i) + "\nPOP3AccountStartupMode" + n +
                          "=all\n";
            rc += "poll 127.0.0.1 service " + std::to_string(dovecot.pop3Port) + " protocol pop3\n  user \"" +
                  UserName(i) + "\" password \"" + Password(i) + "\" is root here keep fetchall sslproto \"\"\n";
        }
        const std::string rcPath = folder + "fetchmailrc";
        std::ofstream(rcPath) << rc;
        chmod(rcPath.c_str(), 0600);
        for (const char* store : {"recv", "in"})
            std::filesystem::create_directories(folder + store);
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// One check of every account by a POP3 Reader made for the round.
std::optional<double> ReaderRound(Fixture& fixture)
{
    std::filesystem::remove_all(fixture.folder + "pop3");
    std::filesystem::remove_all(fixture.folder + "in");
    std::filesystem::create_directories(fixture.folder + "in");
    CEmailStore recv;
    CEmailStore in;
    if (recv.Open("Recv", (fixture.folder + "recv").c_str(), false, -1) != 0 ||
        in.Open("In", (fixture.folder + "in").c_str(), false, -1) != 0)
        return std::nullopt;
    CPOP3ReaderManager manager(fixture.folder + "pop3/");
    manager.SetStores(nullptr, &recv, &in, nullptr);
    CConfig config;
    config.LoadText(fixture.configText.c_str());
    manager.Configure(config, fixture.descriptor.root);
    auto done = [&manager] {
        for (const auto& account : manager.Accounts())
            if (account->busy || account->lastCheck == 0)
                return false;
        return true;
    };
    return TimedRound([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            manager.POP3().PrepareSelect(&set);
            // The main loop waits up to a second, or not at all after a
            // pass that did network work.
            set.Wait(1000);
            manager.POP3().Poll(&set);
        }
        if (manager.Downloaded() != kMessages)
            std::fprintf(stderr, "POP3 Reader: %ld of %d messages\n", static_cast<long>(manager.Downloaded()),
                         kMessages);
        return done() && manager.Downloaded() == kMessages;
    });
}

std::optional<double> FetchmailRound(Fixture& fixture)
{
    // fetchmail forgets what it fetched, so that it fetches everything again.
    std::filesystem::remove(fixture.folder + "fetchids");
    return TimedRound([&] { return RunFetchmail(fixture.folder, 600000); });
}

void BM_POP3ReaderVsFetchmail(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    if (!fixture.error.empty()) {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    const char* const failure[2] = {"the POP3 Reader's checks failed", "fetchmail failed"};
    InterleaveRounds(state, "fetchmail", kMessages, failure,
                     [&](int side) { return side == 0 ? ReaderRound(fixture) : FetchmailRound(fixture); });
}

BENCHMARK(BM_POP3ReaderVsFetchmail)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
