// A message whose one body is 40 MB of base64 (about 30 MB decoded), read
// from its file and decoded by the message model (imported, its content
// saved decoded to a file), beside `openssl base64 -d` decoding the same
// base64 lines to a file. The message is read in its CR LF form and in its
// LF form (which the import turns into CR LF first).
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that the rounds of both sides alternate.
#include "bench/bench_folder.h"
#include "foundation/files/file_stream.h"
#include "message/email.h"
#include "platform/spawn.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr size_t kBase64Bytes = 40u << 20;

struct BodyFiles {
    BenchFolder folder;
    std::string crlfMessage;
    std::string lfMessage;
    std::string crlfAttached;  // a text part and the body as an attachment
    std::string lfAttached;
    std::string base64;  // the body's lines alone, LF line ends, as openssl reads them
};

const BodyFiles& Files()
{
    static const BodyFiles* files = [] {
        auto* made = new BodyFiles;
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937 rng(40);
        std::string lines;
        lines.reserve(kBase64Bytes + kBase64Bytes / 38);
        while (lines.size() < kBase64Bytes) {
            for (int i = 0; i < 76; ++i)
                lines += kAlphabet[rng() % 64];
            lines += '\n';
        }
        const std::string header = "From: a@example.com\nTo: b@example.com\nSubject: large\nMIME-Version: 1.0\n"
                                   "Content-Type: application/octet-stream; name=large.bin\n"
                                   "Content-Transfer-Encoding: base64\n\n";
        const std::string attached =
            "From: a@example.com\nTo: b@example.com\nSubject: large\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"=_b\"\n\n--=_b\nContent-Type: text/plain\n\nThe file.\n"
            "--=_b\nContent-Type: application/octet-stream; name=large.bin\nContent-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=large.bin\n\n" +
            lines + "--=_b--\n";
        auto crlf = [](const std::string& text) {
            std::string out;
            out.reserve(text.size() + text.size() / 38);
            for (const char c : text)
                c == '\n' ? out += "\r\n" : out += c;
            return out;
        };
        made->crlfMessage = made->folder.path + "crlf.eml";
        made->lfMessage = made->folder.path + "lf.eml";
        made->crlfAttached = made->folder.path + "crlf_attached.eml";
        made->lfAttached = made->folder.path + "lf_attached.eml";
        made->base64 = made->folder.path + "body.b64";
        std::ofstream(made->crlfMessage, std::ios::binary) << crlf(header + lines);
        std::ofstream(made->lfMessage, std::ios::binary) << header << lines;
        std::ofstream(made->crlfAttached, std::ios::binary) << crlf(attached);
        std::ofstream(made->lfAttached, std::ios::binary) << attached;
        std::ofstream(made->base64, std::ios::binary) << lines;
        return made;
    }();
    return *files;
}

// lf: the LF form; attached: the body is the attachment of a multipart.
void BM_MessageModel(benchmark::State& state)
{
    const bool lf = state.range(0) != 0;
    const bool attached = state.range(1) != 0;
    const std::string& path = attached ? (lf ? Files().lfAttached : Files().crlfAttached)
                                       : (lf ? Files().lfMessage : Files().crlfMessage);
    const std::string out = Files().folder.path + "model.bin";
    for (auto _ : state) {
        std::filesystem::remove(out);
        auto file = std::make_unique<CFileStream>();
        file->Open(path.c_str(), kOpenRead);
        std::unique_ptr<CStream> stream = std::move(file);
        CEmail email;
        email.AttachFile(stream);
        CMimeMessage* part = attached ? email.FindFirstAttachment(0) : &email;
        if (!part || !part->SaveContent(out.c_str()))
            state.SkipWithError("SaveContent failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBase64Bytes));
    state.counters["decoded_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
}
BENCHMARK(BM_MessageModel)
    ->ArgNames({"lf", "attached"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenSSLBase64(benchmark::State& state)
{
    const std::string out = Files().folder.path + "openssl.bin";
    const char* argv[] = {"/usr/bin/openssl", "base64", "-d", "-in", Files().base64.c_str(), "-out", out.c_str(),
                          nullptr};
    for (auto _ : state) {
        CChildProcess child;
        if (child.Start(argv[0], argv, SpawnOptions{}) != 0 || child.Wait(60000, nullptr) != CChildProcess::kEnded ||
            child.ExitCode() != 0)
            state.SkipWithError("openssl base64 -d failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBase64Bytes));
    state.counters["decoded_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
}
BENCHMARK(BM_OpenSSLBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
