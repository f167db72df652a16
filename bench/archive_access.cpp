// Archive access against the real ostrel program on loopback, beside the
// same work done by curl (and python3): a query as the Archiver sends it
// (CArchiver::Query) beside curl asking the same URL, p99 of each over the
// same requests in interleaved rounds (curl's own time per transfer, so
// that starting curl is not counted); and the exporter writing every
// archived message into a zip archive beside curl fetching the same
// references into files and python3's zipfile writing them (deflated).
// The store holds QUARN_ARCHIVE_ACCESS_MESSAGES messages (10,000 unless
// set), archived by local adds before the rounds; QUARN_ARCHIVE_ACCESS_KEEP
// names a folder that keeps each size's filled store for later runs.
#include "archive/archive_exporter.h"
#include "archive/archiver.h"
#include "bench_ostrel.h"
#include "foundation/files/zip_archive.h"
#include "net/archiveproto/archive_results.h"
#include "net/archiveproto/archive_status.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueriesPerRound = 40;

// One store for the program, filled once (a kept store notes "filled"
// once complete, and a later run uses it as it is).
struct Archive {
    const int64_t count = CorpusSize("QUARN_ARCHIVE_ACCESS_MESSAGES");
    BenchOstrel store{KeptOstrelFolder{"QUARN_ARCHIVE_ACCESS_KEEP", count}};
    std::vector<std::string> refs;
    std::string failure;

    Archive()
    {
        if (!store.Ready()) {
            failure = store.failure;
            return;
        }
        const std::string filled = store.folder.path + "filled";
        if (!std::filesystem::exists(filled)) {
            Fill();
            std::ofstream(filled) << count << '\n';
        }
        for (int64_t start = 0; start < count; start += 500) {
            HttpAnswer page = HttpGet(store.ports.query, "/?action=query&index=eml&sort=-date&date=0-4000000000&batchstart=" +
                                                            std::to_string(start) + "&batchlength=500");
            ArchiveResults results;
            ParseArchiveResults(page.body, results);
            for (const ArchiveResultRow& row : results.rows)
                if (const std::string* ref = row.Find("ref"))
                    refs.push_back(*ref);
        }
        if (static_cast<int64_t>(refs.size()) != count)
            failure = "the store listed " + std::to_string(refs.size()) + " of " + std::to_string(count) + " messages";
    }

