// Attachments scanned per second by the antivirus process (each decoded
// from its message, saved, scanned by the libclamav engine and removed)
// beside cl_scanfile alone over the same files already extracted, with the
// same signatures and scan options. 1,000 clean attachments of 4 KB in 100
// messages.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "core/config.h"
#include "foundation/base64.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "tests/support/mailcore/eicar_text.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>
#include <clamav.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 100;
constexpr int kAttachmentsPerMessage = 10;
constexpr size_t kAttachmentBytes = 4096;

std::string AttachmentBytes(int message, int index)
{
    std::string bytes;
    unsigned seed = static_cast<unsigned>(message * 131 + index * 7 + 1);
    while (bytes.size() < kAttachmentBytes) {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>('a' + (seed >> 16) % 26);
        if (bytes.size() % 72 == 0)
            bytes += "\r\n";
    }
    return bytes;
}

std::string MessageText(int message)
{
    std::string raw = "From: <sender@example.net>\r\nTo: <rcpt@example.org>\r\nSubject: parcel " +
                      std::to_string(message) +
                      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                      "Content-Type: text/plain\r\n\r\nSee the files.\r\n";
    for (int i = 0; i < kAttachmentsPerMessage; ++i) {
        const std::string bytes = AttachmentBytes(message, i);
        char* encoded = nullptr;
        Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, 1);
        raw += "--b1\r\nContent-Type: application/octet-stream; name=\"file" + std::to_string(i) +
               ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n\r\n" +
               std::string(encoded ? encoded : "") + "\r\n";
        std::free(encoded);
    }
    return raw + "--b1--\r\n";
}

// The working folder with the test signature, made by sigtool, in antivirus/db/.
bool PrepareSignatures(BenchFolder& folder)
{
    const std::string sample = folder.path + "Quarn-Test-Eicar";
    std::ofstream(sample, std::ios::binary) << EicarText();
    ToolResult made = RunTool({"/usr/bin/sigtool", "--md5", sample});
    if (made.exitCode != 0)
        return false;
    std::filesystem::create_directories(folder.path + "antivirus/db");
    std::ofstream(folder.path + "antivirus/db/Quarn-Test-Eicar.hdb", std::ios::binary) << made.output;
    return true;
}

void BM_AntivirusProcess(benchmark::State& state)
{
    BenchFolder folder;
    CXMLDocument descriptor;
    if (!PrepareSignatures(folder) || !LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("no signatures or descriptor");
        return;
    }
    CConfig config;
    config.LoadText("[Antivirus]\nScanner=Block\nScannerAttachmentMatches=*.bin\n");
    CAntivirus process(folder.path);
    process.Configure(&config, descriptor.root, 0);
    std::vector<std::string> messages;
    for (int m = 0; m < kMessages; ++m)
        messages.push_back(MessageText(m));
    for (auto _ : state) {
        for (int m = 0; m < kMessages; ++m) {
            std::unique_ptr<CStoreEmail> email = BenchEmail(messages[static_cast<size_t>(m)], "m" + std::to_string(m));
            CEmail* out = process.ProcessEmail(nullptr, email.release());
            if (!out) {
                state.SkipWithError("a clean message was stopped");
                return;
            }
            delete out;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages * kAttachmentsPerMessage);
}
BENCHMARK(BM_AntivirusProcess)->Unit(benchmark::kMillisecond);

void BM_ClamScanFile(benchmark::State& state)
{
    BenchFolder folder;
    if (!PrepareSignatures(folder) || cl_init(CL_INIT_DEFAULT) != CL_SUCCESS) {
        state.SkipWithError("no signatures");
        return;
    }
    cl_engine* engine = cl_engine_new();
    unsigned int signatures = 0;
    if (cl_load((folder.path + "antivirus/db").c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS ||
        cl_engine_compile(engine) != CL_SUCCESS) {
        cl_engine_free(engine);
        state.SkipWithError("the signatures do not load");
        return;
    }
    std::vector<std::string> files;
    for (int m = 0; m < kMessages; ++m)
        for (int i = 0; i < kAttachmentsPerMessage; ++i) {
            files.push_back(folder.path + "f" + std::to_string(m) + "_" + std::to_string(i) + ".bin");
            std::ofstream(files.back(), std::ios::binary) << AttachmentBytes(m, i);
        }
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    for (auto _ : state) {
        for (const std::string& file : files) {
            const char* name = nullptr;
            unsigned long scanned = 0;
            if (cl_scanfile(file.c_str(), &name, &scanned, engine, &options) != CL_CLEAN) {
                state.SkipWithError("a clean file was not clean");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
    cl_engine_free(engine);
}
BENCHMARK(BM_ClamScanFile)->Unit(benchmark::kMillisecond);

}  // namespace
