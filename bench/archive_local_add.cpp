// A local add of 512 files of 20 KB into the archive store, from the add to
// its answer (read, CRC, one spool batch with its fdatasync, rename and
// folder fsync, sources unlinked), beside the reference: copying the same
// files into a folder and syncing its file system, as "cp" then "sync" do.
// One add per repetition; the p99 is over the repetitions.
#include "archivestore/archive_store.h"
#include "archivestore/archive_input_folder.h"
#include "archivestore/pending_answer.h"
#include "bench_folder.h"
#include "bench_ostrel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

// Also the item count both benchmarks report per iteration, so their items per second are files
// per second.
constexpr int kAddFiles = 512;
// 512 files of 20,480 bytes make 10 MiB of shared text per round, plus a short tail in each file.
constexpr size_t kAddFileSize = 20 * 1024;

// Writes the 512 files (message-like text) into folder; their paths.
std::vector<std::string> WriteAddFiles(const std::string& folder, int round)
{
    // Built on the first call and then shared by both benchmarks, so the store and the plain copy
    // work on the same body text.
    static const std::string text = [] {
        std::mt19937 random(5);
        std::string body = "TWKML100EMAIL        20454Subject: bench\r\n\r\n";
        while (body.size() < kAddFileSize)
            body += "word" + std::to_string(random() % 5000) + (random() % 12 ? " " : "\r\n");
        // The loop stops only after reaching the size, so the last word may run past it; this cuts
        // the body to exactly 20,480 bytes.
        body.resize(kAddFileSize);
        return body;
    }();
    std::vector<std::string> paths;
    for (int i = 0; i < kAddFiles; ++i) {
        std::string path = folder + "r" + std::to_string(round) + "_" + std::to_string(i) + ".twml";
        // The tail makes each file of a run differ: round 3, file 17 ends in "3 17" and holds
        // 20,484 bytes. The temporary stream closes at the end of this statement, so its data has
        // left the stream's buffer before sync() below.
        std::ofstream(path, std::ios::binary) << text << round << ' ' << i;
        paths.push_back(path);
    }
    // Flushes the sources before the caller starts its clock; otherwise their writeback could be
    // charged to the timed part.
    sync();
    return paths;
}

void BM_StoreLocalAdd(benchmark::State& state)
{
    BenchFolder folder;
    ArchiveStoreSettings settings;
    settings.dataFolder = folder.path + "archive/";
    settings.inputFolders[0] = folder.path + "queue/";
    settings.diskReserve = 1 << 20;
    CArchiveStore store;
    if (store.Open(settings, nullptr) != kStoreOk) {
        state.SkipWithError("the store does not open");
        return;
    }
    std::string queue = store.InputFolder(0).Path() + "/";
    int round = 0;
    for (auto _ : state) {
        std::vector<ArchiveAddPath> files;
        for (const std::string& path : WriteAddFiles(queue, round++))
            files.push_back({path, true});
        auto answer = std::make_shared<CPendingAnswer>();
        CPendingAnswerSource source(answer);
        // Starts after the files are written and listed, so only the add and the wait for its
        // answer count.
        auto began = std::chrono::steady_clock::now();
        store.AddLocal(0, std::move(files), "bench", answer);
        // Polling adds up to about one sleep, 100 microseconds or a little more, to the measured
        // time.
        while (!source.IsReady())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    state.SetItemsProcessed(state.iterations() * kAddFiles);
}

void BM_CopyThenSync(benchmark::State& state)
{
    BenchFolder folder;
    std::filesystem::create_directories(folder.path + "source");
    std::filesystem::create_directories(folder.path + "target");
    // One descriptor serves twice: openat creates the copies relative to it, and syncfs takes it
    // to pick the file system.
    int targetFd = open((folder.path + "target").c_str(), O_RDONLY | O_DIRECTORY);
    int round = 0;
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::vector<std::string> paths = WriteAddFiles(folder.path + "source/", round);
        auto began = std::chrono::steady_clock::now();
        int i = 0;
        for (const std::string& path : paths) {
            int in = open(path.c_str(), O_RDONLY);
            std::string name = "c" + std::to_string(round) + "_" + std::to_string(i++);
            int out = openat(targetFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The 1 MiB buffer holds a whole file, so one read normally brings the data and a
            // second returns 0 and ends the loop.
            for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;)
                benchmark::DoNotOptimize(write(out, buffer.data(), static_cast<size_t>(n)));
            close(in);
            close(out);
        }
        // Inside the timed part, since without it the copy could end with its data only in the
        // page cache.
        syncfs(targetFd);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        ++round;
    }
    close(targetFd);
    state.SetItemsProcessed(state.iterations() * kAddFiles);
}

// One iteration per repetition keeps each time a sample of its own: the p99 sees 60 single rounds,
// not averages that would hide a slow one.
void AddTimingShape(benchmark::internal::Benchmark* bench)
{
    bench->UseManualTime()
        ->Iterations(1)
        ->Repetitions(60)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("p99", [](const std::vector<double>& v) { return Percentile(v, 0.99); })
        ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_StoreLocalAdd)->Apply(AddTimingShape);
BENCHMARK(BM_CopyThenSync)->Apply(AddTimingShape);
