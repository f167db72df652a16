// The archive store's requests over HTTP, against the real ostrel program
// on loopback, one connection per request as the client makes them: a
// search of a small store (30 messages) and the fetch of a 140 KB message,
// each beside the status request on the same port (what a request costs
// that does no work), in interleaved rounds. The fetch is also set beside
// reading the same bytes from a file. Counters give the median and p99 in
// ms of each side and the ratio of the medians; the program's resident
// memory after the rounds is given in MB.
//
// Ingest: 20,000 messages uploaded by 1 or 8 clients (multipart adds of
// about 1 MiB, as the client sends them) into a fresh store, timed until
// its queue is empty, beside a python3 script inserting the same subjects
// and bodies into an FTS5 table (batches of 512 in WAL with full syncs);
// the program's anonymous and file-backed memory once the queue is empty
// and again two seconds later.
#include "bench_ostrel.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"
#include "tests/support/other_thread.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallStore = 30;
constexpr int kBigWords = 16000;

double Ms(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// A line of /proc/<pid>/status ("VmRSS", "RssAnon", "RssFile") in MB.
double MemoryMb(pid_t pid, const std::string& key = "VmRSS")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return atof(line.c_str() + key.size() + 1) / 1024;
    return 0;
}

double ResidentMb(pid_t pid)
{
    return MemoryMb(pid);
}

// Body text of words; seed picks the words.
std::string BodyWords(int words, uint32_t seed)
{
    std::string text;
    for (int w = 0; w < words; ++w) {
        seed = seed * 1103515245u + 12345u;
        uint32_t pick = (seed >> 8) % 5000;
        // Low words are common, as in mail.
        text += "word" + std::to_string(pick % (1 + pick % 97)) + (w % 12 == 11 ? "\r\n" : " ");
    }
    return text;
}

// A message file of the archiver's kind: header, subject, body.
std::string MessageFileOf(const std::string& subject, const std::string& body)
{
    std::string text = "Subject: " + subject + "\r\nFrom: a@example.org\r\nTo: b@example.org\r\n\r\n" + body;
    char header[32];
    snprintf(header, sizeof header, "TWKML100EMAIL%13zu", text.size());
    return header + text;
}

std::string MessageFile(const std::string& subject, int words)
{
    std::string text;
    for (int w = 0; w < words; ++w)
        text += "word" + std::to_string((w * 7919) % 5000) + (w % 12 == 11 ? "\r\n" : " ");
    return MessageFileOf(subject, text);
}

// The store with its small corpus and the big message, filled once.
struct RequestStore {
    BenchOstrel ostrel;
    std::string bigRef;
    std::string bigCopy;  // the big message's raw bytes in a plain file
    std::string failure;

