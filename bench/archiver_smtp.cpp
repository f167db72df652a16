// SMTP archiving: 10,000 messages archived through the Email Processor
// (In to Process, the Archiver's copy into Input through a synced temporary
// file, the hand-over to Queue, the posts in adds of 512, Process to Queue)
// until the real ostrel program took them all, beside the minimal loop that
// does the archive's part of that work on the same message files: each
// copied into the store's input folder through a temporary file with fsync
// and rename, then posted by curl in adds of 512. Rounds interleaved; the
// counters give each side's median in ms and "ratio", our rate over the
// loop's; beside them the processor's run with archiving off and the ratio
// of what archiving adds to it. Arg 0: folders on the memory file system;
// 1: in the temporary folder.
#include "archive/archiver.h"
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "bench/bench_ostrel.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "message/store_email.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMessages = 10000;
constexpr int kAddFiles = 512;
constexpr int kRounds = 3;
using Clock = std::chrono::steady_clock;

std::unique_ptr<CStoreEmail> Message(int round, int i)
{
    std::string raw = "Message-ID: <arch" + std::to_string(round) + "." + std::to_string(i) +
                      "@remote.org>\r\nFrom: Sender <sender@remote.org>\r\nTo: rcpt@local.org\r\n"
                      "Subject: archived message " + std::to_string(i) +
                      "\r\nDate: Tue, 3 Jun 2008 11:22:33 +0000\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        raw += "A line of body text that makes the message about two kilobytes long.\r\n";
    auto email = BenchEmail(raw, "r" + std::to_string(round) + "m" + std::to_string(i));
    // Inbound: from outside to a local recipient (relayed mail, outside to
    // outside, is never archived), with the direction the SMTP server
    // records as it takes the recipient.
    email->SetSender("sender@remote.org");
    email->envelope.RemoveRecipientByName("rcpt@example.org");
    email->AddDirection(1);
    email->envelope.AddRecipient("rcpt@local.org");
    return email;
}

// One round through the processor with the Archiver (with archive false,
// SMTP archiving switched off: the processor's own share); seconds.
double ArchiveThroughProcessor(BenchOstrel& store, CXMLDocument& descriptor, int round, bool archive,
                               std::string& error)
{
    BenchFolder work(std::filesystem::path(store.folder.path).parent_path());
    CEmailHeaderStore headers((work.path + "emailstore.db").c_str());
    CEmailStore in(nullptr, false, headers), process(nullptr, false, headers), queue(nullptr, false, headers);
    in.Open("In Store", (work.path + "in").c_str(), false, -1);
    process.Open("Process Store", (work.path + "process").c_str(), false, -1);
    queue.Open("Queue Store", (work.path + "queue").c_str(), false, -1);
    for (int i = 0; i < kMessages; ++i)
        in.Add(Message(round, i).get());

    CConfig config;
    const std::string text =
        "[SMTPServer]\nDomains=local.org\n[Archiver]\nLocation=local\nArchiveStorePort=" +
        std::to_string(store.ports.admin) + "\nArchiveStoreIndexPort=" + std::to_string(store.ports.index) +
        "\nArchiveStoreQueryPort=" + std::to_string(store.ports.query) + "\nEnableSMTP=" + (archive ? "1" : "0") + "\n";
    config.LoadText(text.c_str());
    CEmailProcessor processor;
    processor.Configure(&config, descriptor.root, 0);
    auto made = std::make_unique<CArchiver>();
    CArchiver* archiver = made.get();
    archiver->workingFolder.Set(static_cast<int32_t>(store.folder.path.size()), store.folder.path.data());
    archiver->serviceAttached = 1;
    archiver->OpenLog();
    std::unique_ptr<CEmailProcess> process_ = std::move(made);
    processor.AddProcess(process_);
    archiver->Configure(&config, descriptor.root, 0);
    processor.SetStores(&in, &process, &queue);
    processor.BuildStates();
    CProcessingSchedule schedule;
    // One socket set for the run, as the main loop keeps one.
    CSocketSet set;

    const auto began = Clock::now();
    // The main loop's passes: the processor's steps and the job client's
    // network step, as the loop interleaves them.
    while (queue.Files().GetCount() < kMessages || archiver->JobClient().jobs.HasWork()) {
        schedule.StepProcessor(&processor);
        schedule.EndPass();
        set.Clear();
        archiver->JobClient().PrepareSelect(&set);
        set.Wait(0);
        archiver->JobClient().Poll(&set);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(store.folder.path + "archive/queue", ignored)) {
        error = "the store did not take " + entry.path().string();
        break;
    }
    // Every message went through the archive's part (or, with archiving
    // off, none): the Archiver marks what it archives.
    int marked = 0;
    queue.Files().Invalidate();
    for (auto email = queue.GetFirst(); email; email = queue.GetNext())
        marked += email->metaValues.Get("ArchiveBits") ? 1 : 0;
    if (marked != (archive ? kMessages : 0))
        error = std::to_string(marked) + " of " + std::to_string(kMessages) + " messages were archived";
    return seconds;
}

