// Attachments scanned per second by the antivirus process (each message
// parsed, each attachment decoded and scanned in memory by the libclamav
// engine) beside libclamav's cl_scanmap_callback alone over the same
// decoded bytes in memory, with the same signatures and scan options.
// 1,000 attachments of 4 KB in 100 messages; the last attachment of the
// last message is the EICAR test text, which both sides must find in every
// round (and nothing else), so that neither side can pass by scanning
// nothing.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "core/config/config.h"
#include "core/crypto/md5_hex.h"
#include "foundation/codecs/base64.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "tests/support/mailcore/eicar_text.h"

#include <benchmark/benchmark.h>
#include <clamav.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 100;
constexpr int kAttachmentsPerMessage = 10;
constexpr size_t kAttachmentBytes = 4096;

// The decoded bytes of one attachment: random letters, or the test text
// for the last attachment of the last message.
std::string AttachmentBytes(int message, int index)
{
    if (message == kMessages - 1 && index == kAttachmentsPerMessage - 1)
        return EicarText();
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

// The working folder with the test signature in antivirus/db/: the hash
// line sigtool --md5 writes ("md5:size:name"), made here so that the
// benchmark needs no ClamAV program.
bool PrepareSignatures(BenchFolder& folder)
{
    const std::string eicar = EicarText();
    char* digest = nullptr;
    if (MD5HexDigest(static_cast<int32_t>(eicar.size()), eicar.data(), &digest) != 0 || !digest)
        return false;
    const std::string line = std::string(digest) + ":" + std::to_string(eicar.size()) + ":Quarn-Test-Eicar\n";
    std::free(digest);
    std::filesystem::create_directories(folder.path + "antivirus/db");
    std::ofstream(folder.path + "antivirus/db/Quarn-Test-Eicar.hdb", std::ios::binary) << line;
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
            std::unique_ptr<CEmail> out = process.ProcessEmail(nullptr, std::move(email));
            if (!out != (m == kMessages - 1)) {
                state.SkipWithError(out ? "the infected message passed" : "a clean message was stopped");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages * kAttachmentsPerMessage);
}
BENCHMARK(BM_AntivirusProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ClamScanMemory(benchmark::State& state)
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
    struct Attachment {
        std::string name;
        std::string bytes;
    };
    std::vector<Attachment> attachments;
    for (int m = 0; m < kMessages; ++m)
        for (int i = 0; i < kAttachmentsPerMessage; ++i)
            attachments.push_back({"file" + std::to_string(i) + ".bin", AttachmentBytes(m, i)});
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    for (auto _ : state) {
        size_t clean = 0;
        size_t infected = 0;
        for (const Attachment& attachment : attachments) {
            cl_fmap_t* map = cl_fmap_open_memory(attachment.bytes.data(), attachment.bytes.size());
            const char* name = nullptr;
            unsigned long scanned = 0;
            const cl_error_t result =
                map ? cl_scanmap_callback(map, attachment.name.c_str(), &name, &scanned, engine, &options, nullptr)
                    : CL_EMEM;
            if (map)
                cl_fmap_close(map);
            clean += result == CL_CLEAN;
            infected += result == CL_VIRUS;
        }
        if (infected != 1 || clean != attachments.size() - 1) {
            state.SkipWithError("the test text was not the one finding");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(attachments.size()));
    cl_engine_free(engine);
}
BENCHMARK(BM_ClamScanMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