    RequestStore()
    {
        if (!ostrel.Ready()) {
            failure = ostrel.failure;
            return;
        }
        std::vector<std::string> paths;
        for (int i = 0; i < kSmallStore; ++i) {
            paths.push_back(ostrel.QueueFolder() + "m" + std::to_string(i) + ".twml");
            std::ofstream(paths.back(), std::ios::binary) << MessageFile("small " + std::to_string(i), 200);
        }
        std::string big = MessageFile("bigmessage", kBigWords);
        paths.push_back(ostrel.QueueFolder() + "big.twml");
        std::ofstream(paths.back(), std::ios::binary) << big;
        bigCopy = ostrel.folder.path + "big.eml";
        std::ofstream(bigCopy, std::ios::binary) << big.substr(26);
        std::string body = FormatArchiveAddList(paths);
        if (HttpExchange(ostrel.ports.index, "POST /?action=addeml&delete=true HTTP/1.1\r\n", &body).status != 200) {
            failure = "the add was refused";
            return;
        }
        for (int round = 0; round < 600; ++round) {
            ArchiveStoreStatus status;
            HttpAnswer answer = HttpGet(ostrel.ports.index, "/?action=status");
            if (answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) && status.queue == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        HttpAnswer found = HttpGet(ostrel.ports.query, "/?action=query&flags=255&index=eml&subject=bigmessage");
        size_t at = found.body.find("ref=\"");
        if (found.status != 200 || at == std::string::npos || found.body.find("total=\"1\"") == std::string::npos) {
            failure = "the big message was not found";
            return;
        }
        bigRef = found.body.substr(at + 5, found.body.find('"', at + 5) - at - 5);
    }
};

RequestStore* Store(benchmark::State& state)
{
    static RequestStore store;
    if (store.failure.empty())
        return &store;
    state.SkipWithError(store.failure.c_str());
    return nullptr;
}

// Rounds of ours, then the status request, then the other reference when
// given; counters as the header says.
template <class Ours, class Other>
void RunRounds(benchmark::State& state, RequestStore& store, Ours&& ours, const char* otherName, Other&& other)
{
    std::vector<double> oursMs, statusMs, otherMs;
    for (auto _ : state) {
        auto began = Clock::now();
        if (!ours()) {
            state.SkipWithError("a request failed");
            return;
        }
        oursMs.push_back(Ms(began));
        began = Clock::now();
        if (HttpGet(store.ostrel.ports.query, "/?action=status").status != 200) {
            state.SkipWithError("the status request failed");
            return;
        }
        statusMs.push_back(Ms(began));
        if (otherName) {
            began = Clock::now();
            other();
            otherMs.push_back(Ms(began));
        }
        state.SetIterationTime(oursMs.back() / 1000);
    }
    state.counters["p50_ms"] = Percentile(oursMs, 0.5);
    state.counters["p99_ms"] = Percentile(oursMs, 0.99);
    state.counters["status_p50_ms"] = Percentile(statusMs, 0.5);
    state.counters["ratio_to_status"] = Percentile(oursMs, 0.5) / Percentile(statusMs, 0.5);
    if (otherName) {
        state.counters[std::string(otherName) + "_p50_ms"] = Percentile(otherMs, 0.5);
        state.counters[std::string("ratio_to_") + otherName] = Percentile(oursMs, 0.5) / Percentile(otherMs, 0.5);
    }
    state.counters["rss_mb"] = ResidentMb(store.ostrel.child->Pid());
}

void BM_SmallStoreQuery(benchmark::State& state)
{
    RequestStore* store = Store(state);
    if (!store)
        return;
    RunRounds(
        state, *store,
        [&] {
            HttpAnswer answer = HttpGet(store->ostrel.ports.query,
                                        "/?action=query&flags=255&index=eml&sort=-date&batchstart=0&content=word0");
            return answer.status == 200 && answer.body.find("total=\"31\"") != std::string::npos;
        },
        nullptr, [] {});
}

void BM_FetchBig(benchmark::State& state)
{
    RequestStore* store = Store(state);
    if (!store)
        return;
    const std::string target = "/?action=emlget&ref=" + store->bigRef;
    const size_t bytes = std::filesystem::file_size(store->bigCopy);
    RunRounds(
        state, *store,
        [&] {
            HttpAnswer answer = HttpGet(store->ostrel.ports.query, target);
            return answer.status == 200 && answer.body.size() > bytes;
        },
        "file", [&] {
            std::string raw(bytes, '\0');
            int fd = open(store->bigCopy.c_str(), O_RDONLY);
            ssize_t n = read(fd, raw.data(), raw.size());
            close(fd);
            benchmark::DoNotOptimize(n);
        });
}

constexpr int kIngestMessages = 20000;
constexpr size_t kUploadBytes = 1 << 20;
constexpr int kReferenceBatch = 512;

// The ingest corpus: subjects and bodies, the same for both sides.
struct IngestCorpus {
    std::vector<std::string> subjects, bodies;
    IngestCorpus()
    {
        for (int i = 0; i < kIngestMessages; ++i) {
            subjects.push_back("subject " + std::to_string(i) + " " + BodyWords(4, static_cast<uint32_t>(i) * 31u));
            bodies.push_back(BodyWords(300, static_cast<uint32_t>(i)));
        }
    }
};

const IngestCorpus& Corpus()
{
    static IngestCorpus corpus;
    return corpus;
}

// Multipart upload bodies of about kUploadBytes, as the client frames them.
std::vector<std::string> UploadBodies(const IngestCorpus& corpus, const std::string& boundary)
{
    std::vector<std::string> bodies(1);
    for (int i = 0; i < kIngestMessages; ++i) {
        if (bodies.back().size() > kUploadBytes)
            bodies.emplace_back();
        bodies.back() += "\r\n--" + boundary + "\r\nContent-Disposition: form-data filename=m" + std::to_string(i) +
                         ".twml\r\n\r\n" + MessageFileOf(corpus.subjects[i], corpus.bodies[i]);
    }
    for (std::string& body : bodies)
        body += "\r\n--" + boundary + "--\r\n";
    return bodies;
}

// The store's queue, or -1 when the status request failed.
int64_t QueueOf(int port)
{
    ArchiveStoreStatus status;
    HttpAnswer answer = HttpGet(port, "/?action=status");
    return answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) ? status.queue : -1;
}

