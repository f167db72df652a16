// The document file store beside a plain loop of the same file work:
// 10,000 message files stored (written under a temporary name, synced,
// renamed, folder synced), loaded (opened, read, envelope parsed), and
// loaded again and moved to another store folder (renamed, both folders
// synced, reopened). The reference does the same system calls with the
// bytes the store writes, without the message model: open/write/fsync/
// rename, open/read, rename and reopen.
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "foundation/files/mem_stream.h"
#include "message/store_email.h"
#include "storage/document_file_store.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 10000;

std::string RawMessage(int i)
{
    std::string raw = "Message-ID: <bench" + std::to_string(i) +
                      "@example.net>\r\nFrom: Sender <sender@example.net>\r\nTo: rcpt@example.org\r\n"
                      "Subject: benchmark message " +
                      std::to_string(i) + "\r\nDate: Tue, 3 Jun 2008 11:22:33 +0000\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        raw += "A line of body text that makes the message about two kilobytes long.\r\n";
    return raw;
}

std::unique_ptr<CStoreEmail> NewEmail(int i)
{
    auto email = BenchEmail(RawMessage(i), "bench" + std::to_string(i));
    email->SetMeta("trust", "untrusted");
    return email;
}

// The bytes the store writes for message i.
std::string FileBytes(int i)
{
    auto email = NewEmail(i);
    CMemStream out;
    email->WriteTo(&out, -1);
    return std::string(out.buffer.data, out.buffer.length);
}

void BM_FileStore(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        CDocumentFileStore in("In Store", (folder.path + "in").c_str(), true);
        CDocumentFileStore out("Out Store", (folder.path + "out").c_str(), true);
        in.maxCount = -1;
        out.maxCount = -1;
        std::vector<std::unique_ptr<CStoreEmail>> emails;
        for (int i = 0; i < kFiles; ++i)
            emails.push_back(NewEmail(i));
        state.ResumeTiming();
        for (auto& email : emails)
            benchmark::DoNotOptimize(in.Store(email.get()));
        emails.clear();
        // One message at a time, as the processing stages take them: each
        // loaded document holds its file open until it is dropped.
        for (int i = 0; i < kFiles; ++i) {
            std::unique_ptr<CStoredDocument> document = in.Load(("bench" + std::to_string(i)).c_str());
            benchmark::DoNotOptimize(document.get());
        }
        for (int i = 0; i < kFiles; ++i) {
            std::unique_ptr<CStoredDocument> document = in.Load(("bench" + std::to_string(i)).c_str());
            benchmark::DoNotOptimize(in.Move(document.get(), &out));
        }
        state.PauseTiming();
        if (out.GetCount() != kFiles)
            state.SkipWithError("not every file arrived");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_PlainFileLoop(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        const std::string in = folder.path + "in/";
        const std::string out = folder.path + "out/";
        mkdir(in.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        std::vector<std::string> bytes;
        for (int i = 0; i < kFiles; ++i)
            bytes.push_back(FileBytes(i));
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = in + "In Store_bench" + std::to_string(i) + ".twml";
            const std::string temporary = in + ".In Store_bench" + std::to_string(i) + ".twml.tmp";
            const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            benchmark::DoNotOptimize(write(descriptor, bytes[i].data(), bytes[i].size()));
            fsync(descriptor);
            close(descriptor);
            std::rename(temporary.c_str(), name.c_str());
            BenchSyncFolder(in);
        }
        std::string buffer(64 * 1024, 0);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = in + "In Store_bench" + std::to_string(i) + ".twml";
            const int descriptor = open(name.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(read(descriptor, buffer.data(), buffer.size()));
            close(descriptor);
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::string from = in + "In Store_bench" + std::to_string(i) + ".twml";
            const int loaded = open(from.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(read(loaded, buffer.data(), buffer.size()));
            close(loaded);
            const std::string to = out + "Out Store_bench" + std::to_string(i) + ".twml";
            std::rename(from.c_str(), to.c_str());
            BenchSyncFolder(in);
            BenchSyncFolder(out);
            const int descriptor = open(to.c_str(), O_RDONLY);
            benchmark::DoNotOptimize(read(descriptor, buffer.data(), 26));
            close(descriptor);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_FileStore)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainFileLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
