// Messages per second from the In store to the Queue store through the
// processor's real run loop (its share of each pass, one state transition
// per step) with seventeen registered processes all disabled, beside a
// minimal loop doing the same file work per message: open and read the
// message file, then two durable renames (In to Process, Process to Queue),
// each followed by syncing both folders.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/files/mem_stream.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "mailcore/app/stand_in_process.h"
#include "message/store_email.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Compares the cost of moving 2000 small messages through three stores with the cost of the bare
// file operations behind such a move. Both benchmarks fill an In store with the same generated
// messages while the clock is stopped, then time the way to the queue folder. One drives the
// processor through its schedule until the Queue store holds them all; the other reads and renames
// the files directly. Both report messages as items, so their rates can be set side by side.
constexpr int kMessages = 2000;
constexpr int kProcesses = 17;

// Builds message i under the name "flow" plus its number, which the rename benchmark relies on to
// find the file again. Thirty body lines of 70 bytes each make 2100 bytes, plus the headers.
std::unique_ptr<CStoreEmail> FlowEmail(int i)
{
    std::string raw = "Message-ID: <flow" + std::to_string(i) +
                      "@example.net>\r\nFrom: Sender <sender@example.net>\r\nTo: rcpt@example.org\r\n"
                      "Subject: flow message\r\nDate: Tue, 3 Jun 2008 11:22:33 +0000\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        raw += "A line of body text that makes the message about two kilobytes long.\r\n";
    return BenchEmail(raw, "flow" + std::to_string(i));
}

void BM_ProcessorRunLoop(benchmark::State& state)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    CConfig config;
    config.LoadText("[EmailProcessor]\nMainSwitch=0\n");
    for (auto _ : state) {
        // Filling the stores and configuring the processor stay off the clock. Each iteration gets
        // its own folder and stores, so it starts with 2000 messages in the In store and none in
        // the queue.
        state.PauseTiming();
        BenchFolder folder;
        CEmailHeaderStore headers((folder.path + "emailstore.db").c_str());
        // The three stores share one header store, which is declared before them and therefore
        // outlives them.
        CEmailStore in(nullptr, false, headers), work(nullptr, false, headers), queue(nullptr, false, headers);
        in.Open("In Store", (folder.path + "in").c_str(), false, -1);
        work.Open("Process Store", (folder.path + "process").c_str(), false, -1);
        queue.Open("Queue Store", (folder.path + "queue").c_str(), false, -1);
        for (int i = 0; i < kMessages; ++i) {
            auto email = FlowEmail(i);
            in.Add(email.get());
        }
        CEmailProcessor processor;
        for (int i = 0; i < kProcesses; ++i) {
            // Disabled through their main switch, as a configuration does.
            std::unique_ptr<CEmailProcess> process =
                std::make_unique<CStandInProcess>(("Stand-in " + std::to_string(i)).c_str(), "emailprocessor");
            process->ConfigureWithMainSwitch(&config, descriptor.root);
            processor.AddProcess(process);
        }
        processor.SetStores(&in, &work, &queue);
        // By now the seventeen processes and the three stores are in place, which is what the
        // states are built from.
        processor.BuildStates();
        CProcessingSchedule schedule;
        state.ResumeTiming();
        // Progress is judged by the Queue store's file count, so the loop ends once all 2000
        // messages have arrived there, however many passes that takes.
        while (queue.Files().GetCount() < kMessages) {
            schedule.StepProcessor(&processor);
            schedule.EndPass();
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The store serves only to write the message files; from there on plain system calls do the work,
// with no processor and no header rows updated.
void BM_TwoDurableRenames(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        CEmailHeaderStore headers((folder.path + "emailstore.db").c_str());
        CEmailStore in(nullptr, false, headers);
        in.Open("In Store", (folder.path + "in").c_str(), false, -1);
        for (int i = 0; i < kMessages; ++i) {
            auto email = FlowEmail(i);
            in.Add(email.get());
        }
        const std::string inFolder = folder.path + "in/";
        const std::string work = folder.path + "process/";
        const std::string queue = folder.path + "queue/";
        mkdir(work.c_str(), 0755);
        mkdir(queue.c_str(), 0755);
        // One buffer serves all messages, and at 64 KB it is far larger than a message of about
        // two kilobytes, so one read call per file is enough.
        std::string buffer(64 * 1024, 0);
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) {
            const std::string name = "_flow" + std::to_string(i) + ".twml";
            // The path follows the store's file naming: message 7 is "in/In Store_flow7.twml".
            // Each move changes the prefix too, to "Process Store_flow7.twml" and then "Queue
            // Store_flow7.twml".
            const std::string from = inFolder + "In Store" + name;
            const int loaded = open(from.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(read(loaded, buffer.data(), buffer.size()));
            close(loaded);
            const std::string middle = work + "Process Store" + name;
            std::rename(from.c_str(), middle.c_str());
            // A rename between folders changes both directories, so both are synced to make it
            // durable before the next step. That comes to four syncs per message, or 8000 per
            // iteration.
            BenchSyncFolder(inFolder);
            BenchSyncFolder(work);
            const std::string to = queue + "Queue Store" + name;
            std::rename(middle.c_str(), to.c_str());
            // The process folder needs a second sync because the message has now left it again.
            BenchSyncFolder(work);
            BenchSyncFolder(queue);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

// Wall-clock time is used because much of the work is waiting for the disk, which CPU time would
// leave out. The iteration count is fixed at two, so a run moves 4000 messages.
BENCHMARK(BM_ProcessorRunLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TwoDurableRenames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
