// Messages per second through the Attachments process: 1,000 messages with a
// 200 KB base64 attachment each (every content new), each attachment decoded,
// checksummed, stored durably with its ".meta" record and its index record
// written and queued for the archive store; beside a reference that does the
// least the same work needs: OpenSSL's EVP base64 decoding, SHA-256 of the
// bytes, and write(2) of them to a new file, with and without fdatasync.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/attachments/attachments.h"
#include "storage/bin_store.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Times the storing of one fixed set of mail attachments in two ways. The corpus is built once,
// before either timed loop, and holds each attachment both as bare base64 and inside a full
// message. One benchmark hands the messages to a newly configured CAttachments in each iteration;
// the other decodes, hashes and writes the bare base64 itself. Each iteration writes into a new
// folder made while the clock is stopped, and both count decoded bytes, so their rates compare
// directly.
constexpr int kMessages = 1000;
constexpr size_t kAttachmentBytes = 200 * 1024;

std::string Base64Lines(const std::string& bytes)
{
    std::string out;
    std::vector<unsigned char> line(80);
    // 57 bytes encode to 76 characters, and EVP_EncodeBlock adds a NUL, so 77 of the 80 bytes are
    // used. As 57 is a multiple of 3, only the last line can be padded: 204,800 bytes give 3,592
    // full lines and one of 56 bytes, ending in a single '='.
    for (size_t at = 0; at < bytes.size(); at += 57) {
        size_t n = std::min<size_t>(57, bytes.size() - at);
        int written = EVP_EncodeBlock(line.data(), reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                      static_cast<int>(n));
        out.append(reinterpret_cast<char*>(line.data()), static_cast<size_t>(written));
        out += "\r\n";
    }
    return out;
}

// The encoded attachments (each content different) and their messages.
struct Corpus {
    std::vector<std::string> encoded;
    std::vector<std::string> messages;

    Corpus()
    {
        std::string bytes(kAttachmentBytes, '\0');
        // A fixed nonzero seed gives the same bytes on each run; from zero the xorshift would
        // yield only zeros.
        uint32_t state = 88172645u;
        for (char& c : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        for (int i = 0; i < kMessages; ++i) {
            std::string unique = bytes;
            const std::string mark = "attachment" + std::to_string(i);
            // Overwrites as many bytes as the mark has (11 for "attachment0", 13 for
            // "attachment999"), so each content differs while its size stays 204,800, which the
            // byte counts and the reference's buffer rely on.
            unique.replace(0, mark.size(), mark);
            encoded.push_back(Base64Lines(unique));
            // The encoded text ends in CR LF, which puts the closing boundary on a line of its
            // own. Both vectors keep a copy of that text, about 280 KB each time, so the corpus
            // takes some 560 MB of memory.
            messages.push_back("From: Ann <ann@remote.org>\r\nTo: bob@example.com\r\nSubject: Report " +
                               std::to_string(i) +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nSee the report.\r\n"
                               "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
                               encoded.back() + "--b--\r\n");
        }
    }
};

const Corpus& TheCorpus()
{
    static const Corpus corpus;
    return corpus;
}

// A folder per iteration inside the run's folder, all removed after the run:
// removed between iterations, the next one's new files would find a file
// system that passes over the inodes freed moments before.
std::string IterationFolder(const BenchFolder& folder, int run)
{
    const std::string path = folder.path + "run" + std::to_string(run) + "/";
    std::filesystem::create_directories(path);
    return path;
}

void BM_AttachmentsProcess(benchmark::State& state)
{
    const bool compress = state.range(0) != 0;
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    const Corpus& corpus = TheCorpus();
    BenchFolder folder;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string working = IterationFolder(folder, ++run);
        CAttachments process;
        process.workingFolder.Set(static_cast<int32_t>(working.size()), working.data());
        CConfig config;
        const std::string settings =
            std::string("[Archiver]\nLocation=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=9\n"
                        "ArchiveStoreIndexPort=9\nArchiveStoreQueryPort=9\n[BinStore]\n"
                        "IdSecret=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n[Attach]\n"
                        "StoreCompress=") +
            (compress ? "true" : "false") + "\n";
        config.LoadText(settings.c_str());
        process.Configure(&config, descriptor.root, 0);
        std::vector<std::unique_ptr<CStoreEmail>> emails;
        for (int i = 0; i < kMessages; ++i)
            emails.push_back(BenchEmail(corpus.messages[i], "m" + std::to_string(i)));
        state.ResumeTiming();
        for (auto& email : emails)
            process.ProcessInPlace(nullptr, *email);
        state.PauseTiming();
        if (process.Store()->Files() != kMessages)
            state.SkipWithError("not every attachment was stored");
        // The messages are freed while the clock is stopped. It must run again before the
        // iteration ends, because the next one starts by pausing it.
        emails.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kAttachmentBytes));
}
// Argument 1 turns StoreCompress on. The iteration count is fixed, so a run stores 3,000
// attachments, about 614 MB decoded. Real time is reported because processor time would leave out
// the waiting for the disk.
BENCHMARK(BM_AttachmentsProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReferenceDecodeHashWrite(benchmark::State& state)
{
    const bool sync = state.range(0) != 0;
    const Corpus& corpus = TheCorpus();
    // One buffer serves every message; a decoded attachment fills 204,800 bytes of it and the rest
    // is slack.
    std::vector<unsigned char> decoded(kAttachmentBytes + 1024);
    BenchFolder folder;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string working = IterationFolder(folder, ++run);
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) {
            const std::string& text = corpus.encoded[i];
            EVP_ENCODE_CTX* decoder = EVP_ENCODE_CTX_new();
            EVP_DecodeInit(decoder);
            int length = 0, tail = 0;
            // The decoder skips the line ends and may hold back an incomplete block of characters,
            // which EVP_DecodeFinal writes behind the first part; the content's length is the sum
            // of both.
            EVP_DecodeUpdate(decoder, decoded.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
            EVP_DecodeFinal(decoder, decoded.data() + length, &tail);
            EVP_ENCODE_CTX_free(decoder);
            length += tail;
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int digestLength = 0;
            EVP_Digest(decoded.data(), static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
            const std::string path = working + std::to_string(i) + ".bin";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (write(fd, decoded.data(), static_cast<size_t>(length)) != length)
                state.SkipWithError("write failed");
            // Without the sync the bytes may still be only in the page cache when the iteration
            // ends, so argument 0 does not measure durable storage.
            if (sync)
                fdatasync(fd);
            close(fd);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kAttachmentBytes));
}
// The argument here selects fdatasync, not compression, so equal arguments in the two benchmarks
// are not matching cases.
BENCHMARK(BM_ReferenceDecodeHashWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
