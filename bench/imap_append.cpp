// Uploading over IMAP as IMAP Push does: 5,000 messages of 20 KB appended
// to dovecot's imapd on loopback over one connection (one job whose
// operations are the APPENDs), beside python3's imaplib appending the same
// messages on one connection of its own. Each side appends to a mailbox of
// its own user; rounds are taken in turn.
#include "bench/bench_imap.h"
#include "retrieval/imap_job.h"
#include "bench/interleaved_rounds.h"
#include "foundation/files/mem_stream.h"
#include "tests/support/net/dovecot_server.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// With 20 * 1024 bytes a message, a round uploads 5000 * 20480 = 102,400,000 bytes on each side.
constexpr int kMessages = 5000;
constexpr size_t kMessageBytes = 20 * 1024;

// Takes the port, the message file and the count as arguments. A refused APPEND exits with 1, and
// an uncaught exception also gives a nonzero status, which is how ImaplibRound learns of a
// failure.
constexpr const char kImaplibAppend[] = R"PY(
import imaplib, sys
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
data = open(path, 'rb').read()
m = imaplib.IMAP4('127.0.0.1', port)
m.login('bob', 'b0b-pass')
for i in range(count):
    typ, _ = m.append('INBOX', None, None, data)
    if typ != 'OK':
        sys.exit(1)
m.logout()
)PY";

// The result is exactly kMessageBytes long: 20478 bytes plus the closing CRLF make 20480.
std::string Message()
{
    std::string text = "From: sender@example.org\r\nTo: alice@example.org\r\nSubject: pushed message\r\n\r\n";
    while (text.size() < kMessageBytes - 80)
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(text.size()) + "\r\n";
    text.resize(kMessageBytes - 2);
    return text + "\r\n";
}

// Made once and shared by all rounds, so starting dovecot is in no measured time. Members are
// initialised in the order declared, so the server's folder and the message exist when the
// constructor body writes the files. No round empties the mailboxes; each grows by kMessages per
// round.
struct Fixture {
    DovecotImap server{false};
    std::string message = Message();
    std::string messagePath;
    std::string script;

    Fixture()
    {
        messagePath = server.folder.Write("message.eml", message);
        script = server.folder.Write("append.py", kImaplibAppend);
    }
};

bool QuarnRound(Fixture& fixture)
{
    // The client keeps a pointer to the manager, so the manager is declared first and destroyed
    // last.
    BenchIMAPManager manager;
    CIMAPClient client;
    client.manager = &manager;
    UnboundedRates(client);
    auto job = std::make_unique<CIMAPJob>(&manager, "bench", "append", time(nullptr));
    job->endpoint.Set("127.0.0.1", fixture.server.port, 0);
    job->credentials.Set(4, "alice", "s3cret", 0, nullptr);
    for (int i = 0; i < kMessages; ++i) {
        // Each operation is given a stream of its own, since ownership moves into the job.
        // Building these streams is part of the measured round.
        auto stream = std::make_unique<CMemStream>();
        stream->Write(static_cast<int32_t>(fixture.message.size()), fixture.message.data());
        job->AddAppendOp("INBOX", nullptr, nullptr, static_cast<int64_t>(fixture.message.size()), std::move(stream),
                         0);
    }
    // Queued after the last APPEND, so that the session ends once the uploads are through.
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    const bool ran = RunIMAPJobs(client);
    // Both are needed: the client's run must succeed and the manager must have counted no error.
    return ran && manager.errors == 0;
}

bool ImaplibRound(Fixture& fixture)
{
    // The measured time includes starting the Python interpreter and reading the message file; the
    // run is limited to 300000 ms, five minutes.
    const ToolResult run = RunTool({"python3", fixture.script, std::to_string(fixture.server.port),
                                    fixture.messagePath, std::to_string(kMessages)},
                                   300000);
    return run.exitCode == 0;
}

void BM_IMAPAppend(benchmark::State& state)
{
    Fixture fixture;
    if (!fixture.server.ready) {
        state.SkipWithError(("dovecot did not start: " + fixture.server.error).c_str());
        return;
    }
    static const char* const kFailure[2] = {"quarn's APPENDs failed", "imaplib's APPENDs failed"};
    InterleaveRounds(state, "imaplib", kMessages, kFailure, [&](int side) -> std::optional<double> {
        return TimedRound([&] { return side == 0 ? QuarnRound(fixture) : ImaplibRound(fixture); });
    });
}
// Two iterations let each side go first once: quarn then imaplib, then imaplib then quarn. The
// time reported is the one InterleaveRounds sets.
BENCHMARK(BM_IMAPAppend)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
