// The archive-store client's local adds: 10,000 small files handed to the
// store by QueueForIndex (adds of 512, one connection, as configured), from
// the call until every answer is in, beside the reference: curl posting the
// same add bodies, one after another on one connection, to the same store.
// Both run against the real ostrel program on loopback. Then the hand-off of
// an Archiver in front of one busy sender: 1,000 files handed over one at a
// time, each once the add before was answered, until the store has packed
// and indexed every one, beside curl posting the same one-file adds one
// after another on one connection and waiting likewise.
#include "bench_ostrel.h"
#include "core/logs/log.h"
#include "mailcore/archiveclient/ostrel_client.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr int kFiles = 10000;
constexpr int kAddFiles = 512;
constexpr int kOneByOneFiles = 1000;

class BenchArchiver : public COstrelClient {
public:
    BenchArchiver() : COstrelClient("Archiver", "archiver") {}
};

// ostrel in a folder of its own, on free loopback ports.
class BenchStore : public BenchOstrel {
public:
    BenchStore() { indexPort = ports.index; }

    // count small files in the input folder; their paths.
    std::vector<std::string> WriteFiles(int round, int count = kFiles)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            std::string path = folder.path + "archive/queue/r" + std::to_string(round) + "_" + std::to_string(i) +
                               ".twml";
            std::ofstream(path, std::ios::binary) << "TWKML100EMAIL           20Subject: s" << i << "\r\n\r\nbody";
            paths.push_back(path);
        }
        return paths;
    }

    // Waits until the store has packed and indexed every file it took;
    // false when it does not within a minute.
    bool AwaitIndexed() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) {
            HttpAnswer answer = HttpGet(indexPort, "/?action=getstatistics", 10);
            ArchiveStoreStatus status;
            if (answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) && status.queue == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    int indexPort = 0;
};

// The one store of the run; null, the benchmark skipped, when it is not ready.
BenchStore* ReadyStore(benchmark::State& state)
{
    static BenchStore store;
    if (store.failure.empty())
        return &store;
    state.SkipWithError(store.failure.c_str());
    return nullptr;
}

// Rounds of count files handed over by QueueForIndex on one connection,
// timed until every answer is in: all at once (adds of kAddFiles), or one
// by one, each once the add before was answered, and then until the store
// has indexed them all.
void ClientRounds(benchmark::State& state, int firstRound, int count, bool oneByOne)
{
    BenchStore* ready = ReadyStore(state);
    if (!ready)
        return;
    BenchStore& store = *ready;
    BenchArchiver client;
    client.location.indexPort = store.indexPort;
    client.JobClient().SetConnectionCount(1);
    auto answered = [&client] {
        while (client.JobClient().jobs.HasWork()) {
            CSocketSet set;
            client.JobClient().PrepareSelect(&set);
            set.Wait(10);
            client.JobClient().Poll(&set);
        }
    };
    int round = firstRound;
    for (auto _ : state) {
        std::vector<std::string> files = store.WriteFiles(round++, count);
        auto began = std::chrono::steady_clock::now();
        if (oneByOne) {
            for (const std::string& file : files) {
                client.QueueForIndex(client.location, {file});
                answered();
            }
        } else {
            client.QueueForIndex(client.location, files);
            answered();
        }
        const bool indexed = !oneByOne || store.AwaitIndexed();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (!indexed || std::filesystem::exists(files.front()) || std::filesystem::exists(files.back()))
            state.SkipWithError("the store did not take (or index) the files");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The reference: curl posting the same add bodies of perAdd files one after
// another on one connection, timed likewise.
void CurlRounds(benchmark::State& state, int firstRound, int count, size_t perAdd, bool untilIndexed)
{
    BenchStore* ready = ReadyStore(state);
    if (!ready)
        return;
    BenchStore& store = *ready;
    const std::string url = "http://127.0.0.1:" + std::to_string(store.indexPort) + "/?action=addeml&delete=true";
    int round = firstRound;
    for (auto _ : state) {
        std::vector<std::string> files = store.WriteFiles(round++, count);
        std::vector<std::string> argv = CurlLocalAdds(files, url, store.folder.path, perAdd);
        auto began = std::chrono::steady_clock::now();
        ToolResult result = RunTool(argv, 120000);
        const bool indexed = !untilIndexed || store.AwaitIndexed();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (result.exitCode != 0 || !indexed || std::filesystem::exists(files.front()) ||
            std::filesystem::exists(files.back()))
            state.SkipWithError("curl did not post the files (or the store did not index them)");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_QueueForIndex(benchmark::State& state)
{
    ClientRounds(state, 0, kFiles, false);
}

void BM_CurlPostsTheSameBodies(benchmark::State& state)
{
    CurlRounds(state, 1000, kFiles, kAddFiles, false);
}

void BM_QueueForIndexOneByOne(benchmark::State& state)
{
    ClientRounds(state, 2000, kOneByOneFiles, true);
}

void BM_CurlPostsOneFileAdds(benchmark::State& state)
{
    CurlRounds(state, 3000, kOneByOneFiles, 1, true);
}

}  // namespace

BENCHMARK(BM_QueueForIndex)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPostsTheSameBodies)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueForIndexOneByOne)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPostsOneFileAdds)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