    // Archives count messages by local adds of 512 and waits until the
    // store has indexed them all.
    void Fill()
    {
        std::mt19937 random(7);
        std::vector<std::string> batch;
        for (int64_t i = 0; i < count; ++i) {
            std::string body;
            for (int w = 0; w < 120; ++w)
                body += "w" + std::to_string(random() % 500) + (w % 12 == 11 ? "\r\n" : " ");
            const std::string message = "From: s" + std::to_string(i % 97) + "@x.org\r\nTo: r" + std::to_string(i % 89) +
                                        "@y.org\r\nSubject: note " + std::to_string(i) + " w" +
                                        std::to_string(random() % 50) + "\r\n\r\n" + body + "\r\n";
            char length[16];
            snprintf(length, sizeof length, "%10zu", message.size());
            const std::string path = store.QueueFolder() + "m" + std::to_string(i) + ".twml";
            std::ofstream(path, std::ios::binary) << "TWKML100EMAIL   " << length << message << "<twkml><sender>s"
                                                  << i % 97 << "@x.org</sender><rcptto>r" << i % 89
                                                  << "@y.org</rcptto></twkml>";
            batch.push_back(std::filesystem::canonical(path).string());
            if (batch.size() == 512 || i + 1 == count) {
                const std::string list = FormatArchiveAddList(batch);
                HttpExchange(store.ports.index, "POST /?action=addeml&delete=true HTTP/1.1\r\n", &list);
                batch.clear();
            }
        }
        for (;;) {
            ArchiveStoreStatus status;
            HttpAnswer answer = HttpGet(store.ports.index, "/?action=getstatistics");
            if (ParseArchiveStoreStatus(answer.body, status) && status.ready && status.queue == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static Archive& Get()
    {
        static Archive archive;
        return archive;
    }
};

std::unique_ptr<CArchiver> ArchiverOf(Archive& archive)
{
    auto archiver = std::make_unique<CArchiver>();
    archiver->location.host.Set(9, "127.0.0.1");
    archiver->location.queryPort = archive.store.ports.query;
    archiver->location.indexPort = archive.store.ports.index;
    archiver->workingFolder.Set(static_cast<int32_t>(archive.store.folder.path.size()), archive.store.folder.path.data());
    return archiver;
}

void BM_QueryBesideCurl(benchmark::State& state)
{
    Archive& archive = Archive::Get();
    if (!archive.failure.empty()) {
        state.SkipWithError(archive.failure.c_str());
        return;
    }
    std::unique_ptr<CArchiver> archiver = ArchiverOf(archive);
    // The criteria of the web page's common search: a word of the text.
    std::vector<std::string> words;
    for (int i = 0; i < kQueriesPerRound; ++i)
        words.push_back("w" + std::to_string(i % 50));
    // The store counts a search's matches once and keeps the total: the
    // first asking of each word costs it (at a million messages, 50 to
    // 250 ms) whichever side asks, so every word is asked once untimed and
    // both sides time the same warm searches.
    for (const std::string& word : words) {
        CArchiveQuery query;
        query.content = word.c_str();
        query.batchLength = 25;
        if (!archiver->Query(query)) {
            state.SkipWithError("a query failed");
            return;
        }
    }
    std::vector<double> ours, curls;
    int64_t rounds = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((rounds + turn) % 2 == 0) {
                for (const std::string& word : words) {
                    CArchiveQuery query;
                    query.content = word.c_str();
                    query.batchLength = 25;
                    const auto began = Clock::now();
                    if (!archiver->Query(query)) {
                        state.SkipWithError("a query failed");
                        return;
                    }
                    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
                }
            } else {
                std::vector<std::string> argv = {"curl"};
                for (const std::string& word : words) {
                    std::string path, criteria;
                    CArchiveQuery query;
                    query.content = word.c_str();
                    query.batchLength = 25;
                    BuildArchiveQueryRequest(query, time(nullptr), path, criteria);
                    if (argv.size() > 1)
                        argv.push_back("--next");
                    for (const char* option : {"-s", "-o", "/dev/null", "-w", "%{time_total}\\n"})
                        argv.push_back(option);
                    argv.push_back("http://127.0.0.1:" + std::to_string(archive.store.ports.query) + path + criteria);
                }
                ToolResult run = RunTool(argv, 120000);
                std::istringstream times(run.output);
                for (double seconds = 0; times >> seconds;)
                    curls.push_back(seconds * 1000);
            }
        }
        ++rounds;
    }
    const double ourP99 = Percentile(ours, 0.99), curlP99 = Percentile(curls, 0.99);
    state.counters["messages"] = static_cast<double>(archive.refs.size());
    state.counters["quarn_p99_ms"] = ourP99;
    state.counters["curl_p99_ms"] = curlP99;
    state.counters["quarn_median_ms"] = Percentile(ours, 0.5);
    state.counters["curl_median_ms"] = Percentile(curls, 0.5);
    state.counters["p99_ratio"] = curlP99 > 0 ? ourP99 / curlP99 : 0;
}
BENCHMARK(BM_QueryBesideCurl)->Iterations(25)->Unit(benchmark::kMillisecond);

void BM_ExportZipBesideCurlAndPython(benchmark::State& state)
{
    Archive& archive = Archive::Get();
    if (!archive.failure.empty()) {
        state.SkipWithError(archive.failure.c_str());
        return;
    }
    std::unique_ptr<CArchiver> archiver = ArchiverOf(archive);
    BenchFolder scratch;
    // curl's configuration: every reference's URL and its output file.
    {
        std::ofstream config(scratch.path + "curl.cfg");
        for (const std::string& ref : archive.refs)
            config << "url = \"http://127.0.0.1:" << archive.store.ports.query << "/?action=emlget&ref=" << ref
                   << "\"\noutput = \"" << scratch.path << "fetched/" << ref << ".xml\"\n";
    }
    static const char kZip[] =
        "import os, sys, zipfile\n"
        "folder = sys.argv[1]\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name in sorted(os.listdir(folder)):\n"
        "        with open(os.path.join(folder, name), 'rb') as f:\n"
        "            z.writestr(name + '.eml', f.read())\n";
    double seconds[2] = {0, 0};
    int64_t rounds = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const int side = static_cast<int>((rounds + turn) % 2);
            std::filesystem::remove_all(scratch.path + "export");
            std::filesystem::remove_all(scratch.path + "fetched");
            std::filesystem::create_directories(scratch.path + "fetched");
            const auto began = Clock::now();
            if (side == 0) {
                auto target = std::make_unique<CExportTarget>();
                auto zip = std::make_unique<CZipArchive>();
                std::string error;
                if (!target->OpenFolder(scratch.path, scratch.path + "export/", "", error) ||
                    !target->CreateZip("all.zip", *zip, error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                CExporter exporter;
                exporter.Start(nullptr, archiver->StoreAccess(), std::move(target), std::move(zip), false, archive.refs);
                exporter.Join();
                if (exporter.Exported() != static_cast<int32_t>(archive.refs.size())) {
                    state.SkipWithError("the exporter did not write every message");
                    return;
                }
            } else {
                if (RunTool({"curl", "-s", "-K", scratch.path + "curl.cfg"}, 600000).exitCode != 0 ||
                    RunTool({"python3", "-c", kZip, scratch.path + "fetched", scratch.path + "all.zip"}, 600000).exitCode != 0) {
                    state.SkipWithError("curl or python3 failed");
                    return;
                }
            }
            seconds[side] += std::chrono::duration<double>(Clock::now() - began).count();
        }
        ++rounds;
    }
    state.counters["messages"] = static_cast<double>(archive.refs.size());
    state.counters["quarn_s"] = seconds[0] / static_cast<double>(rounds);
    state.counters["curl_python_s"] = seconds[1] / static_cast<double>(rounds);
    state.counters["speed_ratio"] = seconds[0] > 0 ? seconds[1] / seconds[0] : 0;
}
BENCHMARK(BM_ExportZipBesideCurlAndPython)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
