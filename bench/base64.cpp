// Base64 of 1 MB: this system's encoder and decoder against OpenSSL's
// EVP_EncodeBlock / EVP_DecodeBlock.
#include "foundation/codecs/base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares two base64 implementations on the same input. Data() makes the random bytes and
// Encoded() their base64 text, each once on first use, and the four benchmarks read these shared
// strings. All of them count the 1 MB of decoded bytes, so encoding and decoding rates are on one
// scale.
constexpr int kSize = 1 << 20;

const std::string& Data()
{
    static const std::string data = [] {
        std::mt19937 rng(1);
        std::string s(kSize, '\0');
        for (auto& c : s)
            c = static_cast<char>(rng());
        return s;
    }();
    return data;
}

const std::string& Encoded()
{
    static const std::string encoded = [] {
        char* out = nullptr;
        int32_t n = Base64Encode(Data().data(), kSize, &out, 0);
        std::string s(out, n);
        std::free(out);
        return s;
    }();
    return encoded;
}

void BM_Encode(benchmark::State& state)
{
    for (auto _ : state) {
        char* out = nullptr;
        benchmark::DoNotOptimize(Base64Encode(Data().data(), kSize, &out, static_cast<int>(state.range(0))));
        // Base64Encode allocates its result and the caller frees it, so this time includes an
        // allocation per round, while the OpenSSL side reuses one buffer.
        std::free(out);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1);

void BM_OpenSSLEncodeBlock(benchmark::State& state)
{
    // Encoding 1,048,576 bytes takes 1,398,104 characters and a NUL; the division rounds down to
    // 1,398,100, and the added 8 covers the last padded group and the NUL.
    std::vector<unsigned char> out(kSize / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(Data().data()), kSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_OpenSSLEncodeBlock);

void BM_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        char* out = nullptr;
        benchmark::DoNotOptimize(Base64Decode(Encoded().c_str(), &out));
        std::free(out);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_Decode);

void BM_OpenSSLDecodeBlock(benchmark::State& state)
{
    // As large as the text, which is ample: every four characters decode to three bytes.
    std::vector<unsigned char> out(Encoded().size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(Encoded().data()), static_cast<int>(Encoded().size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_OpenSSLDecodeBlock);

}  // namespace
