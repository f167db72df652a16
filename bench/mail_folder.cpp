// A mail folder adding 10,000 and 100,000 messages of 20 KB (compressed
// entries, the index written at the end), then marking messages deleted one
// call at a time (each writes the index) and expunging them; beside the
// same messages compressed with zlib at its default level and appended to
// one file with write(2), made durable at the end. And marking deleted on
// a folder of 2,000 messages beside the same on one of 20,000, calls
// interleaved: the ratio of the medians is near 1 when a mark costs the
// same whatever the folder's size.
#include "bench/bench_folder.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The three benchmarks share one set of 256 generated messages and take them in turn by index
// modulo 256, so large folders need little memory for their input. Each reads a steady clock
// around the steps it measures and reports the seconds through SetIterationTime, which is why all
// are registered with UseManualTime. Generating text and making scratch folders stay outside those
// readings. Each iteration starts with a new BenchFolder, so no folder content passes from one to
// the next.
constexpr size_t kMessageBytes = 20 * 1024;
constexpr int kDistinctMessages = 256;
// The folder sizes used here are multiples of this, so the marks spread evenly. A folder with
// fewer messages would get a step of 0 and mark message 1 again and again.
constexpr int kMarkCalls = 200;

// Messages of mail-like text: words drawn from a vocabulary, lines of 70 characters.
const std::vector<SFolderMessage>& Messages()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The fixed seed gives the same texts on every run.
    static const std::vector<SFolderMessage> messages = [] {
        std::mt19937 random(42);
        std::vector<std::string> words;
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            // Lengths run from 2 to 10 letters, since the remainder lies between 0 and 8.
            int length = 2 + static_cast<int>(random() % 9);
            for (int c = 0; c < length; ++c)
                word += static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        std::vector<SFolderMessage> list(kDistinctMessages);
        for (int m = 0; m < kDistinctMessages; ++m) {
            SFolderMessage& message = list[static_cast<size_t>(m)];
            message.sender = "sender" + std::to_string(m) + "@example.com";
            message.raw = "From: Sender <" + message.sender + ">\r\nTo: user@example.org\r\nSubject: Report " +
                          std::to_string(m) + "\r\nMessage-ID: <" + std::to_string(m) + "@example.com>\r\n"
                          "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\n";
            std::string line;
            while (message.raw.size() < kMessageBytes) {
                // About half the draws are folded into the first 300 words, the rest range over
                // all 4,000. A first draw of 3725 gives word 125 when folded and word 3725
                // otherwise. The frequent words make the text repeat itself as real prose does,
                // which matters for a compression test.
                const std::string& word = words[random() % words.size() % (random() % 2 ? 300 : words.size())];
                // The 1 is for the space after the word: a line of 60 takes a word of 9 letters
                // (70) but is written out before one of 10 (71).
                if (line.size() + word.size() + 1 > 70) {
                    message.raw += line + "\r\n";
                    line.clear();
                }
                line += word + ' ';
            }
            // The last line may run past the limit; cutting it makes every message exactly 20,480
            // bytes, the size the MB rates are computed from.
            message.raw.resize(kMessageBytes);
        }
        return list;
    }();
    return messages;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_FolderAddMarkExpunge(benchmark::State& state)
{
    // Only the adding becomes the iteration's time; marking and expunging are reported as
    // counters, each with its own start reading.
    const int count = static_cast<int>(state.range(0));
    const std::vector<SFolderMessage>& messages = Messages();
    for (auto _ : state) {
        BenchFolder scratch;
        double addSeconds = 0;
        double markSeconds = 0;
        double expungeSeconds = 0;
        {
            CMailFolderStore folder;
            folder.SetFolder((scratch.path + "folder0").c_str(), "INBOX", false, true, 1);
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i)
                folder.Messages().AddEmail(0, &messages[static_cast<size_t>(i % kDistinctMessages)], 0, false, false);
            // Inside the timed part, so the rate for adding includes writing the index.
            folder.SaveMapNow();
            addSeconds = Seconds(start);

            start = std::chrono::steady_clock::now();
            // Message numbers start at 1. With 10,000 messages the step is 50, giving 1, 51, 101
            // up to 9,951; with 100,000 it is 500.
            for (int i = 0; i < kMarkCalls; ++i)
                folder.Flags().MarkDeleted(static_cast<uint32_t>(1 + i * (count / kMarkCalls)));
            markSeconds = Seconds(start);

            start = std::chrono::steady_clock::now();
            int32_t expunged = 0;
            folder.Messages().Expunge(&expunged, nullptr);
            expungeSeconds = Seconds(start);
            // The marks fall on 200 different messages, so any other count means that a mark or
            // the expunge went wrong.
            if (expunged != kMarkCalls)
                state.SkipWithError("expunge count");
        }
        state.SetIterationTime(addSeconds);
        state.counters["add_msgs_per_s"] = count / addSeconds;
        // MB means a million bytes of uncompressed text: 10,000 messages are 204.8 MB, so 2
        // seconds would give 102.4.
        state.counters["add_MB_per_s"] = count * static_cast<double>(kMessageBytes) / addSeconds / 1e6;
        state.counters["markdeleted_us_per_call"] = markSeconds / kMarkCalls * 1e6;
        state.counters["expunge_ms"] = expungeSeconds * 1e3;
    }
}

