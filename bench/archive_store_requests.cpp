// The archive store's requests over HTTP, against the real ostrel program
// on loopback, one connection per request as the client makes them: a
// search of a small store (30 messages) and the fetch of a 140 KB message,
// each beside the status request on the same port (what a request costs
// that does no work), in interleaved rounds. The fetch is also set beside
// reading the same bytes from a file, alone and served by nginx to the
// same request. Counters give the median and p99 in ms of each side and
// the ratio of the medians; the program's resident memory after the rounds
// is given in MB.
//
// Ingest: 20,000 messages uploaded by 1 or 8 clients (multipart adds of
// about 1 MiB, as the client sends them) into a fresh store, timed until
// its queue is empty, beside a python3 script that makes the same uploads
// durable as the store does before it answers and inserts the same
// subjects and bodies into an FTS5 table (batches of 512 in WAL with full
// syncs), run at the store's indexing priority and at the normal one, in
// three rounds of each in turn (medians); the processor time each side
// used, which the machine's other work does not change as much as the
// elapsed time; the program's anonymous and file-backed memory once the
// queue is empty and again two seconds later; and the seconds until the
// last upload was answered (the intake alone).
#include "bench_ostrel.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"
#include "tests/support/net/server_process.h"
#include "tests/support/other_thread.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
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

// A reference beside ours: its name in the counters and one round of it.
struct Reference {
    const char* name;
    std::function<bool()> round;
};

// Rounds of ours, then the status request, then each reference; counters
// as the header says.
template <class Ours>
void RunRounds(benchmark::State& state, RequestStore& store, Ours&& ours, const std::vector<Reference>& references)
{
    std::vector<double> oursMs, statusMs;
    std::vector<std::vector<double>> referenceMs(references.size());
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
        for (size_t r = 0; r < references.size(); ++r) {
            began = Clock::now();
            if (!references[r].round()) {
                state.SkipWithError((std::string(references[r].name) + " failed").c_str());
                return;
            }
            referenceMs[r].push_back(Ms(began));
        }
        state.SetIterationTime(oursMs.back() / 1000);
    }
    state.counters["p50_ms"] = Percentile(oursMs, 0.5);
    state.counters["p99_ms"] = Percentile(oursMs, 0.99);
    state.counters["status_p50_ms"] = Percentile(statusMs, 0.5);
    state.counters["ratio_to_status"] = Percentile(oursMs, 0.5) / Percentile(statusMs, 0.5);
    for (size_t r = 0; r < references.size(); ++r) {
        const std::string name = references[r].name;
        state.counters[name + "_p50_ms"] = Percentile(referenceMs[r], 0.5);
        state.counters["ratio_to_" + name] = Percentile(oursMs, 0.5) / Percentile(referenceMs[r], 0.5);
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
        {});
}

// nginx (one process) serving folder on a free loopback port.
class FileServer {
public:
    explicit FileServer(const std::string& folder) : port(FreeLoopbackPort())
    {
        std::ofstream(folder + "nginx.conf")
            << "daemon off;\nmaster_process off;\npid " << folder << "nginx.pid;\nerror_log " << folder
            << "nginx.log warn;\nevents { worker_connections 64; }\nhttp {\n    access_log off;\n"
            << "    client_body_temp_path " << folder << "nginx-body;\n    proxy_temp_path " << folder
            << "nginx-proxy;\n    fastcgi_temp_path " << folder << "nginx-fastcgi;\n    uwsgi_temp_path " << folder
            << "nginx-uwsgi;\n    scgi_temp_path " << folder << "nginx-scgi;\n    default_type text/xml;\n"
            << "    server { listen 127.0.0.1:" << port << "; root " << folder << "; }\n}\n";
        ready = ProgramAvailable("/usr/sbin/nginx") &&
                process.Start({"/usr/sbin/nginx", "-p", folder, "-c", folder + "nginx.conf", "-e", folder + "nginx.log"},
                              port, 10000, error);
        if (!ProgramAvailable("/usr/sbin/nginx"))
            error = "nginx is not installed";
    }

    int port;
    bool ready = false;
    std::string error;

private:
    ServerProcess process;
};

