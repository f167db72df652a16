// Downloading a POP3 mailbox of 10,000 messages of 20 KB from a private
// Dovecot on loopback (plain POP3, USER/PASS), by quarn's POP3 client (one
// session: UIDL compared with an emptied UID cache, RETR of every message
// streamed into a message stream that discards it, the e-mail built and
// handed to a manager that takes it, QUIT) beside fetchmail fetching the
// same mailbox whole in one session into a null delivery (--bsmtp
// /dev/null: no delivery agent, no SMTP). Both keep the messages on the
// server, so every round fetches all of them. Rounds alternate; the
// counters are the messages per second of each side and "ratio", quarn's
// rate over fetchmail's.
// Run on cores 2-7: taskset -c 2-7 build-rel/bin/bench_pop3_download
#include "bench/fetchmail_run.h"
#include "bench/interleaved_rounds.h"
#include "bench/message_lines.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "net/socket_set.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/eml_uid_cache.h"
#include "retrieval/pop3_client.h"
#include "retrieval/pop3_job.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/run_tool.h"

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

constexpr int kMessages = 10000;
constexpr int kMessageBytes = 20 * 1024;
const char kUser[] = "bench";
const char kPassword[] = "bench-pw";

// A message stream that keeps nothing: the null delivery of quarn's side.
class DiscardStream : public CMemStream {
public:
    int WriteEscaped(int32_t length, const char*, int) override
    {
        written += length;
        return kStreamOk;
    }
    int Write(int32_t length, const char*) override
    {
        written += length;
        return kStreamOk;
    }

private:
    int64_t written = 0;
};

class BenchManager : public CEmailProtClientManager {
public:
    CEmlUIDCache cache;
    int received = 0;
    int failures = 0;

    std::unique_ptr<CStream> CreateMessageFile(const char*) override { return std::make_unique<DiscardStream>(); }
    void DeleteMessageFile(const char*) override {}
    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return &cache; }
    int OnUIDList(const char*, const char*, const char*, time_t now, CEmlUIDList* listing, bool expire,
                  CEmlUIDList* expiry) override
    {
        return cache.Compare(now, listing, expire, expiry);
    }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>&, const char*,
                  const char*) override
    {
        ++received;
        return 0;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char*, CEmlJob*) override { ++failures; }
    void OnStepDone(const char*, const char*, CEmlJob*) override {}
};

std::string MessageText(int index)
{
    std::string text = "From: sender" + std::to_string(index) + "@example.test\r\nTo: " + kUser +
                       "@example.test\r\nSubject: benchmark message " + std::to_string(index) +
                       "\r\nMessage-ID: <" + std::to_string(index) + "@example.test>\r\n\r\n";
    return WithBodyLines(text, static_cast<size_t>(kMessageBytes));
}

struct Fixture {
    std::string folder;
    DovecotServer dovecot;
    std::string error;

    Fixture()
    {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        folder = (base / ("quarn-bench-pop3-" + std::to_string(getpid()))).string() + "/";
        std::filesystem::create_directories(folder);
        DovecotServer::Options options;
        options.tls = false;
        if (!dovecot.Start(folder, {{kUser, kPassword}}, options, error))
            return;
        for (int i = 0; i < kMessages; ++i)
            dovecot.AddMessage(kUser, MessageText(i));
        // fetchmail's run control: one poll of the whole mailbox, kept.
        const std::string rc = folder + "fetchmailrc";
        std::ofstream(rc) << "set no syslog\npoll 127.0.0.1 service " << dovecot.pop3Port
                          << " protocol pop3\n  user \"" << kUser << "\" password \"" << kPassword
                          << "\" is root here keep fetchall sslproto \"\"\n";
        chmod(rc.c_str(), 0600);
    }
    ~Fixture()
    {
        std::error_code code;
        std::filesystem::remove_all(folder, code);
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

bool QuarnRound(Fixture& fixture)
{
    BenchManager manager;
    manager.cache.SetFileName(fixture.folder + "bench.uid");
    manager.cache.SetOptions(false, true, 0);
    manager.cache.Reset();
    CPOP3Client client;
    client.manager = &manager;
    client.SetConnectionCount(1);
    client.SetMaxBps(16777216, 16777216);
    auto job = std::make_unique<CPOP3Job>(&manager, "bench@example.test", "bench", time(nullptr));
    job->endpoint.Set("127.0.0.1", fixture.dovecot.pop3Port, 0);
    job->credentials.Set(0, kUser, kPassword, 0, nullptr);
    job->AddDownloadOps(kPOP3Keep);
    job->AddQuitOps();
    client.AddJob(std::move(job));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    do {
        CSocketSet set;
        client.PrepareSelect(&set);
        // The main loop waits up to a second, or not at all after a pass
        // that did network work.
        set.Wait(1000);
        client.Poll(&set);
    } while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until);
    return !client.jobs.HasWork() && manager.received == kMessages && manager.failures == 0;
}

bool FetchmailRound(Fixture& fixture)
{
    return RunFetchmail(fixture.folder, 300000);
}

void BM_POP3DownloadVsFetchmail(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    if (!fixture.error.empty()) {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    const char* const failure[2] = {"quarn's download failed", "fetchmail failed"};
    InterleaveRounds(state, "fetchmail", kMessages, failure, [&](int side) {
        return side == 0 ? TimedRound([&] { return QuarnRound(fixture); })
                         : TimedRound([&] { return FetchmailRound(fixture); });
    });
}

BENCHMARK(BM_POP3DownloadVsFetchmail)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