void BM_ZlibWriteReference(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<SFolderMessage>& messages = Messages();
    // compressBound gives the largest size zlib can need for one message, so a single buffer
    // serves them all.
    std::vector<Bytef> packed(compressBound(kMessageBytes));
    for (auto _ : state) {
        BenchFolder scratch;
        auto start = std::chrono::steady_clock::now();
        int fd = ::open((scratch.path + "reference.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i = 0; i < count; ++i) {
            const std::string& raw = messages[static_cast<size_t>(i % kDistinctMessages)].raw;
            // compress2 reads the buffer's capacity from length and overwrites it with the packed
            // size, so it must be set anew for each message.
            uLongf length = static_cast<uLongf>(packed.size());
            compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                      Z_DEFAULT_COMPRESSION);
            if (write(fd, packed.data(), length) != static_cast<ssize_t>(length))
                state.SkipWithError("write");
        }
        // Synced before the clock is read, so the time covers getting the data to disk and not
        // just into the page cache.
        fdatasync(fd);
        close(fd);
        double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        state.counters["add_msgs_per_s"] = count / seconds;
        state.counters["add_MB_per_s"] = count * static_cast<double>(kMessageBytes) / seconds / 1e6;
    }
}

// Median of values.
double Median(std::vector<double> values)
{
    // values is a copy, so sorting leaves the caller's timings in call order.
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values: 200 timings give values[100], the
    // 101st smallest.
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_MarkDeletedBesideTenfoldFolder(benchmark::State& state)
{
    constexpr int kSmall = 2000;
    const std::vector<SFolderMessage>& messages = Messages();
    for (auto _ : state) {
        BenchFolder scratch;
        CMailFolderStore small, large;
        small.SetFolder((scratch.path + "small").c_str(), "INBOX", false, true, 1);
        large.SetFolder((scratch.path + "large").c_str(), "INBOX", false, true, 1);
        // The first 2,000 messages go into both folders and the rest only into the large one, so
        // the small folder's content matches the start of the large one's.
        for (int i = 0; i < 10 * kSmall; ++i) {
            const SFolderMessage& message = messages[static_cast<size_t>(i % kDistinctMessages)];
            if (i < kSmall)
                small.Messages().AddEmail(0, &message, 0, false, false);
            large.Messages().AddEmail(0, &message, 0, false, false);
        }
        small.SaveMapNow();
        large.SaveMapNow();
        std::vector<double> smallUs, largeUs;
        // One call on each folder in turn, so a passing disturbance falls on both. The steps are
        // 10 and 100, which spreads the 200 marks over the whole of either folder.
        for (int i = 0; i < kMarkCalls; ++i) {
            auto start = std::chrono::steady_clock::now();
            small.Flags().MarkDeleted(static_cast<uint32_t>(1 + i * (kSmall / kMarkCalls)));
            smallUs.push_back(Seconds(start) * 1e6);
            start = std::chrono::steady_clock::now();
            large.Flags().MarkDeleted(static_cast<uint32_t>(1 + i * (10 * kSmall / kMarkCalls)));
            largeUs.push_back(Seconds(start) * 1e6);
        }
        if (small.Index().CountWithFlags(kMessageDeleted) != kMarkCalls ||
            large.Index().CountWithFlags(kMessageDeleted) != kMarkCalls)
            state.SkipWithError("not every mark was taken");
        // The timings are in microseconds, while SetIterationTime takes seconds.
        state.SetIterationTime(Median(largeUs) / 1e6);
        state.counters["small_us_per_call"] = Median(smallUs);
        state.counters["large_us_per_call"] = Median(largeUs);
        state.counters["ratio_large_to_small"] = Median(largeUs) / Median(smallUs);
    }
}

// One iteration is enough, as it already holds 200 timed calls per folder and has to fill both
// folders first.
BENCHMARK(BM_MarkDeletedBesideTenfoldFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibWriteReference)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderAddMarkExpunge)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
