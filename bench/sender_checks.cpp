// DNSL checks of 20 SMTP sessions at once, as the main loop runs them:
// each session checks its own client addresses one message after another
// (a reset, then runs of its checks until they are no longer pending),
// every session stepped once per pass, a 5 ms pause after a pass in which
// every check was waiting. Two zones served by dnsmasq on loopback, one
// listing every address (weight), one none. Each iteration starts cold:
// new addresses, so every lookup asks the server. Reported: DNSL checks
// (two questions each) per second; there is no reference beside it.
#include "bench/bench_dnsbl_server.h"
#include "message/email.h"
#include "message/mail_address.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_session.h"
#include "smtp/sender_check_settings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSessions = 20;
constexpr int kChecksPerSession = 50;

// A session that only runs its DNSL check, for its current client.
class BenchSession : public CSenderCheckSession {
public:
    explicit BenchSession(const CSenderCheckSettings& settings) : settings(settings)
    {
        BuildChecks(checks);
    }

    // Starts the check of a new message from client.
    void NewMessage(std::string address)
    {
        client = std::move(address);
        checks.Reset(kCheckPhaseMail, 0);
        done = false;
    }
    // One step: a run of the checks; true once they are no longer pending.
    bool Step()
    {
        if (!done)
            done = checks.Run(*this, kCheckPhaseMail, reply) != kCheckPending;
        return done;
    }

    CSenderCheckList checks;
    bool done = true;

protected:
    const CSenderCheckSettings& CheckSettings() override { return settings; }
    const char* ClientIP() override { return client.c_str(); }
    CEmail* CheckMessage() override { return nullptr; }
    const CMailAddress& EnvelopeSender() override { return sender; }
    const char* HeloName() override { return "client.bench"; }
    bool IsAuthenticated() override { return false; }
    bool IsRelayIP(const char*) override { return false; }
    bool IsExplicitlyAllowed() override { return false; }
    bool IsSenderAllowed() override { return false; }
    time_t SessionClock() override { return 0; }
    CLog* CheckLog() override { return nullptr; }
    void CountBlocked(int) override {}

private:
    const CSenderCheckSettings& settings;
    std::string client;
    CMailAddress sender{"someone@sender.bench"};
    CStr reply;
};

void BM_DNSLChecksOf20Sessions(benchmark::State& state)
{
    BenchBlockListServer& server = BlockListServer();
    if (server.port == 0) {
        state.SkipWithError(server.error.c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CSenderCheckSettings settings;
        settings.AddZones(false, "a.bench,b.bench", 1);
        settings.dnsl->SetServers({"127.0.0.1"}, server.port);
        std::vector<std::unique_ptr<BenchSession>> sessions;
        std::vector<int> next(kSessions, 0);
        for (int i = 0; i < kSessions; ++i)
            sessions.push_back(std::make_unique<BenchSession>(settings));
        ++round;
        state.ResumeTiming();
        int finished = 0;
        while (finished < kSessions) {
            bool moved = false;
            finished = 0;
            for (int i = 0; i < kSessions; ++i) {
                BenchSession& session = *sessions[i];
                if (session.Step() && next[i] < kChecksPerSession) {
                    // Public addresses of 198.18.0.0/15, new in every round.
                    const int n = (round * kSessions + i) * kChecksPerSession + next[i]++;
                    session.NewMessage("198." + std::to_string(18 + ((n >> 16) & 1)) + "." +
                                       std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255));
                    session.Step();
                    moved = true;
                } else if (session.done && next[i] >= kChecksPerSession) {
                    ++finished;
                }
            }
            if (!moved && finished < kSessions)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSessions * kChecksPerSession);
}

BENCHMARK(BM_DNSLChecksOf20Sessions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
