// The archive store's requests over HTTP, against the real ostrel program
// on loopback, one connection per request as the client makes them: a
// search of a small store (30 messages) and the fetch of a 140 KB message,
// each beside the status request on the same port (what a request costs
// that does no work), in interleaved rounds. The fetch is also set beside
// reading the same bytes from a file. Counters give the median and p99 in
// ms of each side and the ratio of the medians; the program's resident
// memory after the rounds is given in MB.
#include "bench_ostrel.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The resident memory of a process in MB.
double ResidentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atof(line.c_str() + 6) / 1024;
    return 0;
}

// A message file of the archiver's kind: header, subject, body words.
std::string MessageFile(const std::string& subject, int words)
{
    std::string text = "Subject: " + subject + "\r\nFrom: a@example.org\r\nTo: b@example.org\r\n\r\n";
    for (int w = 0; w < words; ++w)
        text += "word" + std::to_string((w * 7919) % 5000) + (w % 12 == 11 ? "\r\n" : " ");
    char header[32];
    snprintf(header, sizeof header, "TWKML100EMAIL%13zu", text.size());
    return header + text;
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

}  // namespace

BENCHMARK(BM_SmallStoreQuery)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchBig)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