// Seconds the python3 script takes to insert the corpus into FTS5.
double ReferenceSeconds(const IngestCorpus& corpus, const std::string& folder)
{
    std::string texts;
    for (int i = 0; i < kIngestMessages; ++i)
        texts += corpus.subjects[i] + '\x01' + corpus.bodies[i] + '\0';
    std::ofstream(folder + "texts", std::ios::binary) << texts;
    const std::string script =
        "import sqlite3, sys, time\n"
        "rows = [r.split('\\x01') for r in open(sys.argv[1], encoding='utf-8').read().split('\\0') if r]\n"
        "db = sqlite3.connect(sys.argv[2], isolation_level=None)\n"
        "db.execute('PRAGMA journal_mode=WAL'); db.execute('PRAGMA synchronous=FULL')\n"
        "db.execute(\"CREATE VIRTUAL TABLE t USING fts5(subject, body, tokenize='unicode61 remove_diacritics 2')\")\n"
        "began = time.monotonic()\n"
        "for first in range(0, len(rows), int(sys.argv[3])):\n"
        "    db.execute('BEGIN')\n"
        "    db.executemany('INSERT INTO t(subject, body) VALUES(?, ?)', rows[first:first + int(sys.argv[3])])\n"
        "    db.execute('COMMIT')\n"
        "print(time.monotonic() - began)\n";
    std::ofstream(folder + "insert.py") << script;
    ToolResult result = RunTool({"python3", folder + "insert.py", folder + "texts", folder + "reference.db",
                                 std::to_string(kReferenceBatch)},
                                600000);
    return result.exitCode == 0 ? atof(result.output.c_str()) : 0;
}

void BM_IngestUploads(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const IngestCorpus& corpus = Corpus();
    const std::string boundary = "-------HTTPBoundarybench";
    const std::vector<std::string> bodies = UploadBodies(corpus, boundary);
    for (auto _ : state) {
        BenchOstrel ostrel;
        if (!ostrel.Ready()) {
            state.SkipWithError(ostrel.failure.c_str());
            return;
        }
        const std::string head = "POST /?action=addeml HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" +
                                 boundary + "\r\n";
        std::atomic<size_t> next{0};
        std::atomic<int> refused{0};
        auto began = Clock::now();
        if (!RunOnThreads(clients, "bench sender", [&](int) {
                for (size_t b; (b = next++) < bodies.size();)
                    if (HttpExchange(ostrel.ports.index, head, &bodies[b]).status != 200)
                        ++refused;
            })) {
            state.SkipWithError("a sender thread did not start");
            return;
        }
        while (QueueOf(ostrel.ports.index) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (refused > 0) {
            state.SkipWithError("an upload was refused");
            return;
        }
        state.SetIterationTime(seconds);
        pid_t pid = ostrel.child->Pid();
        state.counters["anon_mb"] = MemoryMb(pid, "RssAnon");
        state.counters["file_mb"] = MemoryMb(pid, "RssFile");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["anon_mb_2s"] = MemoryMb(pid, "RssAnon");
        double reference = ReferenceSeconds(corpus, ostrel.folder.path);
        state.counters["msg_per_s"] = kIngestMessages / seconds;
        state.counters["python_msg_per_s"] = reference > 0 ? kIngestMessages / reference : 0;
        state.counters["ratio"] = reference > 0 ? reference / seconds : 0;
    }
}

}  // namespace

BENCHMARK(BM_SmallStoreQuery)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchBig)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestUploads)->UseManualTime()->Iterations(1)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