// The fetch beside two references reading the same bytes from a file: the
// read alone, and nginx answering the same request shape (a connection per
// request) with the file. Every side reads the answer into a buffer kept
// from round to round, as the file read does, so that no side pays for
// growing a fresh one.
void BM_FetchBig(benchmark::State& state)
{
    RequestStore* store = Store(state);
    if (!store)
        return;
    FileServer nginx(store->ostrel.folder.path);
    if (!nginx.ready) {
        state.SkipWithError(nginx.error.c_str());
        return;
    }
    const std::string target = "GET /?action=emlget&ref=" + store->bigRef + " HTTP/1.1\r\n";
    const std::string fileTarget = "GET /" + std::filesystem::path(store->bigCopy).filename().string() + " HTTP/1.1\r\n";
    const size_t bytes = std::filesystem::file_size(store->bigCopy);
    std::string reply, raw(bytes, '\0');
    size_t bodyAt = 0;
    RunRounds(
        state, *store,
        [&] {
            return HttpExchangeInto(store->ostrel.ports.query, target, nullptr, reply, bodyAt) == 200 &&
                   reply.size() - bodyAt > bytes;
        },
        {{"file",
          [&] {
              int fd = open(store->bigCopy.c_str(), O_RDONLY);
              ssize_t n = read(fd, raw.data(), raw.size());
              close(fd);
              return n == static_cast<ssize_t>(bytes);
          }},
         {"nginx_file", [&] {
              return HttpExchangeInto(nginx.port, fileTarget, nullptr, reply, bodyAt) == 200 &&
                     reply.size() - bodyAt == bytes;
          }}});
}

constexpr int kIngestMessages = 20000;
constexpr size_t kUploadBytes = 1 << 20;
constexpr int kReferenceBatch = 512;
// The niceness of the store's packer and its workers.
constexpr int kIndexerNice = 10;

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

// Multipart upload bodies of about kUploadBytes, as the client frames them,
// and how many messages each holds.
struct Uploads {
    std::vector<std::string> bodies;
    std::vector<int> messages;
};

Uploads UploadBodies(const IngestCorpus& corpus, const std::string& boundary)
{
    Uploads uploads{{""}, {0}};
    for (int i = 0; i < kIngestMessages; ++i) {
        if (uploads.bodies.back().size() > kUploadBytes) {
            uploads.bodies.emplace_back();
            uploads.messages.push_back(0);
        }
        uploads.bodies.back() += "\r\n--" + boundary + "\r\nContent-Disposition: form-data filename=m" +
                                 std::to_string(i) + ".twml\r\n\r\n" +
                                 MessageFileOf(corpus.subjects[i], corpus.bodies[i]);
        ++uploads.messages.back();
    }
    for (std::string& body : uploads.bodies)
        body += "\r\n--" + boundary + "--\r\n";
    return uploads;
}

// The store's queue, or -1 when the status request failed.
int64_t QueueOf(int port)
{
    ArchiveStoreStatus status;
    HttpAnswer answer = HttpGet(port, "/?action=status");
    return answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) ? status.queue : -1;
}

// Seconds the python3 script takes (elapsed, then of the processor), at
// niceness nice, to take the uploads
// as durably as the store does before it answers (each written to a spool
// file, fdatasync'd, renamed into place and its folder fsync'd) and to
// insert the same subjects and bodies into FTS5, kReferenceBatch rows per
// transaction, in WAL with full syncs.
std::pair<double, double> ReferenceSeconds(const IngestCorpus& corpus, const Uploads& uploads,
                                           const std::string& folder, int nice)
{
    std::string texts;
    for (int i = 0; i < kIngestMessages; ++i)
        texts += corpus.subjects[i] + '\x01' + corpus.bodies[i] + '\0';
    std::ofstream(folder + "texts", std::ios::binary) << texts;
    {
        std::ofstream framed(folder + "uploads", std::ios::binary);
        for (size_t u = 0; u < uploads.bodies.size(); ++u)
            framed << uploads.bodies[u].size() << ' ' << uploads.messages[u] << '\n' << uploads.bodies[u];
    }
    const std::string script =
        "import os, sqlite3, sys, time\n"
        "texts, uploads, path, batch, spool = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]\n"
        "rows = [r.split('\\x01') for r in open(texts, encoding='utf-8').read().split('\\0') if r]\n"
        "data = memoryview(open(uploads, 'rb').read())\n"
        "db = sqlite3.connect(path, isolation_level=None)\n"
        "db.execute('PRAGMA journal_mode=WAL'); db.execute('PRAGMA synchronous=FULL')\n"
        "db.execute(\"CREATE VIRTUAL TABLE t USING fts5(subject, body, tokenize='unicode61 remove_diacritics 2')\")\n"
        "os.makedirs(spool, exist_ok=True)\n"
        "folder = os.open(spool, os.O_RDONLY)\n"
        "def insert(first, last):\n"
        "    db.execute('BEGIN')\n"
        "    db.executemany('INSERT INTO t(subject, body) VALUES(?, ?)', rows[first:last])\n"
        "    db.execute('COMMIT')\n"
        "began, used = time.monotonic(), time.process_time()\n"
        "at = taken = indexed = number = 0\n"
        "while at < len(data):\n"
        "    line = bytes(data[at:at + 32]).split(b'\\n')[0]\n"
        "    size, count = map(int, line.split())\n"
        "    at += len(line) + 1\n"
        "    fd = os.open(f'{spool}/{number}.part', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)\n"
        "    written = 0\n"
        "    while written < size:\n"
        "        written += os.write(fd, data[at + written:at + size])\n"
        "    os.fdatasync(fd); os.close(fd)\n"
        "    os.rename(f'{spool}/{number}.part', f'{spool}/{number}.batch'); os.fsync(folder)\n"
        "    at += size; number += 1; taken += count\n"
        "    while taken - indexed >= batch:\n"
        "        insert(indexed, indexed + batch); indexed += batch\n"
        "for first in range(indexed, len(rows), batch):\n"
        "    insert(first, first + batch)\n"
        "print(time.monotonic() - began, time.process_time() - used)\n";
    std::ofstream(folder + "insert.py") << script;
    const std::string tag = std::to_string(nice);
    ToolResult result = RunTool({"nice", "-n", tag, "python3", folder + "insert.py", folder + "texts", folder + "uploads",
                                 folder + "reference" + tag + ".db", std::to_string(kReferenceBatch),
                                 folder + "reference-spool" + tag},
                                600000);
    if (result.exitCode != 0)
        return {0, 0};
    char* rest = nullptr;
    double elapsed = strtod(result.output.c_str(), &rest);
    return {elapsed, strtod(rest, nullptr)};
}

