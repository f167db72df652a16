// Building texts by appending: CBinStr against std::string, growing from empty
// (allocator and page costs included) and into a buffer reserved beforehand.
#include "foundation/text/binstr.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Target size of every loop, 1,048,576 bytes. The line loops test the length before each append,
// so they pass the target by part of a line. One round of the five lines is 64 + 39 + 27 + 2 + 48
// = 180 bytes; 5,825 rounds give 1,048,500, and two more lines end the text at 1,048,603, 27 bytes
// over.
constexpr int kTextSize = 1 << 20;

// Lines go through NextLine so that the compiler cannot fold their lengths in.
const char* const kLines[] = {
    "Received: from mail.example.com (mail.example.com [192.0.2.1])\r\n",
    "\tby mx.example.net with ESMTP id 4Xy7\r\n",
    "Subject: Quarterly report\r\n",
    "\r\n",
    "The figures for the last quarter are attached.\r\n",
};

// Cycles through the five lines; i must not be negative, as it indexes the array. Both sides get a
// bare pointer, so each has to find the line's length at run time.
const char* NextLine(int i)
{
    const char* line = kLines[i % 5];
    benchmark::DoNotOptimize(line);
    return line;
}

void BM_CBinStrAppendSz(benchmark::State& state)
{
    for (auto _ : state) {
        // Built inside the timed loop, so every iteration starts empty and pays for growth and
        // destruction again.
        CStr text;
        for (int i = 0; text.length < kTextSize; i++)
            text.AppendSz(NextLine(i));
        benchmark::DoNotOptimize(text.data);
    }
    // Counts the nominal size, not the 27 bytes of overshoot, so that both sides report against
    // the same figure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_CBinStrAppendSz);

void BM_StdStringAppend(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text;
        for (int i = 0; text.size() < kTextSize; i++)
            text.append(NextLine(i));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_StdStringAppend);

void BM_CBinStrAppendSzReserved(benchmark::State& state)
{
    for (auto _ : state) {
        // The 128 spare bytes cover the overshoot, which can't exceed 63 bytes with a longest line
        // of 64. The one reservation is still timed.
        CStr text(kTextSize + 128);
        for (int i = 0; text.length < kTextSize; i++)
            text.AppendSz(NextLine(i));
        benchmark::DoNotOptimize(text.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_CBinStrAppendSzReserved);

void BM_StdStringAppendReserved(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text;
        // After this reserve the appends can't reallocate, since the text ends below the reserved
        // capacity.
        text.reserve(kTextSize + 128);
        for (int i = 0; text.size() < kTextSize; i++)
            text.append(NextLine(i));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_StdStringAppendReserved);

void BM_CBinStrAppendChar(benchmark::State& state)
{
    for (auto _ : state) {
        CStr text;
        // Appends exactly kTextSize characters, so the byte count reported below is exact here.
        // The letters repeat every 26: i = 27 gives 'b'.
        for (int i = 0; i < kTextSize; i++)
            text.AppendChar(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(text.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_CBinStrAppendChar);

void BM_StdStringPushBack(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text;
        for (int i = 0; i < kTextSize; i++)
            text.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_StdStringPushBack);

void BM_CBinStrAppendCharReserved(benchmark::State& state)
{
    for (auto _ : state) {
        // Nothing overshoots here, so the 128 spare bytes stay unused.
        CStr text(kTextSize + 128);
        for (int i = 0; i < kTextSize; i++)
            text.AppendChar(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(text.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_CBinStrAppendCharReserved);

void BM_StdStringPushBackReserved(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text;
        text.reserve(kTextSize + 128);
        for (int i = 0; i < kTextSize; i++)
            text.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTextSize);
}
BENCHMARK(BM_StdStringPushBackReserved);

}  // namespace