// One round of the minimal loop on the same message files; seconds.
double CopySyncRenameAndCurl(BenchOstrel& store, int round, std::string& error)
{
    BenchFolder work(std::filesystem::path(store.folder.path).parent_path());
    CEmailHeaderStore headers((work.path + "emailstore.db").c_str());
    CEmailStore source(nullptr, false, headers);
    source.Open("In Store", (work.path + "in").c_str(), false, -1);
    std::vector<std::string> names;
    for (int i = 0; i < kMessages; ++i) {
        auto email = Message(round, i);
        source.Add(email.get());
        names.push_back(source.Files().GetPath(email->GetId(), false));
    }
    const std::string target = store.folder.path + "archive/queue/";
    const std::string url = "http://127.0.0.1:" + std::to_string(store.ports.index) + "/?action=addeml&delete=true";

    const auto began = Clock::now();
    std::vector<std::string> copies;
    std::string buffer;
    for (const std::string& from : names) {
        std::ifstream in(from, std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string name = std::filesystem::path(from).filename().string();
        const std::string temporary = target + "." + name + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(write(fd, buffer.data(), buffer.size()));
        fsync(fd);
        close(fd);
        copies.push_back(target + name);
        std::rename(temporary.c_str(), copies.back().c_str());
    }
    BenchSyncFolder(target);
    ToolResult result = RunTool(CurlLocalAdds(copies, url, work.path, kAddFiles), 300000);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (result.exitCode != 0 || std::filesystem::exists(copies.front()))
        error = "curl did not post the files";
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ArchiveBesideCopyAndCurl(benchmark::State& state)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    const std::filesystem::path base =
        state.range(0) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    BenchOstrel store("", base);
    if (!store.failure.empty()) {
        state.SkipWithError(store.failure.c_str());
        return;
    }
    std::vector<double> ours, reference, alone;
    std::string error;
    for (auto _ : state) {
        for (int round = 0; round < kRounds && error.empty(); ++round) {
            // The order changes each round, so that neither side always
            // meets the store after the same work.
            if (round % 2 == 0) {
                ours.push_back(ArchiveThroughProcessor(store, descriptor, 3 * round, true, error));
                reference.push_back(CopySyncRenameAndCurl(store, 3 * round + 1, error));
                alone.push_back(ArchiveThroughProcessor(store, descriptor, 3 * round + 2, false, error));
            } else {
                alone.push_back(ArchiveThroughProcessor(store, descriptor, 3 * round + 2, false, error));
                reference.push_back(CopySyncRenameAndCurl(store, 3 * round + 1, error));
                ours.push_back(ArchiveThroughProcessor(store, descriptor, 3 * round, true, error));
            }
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(Median(ours));
    }
    state.counters["ours_ms"] = Median(ours) * 1000;
    state.counters["copy_curl_ms"] = Median(reference) * 1000;
    state.counters["ratio"] = Median(reference) / Median(ours);
    // The processor's own share (archiving off), and the ratio of the
    // archive's part alone: what archiving adds to the processor's run.
    state.counters["processor_alone_ms"] = Median(alone) * 1000;
    state.counters["ratio_archive_part"] = Median(reference) / std::max(1e-9, Median(ours) - Median(alone));
    state.SetItemsProcessed(kMessages);
}

}  // namespace

BENCHMARK(BM_ArchiveBesideCopyAndCurl)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