// The processor seconds process pid used so far, its ended threads'
// included.
double ProcessorSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are the 14th and 15th fields, the state the 3rd.
    for (int at = 3; at <= 15 && fields >> field; ++at)
        if (at >= 14)
            ticks += atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Rounds of the store and the script in turn; the counters are medians.
void BM_IngestUploads(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const IngestCorpus& corpus = Corpus();
    const std::string boundary = "-------HTTPBoundarybench";
    const Uploads uploads = UploadBodies(corpus, boundary);
    const std::vector<std::string>& bodies = uploads.bodies;
    std::vector<double> oursSeconds, uploadSeconds, oursProcessor, anonMb, anonMbLater, fileMb;
    std::map<int, std::vector<double>> referenceSeconds, referenceProcessor;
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
        const pid_t pid = ostrel.child->Pid();
        const double processorBefore = ProcessorSeconds(pid);
        auto began = Clock::now();
        if (!RunOnThreads(clients, "bench sender", [&](int) {
                for (size_t b; (b = next++) < bodies.size();)
                    if (HttpExchange(ostrel.ports.index, head, &bodies[b]).status != 200)
                        ++refused;
            })) {
            state.SkipWithError("a sender thread did not start");
            return;
        }
        uploadSeconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
        while (QueueOf(ostrel.ports.index) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (refused > 0) {
            state.SkipWithError("an upload was refused");
            return;
        }
        state.SetIterationTime(seconds);
        oursSeconds.push_back(seconds);
        oursProcessor.push_back(ProcessorSeconds(pid) - processorBefore);
        anonMb.push_back(MemoryMb(pid, "RssAnon"));
        fileMb.push_back(MemoryMb(pid, "RssFile"));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        anonMbLater.push_back(MemoryMb(pid, "RssAnon"));
        // The script at the store's indexing priority (its packer and
        // workers run at nice 10), and at the normal one.
        for (int nice : {kIndexerNice, 0}) {
            auto [elapsed, processor] = ReferenceSeconds(corpus, uploads, ostrel.folder.path, nice);
            referenceSeconds[nice].push_back(elapsed);
            referenceProcessor[nice].push_back(processor);
        }
    }
    const double ours = Percentile(oursSeconds, 0.5);
    state.counters["msg_per_s"] = kIngestMessages / ours;
    state.counters["upload_s"] = Percentile(uploadSeconds, 0.5);
    for (const auto& [nice, values] : referenceSeconds) {
        const double reference = Percentile(values, 0.5);
        const std::string tag = nice == 0 ? "_nice0" : "";
        state.counters["python_msg_per_s" + tag] = reference > 0 ? kIngestMessages / reference : 0;
        state.counters["ratio" + tag] = reference > 0 ? reference / ours : 0;
    }
    // The work itself, whatever else the machine runs: processor seconds of
    // the script (at the normal priority) over those of the store.
    const double oursWork = Percentile(oursProcessor, 0.5);
    state.counters["cpu_s"] = oursWork;
    state.counters["python_cpu_s"] = Percentile(referenceProcessor[0], 0.5);
    state.counters["cpu_ratio"] = oursWork > 0 ? Percentile(referenceProcessor[0], 0.5) / oursWork : 0;
    state.counters["anon_mb"] = Percentile(anonMb, 0.5);
    state.counters["file_mb"] = Percentile(fileMb, 0.5);
    state.counters["anon_mb_2s"] = Percentile(anonMbLater, 0.5);
}

}  // namespace

BENCHMARK(BM_SmallStoreQuery)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchBig)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestUploads)->UseManualTime()->Iterations(3)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
