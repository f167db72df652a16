// Downloading a mailbox over IMAP: 10,000 messages of 20 KB from dovecot's
// imapd on loopback (plain IMAP, as on one host), each written into a new
// message file of a receiving store and handed to a manager that takes it,
// beside python3's imaplib fetching the same folder on one connection, one
// UID FETCH per message as the client does, each message written to a file
// of its own. Both sides leave the messages on the server; rounds are taken
// in turn.
#include "bench/bench_imap.h"
#include "retrieval/imap_job.h"
#include "bench/interleaved_rounds.h"
#include "storage/email_store.h"
#include "tests/support/net/dovecot_server.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr int kMessages = 10000;
constexpr size_t kMessageBytes = 20 * 1024;

std::string MessageOf(int index)
{
    std::string text = "From: sender" + std::to_string(index) + "@example.org\r\nTo: alice@example.org\r\n"
                       "Subject: benchmark message " + std::to_string(index) + "\r\nMessage-ID: <" +
                       std::to_string(index) + "@bench.example>\r\n\r\n";
    while (text.size() < kMessageBytes - 80)
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(text.size()) + "\r\n";
    text.resize(kMessageBytes - 2);
    return text + "\r\n";
}

constexpr const char kImaplibFetch[] = R"PY(
import imaplib, os, sys
port, folder = int(sys.argv[1]), sys.argv[2]
m = imaplib.IMAP4('127.0.0.1', port)
m.login('alice', 's3cret')
m.select('INBOX')
typ, data = m.uid('FETCH', '1:*', '(FLAGS)')
uids = [line.split(b'UID ')[1].split(b' ')[0].rstrip(b')') for line in data if line]
for uid in uids:
    typ, data = m.uid('FETCH', uid, '(BODY[])')
    with open(os.path.join(folder, uid.decode() + '.eml'), 'wb') as out:
        out.write(data[0][1])
m.logout()
)PY";

struct Fixture {
    DovecotImap server{false};
    TempFolder store;
    TempFolder fetched;
    std::string script;

    Fixture()
    {
        if (!server.ready)
            return;
        server.FillInbox("alice", kMessages, MessageOf);
        script = fetched.Write("fetch.py", kImaplibFetch);
        // The first SELECT builds dovecot's index: not part of any round.
        server.Tool({"count", "INBOX"});
    }
};

bool QuarnRound(Fixture& fixture)
{
    CEmailStore recv;
    if (recv.Open("Recv Store", fixture.store.Path().c_str(), false, -1) != 0)
        return false;
    BenchIMAPManager manager;
    manager.recvStore = &recv;
    CIMAPClient client;
    client.manager = &manager;
    UnboundedRates(client);
    auto job = std::make_unique<CIMAPJob>(&manager, "bench", "download", time(nullptr));
    job->endpoint.Set("127.0.0.1", fixture.server.port, 0);
    job->credentials.Set(4, "alice", "s3cret", 0, nullptr);
    job->AddDownloadOps("INBOX", nullptr, 0, false, false);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    const bool ran = RunIMAPJobs(client);
    return ran && manager.taken == kMessages && std::filesystem::is_empty(fixture.store.Path());
}

bool ImaplibRound(Fixture& fixture)
{
    const std::string folder = fixture.fetched.Path("messages");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const ToolResult run =
        RunTool({"python3", fixture.script, std::to_string(fixture.server.port), folder}, 600000);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    return run.exitCode == 0 && files == static_cast<size_t>(kMessages);
}

void BM_IMAPDownload(benchmark::State& state)
{
    Fixture fixture;
    if (!fixture.server.ready) {
        state.SkipWithError(("dovecot did not start: " + fixture.server.error).c_str());
        return;
    }
    static const char* const kFailure[2] = {"quarn did not fetch every message",
                                            "imaplib did not fetch every message"};
    InterleaveRounds(state, "imaplib", kMessages, kFailure, [&](int side) -> std::optional<double> {
        return TimedRound([&] { return side == 0 ? QuarnRound(fixture) : ImaplibRound(fixture); });
    });
}
BENCHMARK(BM_IMAPDownload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
