// Messages per second from the In store to the Queue store through the
// processor's real run loop with the spam blocker's per-message check on
// (its entry decisions and the verdicts: allowed senders, always-allowed
// IPs, the From address against the envelope sender marking a quarter of
// the messages, every message delivered), beside the same run with the
// blocker switched off. The folders live in memory, so that the check's own
// work is what differs.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "message/store_email.h"
#include "spam/spam_blocker.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kMessages = 10000;
// Passes of the processor a round may take per message before it fails.
constexpr int64_t kPassesPerMessage = 1000;

// A quarter each: clean, From differing from the sender (marked), an
// allowed sender with an SPF pass, an always-allowed client IP.
std::unique_ptr<CStoreEmail> CheckedEmail(int i)
{
    const int kind = i % 4;
    const std::string from = kind == 1 ? "Other <other@elsewhere.example>" : "Sender <sender@example.net>";
    std::string raw = "Message-ID: <spam" + std::to_string(i) + "@example.net>\r\nFrom: " + from +
                      "\r\nTo: rcpt@example.org\r\nSubject: message " + std::to_string(i) +
                      "\r\nDate: Tue, 3 Jun 2008 11:22:33 +0000\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        raw += "A line of body text that makes the message about two kilobytes long.\r\n";
    std::unique_ptr<CStoreEmail> email = BenchEmail(raw, "spam" + std::to_string(i));
    email->SetMeta("src", "smtp");
    if (kind == 2)
        email->SetMeta("spf", "Pass");
    const char* ip = kind == 3 ? "192.0.2.7" : "198.51.100.9";
    email->clientIP.Set(static_cast<int32_t>(std::strlen(ip)), ip);
    return email;
}

constexpr const char* kSettings =
    "[SMTPServer]\nDomains=example.org\n[SpamBlocker]\nMainSwitch=%d\nSenderFromMatch=Mark\n"
    "SpamAction=Log,Mark,Block,Delete\nAllowedFrom=sender@example.net\n"
    "AlwaysAllowedIP=192.0.2.*\nSpamHeader=X-Spam\nSpamHeaderValue=<action>\n"
    "SpamHeaderReason=X-Spam-Reason\nSpamHeaderReasonValue=<reason>\n";

// One round with the blocker on or off: the seconds from the first step to
// the last message queued.
std::optional<double> RunRound(const CXMLDocument& descriptor, bool blockerOn)
{
    BenchFolder folder("/dev/shm");
    char previous[PATH_MAX] = {};
    if (!getcwd(previous, sizeof previous) || chdir(folder.path.c_str()) != 0)
        return std::nullopt;
    CConfig config;
    char text[1024];
    std::snprintf(text, sizeof text, kSettings, blockerOn ? 1 : 0);
    config.LoadText(text);
    std::optional<double> seconds;
    {
        CEmailHeaderStore headers((folder.path + "emailstore.db").c_str());
        CEmailStore in(nullptr, false, headers), work(nullptr, false, headers), queue(nullptr, false, headers);
        in.Open("In Store", (folder.path + "in").c_str(), false, -1);
        work.Open("Process Store", (folder.path + "process").c_str(), false, -1);
        queue.Open("Queue Store", (folder.path + "queue").c_str(), false, -1);
        for (int i = 0; i < kMessages; ++i)
            in.Add(CheckedEmail(i).get());
        CEmailProcessor processor;
        processor.SetStores(&in, &work, &queue);
        processor.Configure(&config, descriptor.root, 0);
        std::unique_ptr<CEmailProcess> blocker = std::make_unique<CSpamBlocker>(nullptr, nullptr);
        CEmailProcess* kept = blocker.get();
        processor.AddProcess(blocker);
        kept->ConfigureWithMainSwitch(&config, descriptor.root);
        processor.BuildStates();
        CProcessingSchedule schedule;
        seconds = TimedRound([&] {
            // Every message is delivered; a round that stops short fails.
            for (int64_t pass = 0; queue.Files().GetCount() < kMessages; ++pass) {
                if (pass > kPassesPerMessage * kMessages)
                    return false;
                schedule.StepProcessor(&processor);
                schedule.EndPass();
            }
            return true;
        });
    }
    if (chdir(previous) != 0)
        return std::nullopt;
    return seconds;
}

void BM_SpamCheckBesideBlockerOff(benchmark::State& state)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    static const char* const kFailures[2] = {"the round with the check failed", "the round without it failed"};
    InterleaveRounds(state, "blocker_off", kMessages, kFailures,
                     [&](int side) { return RunRound(descriptor, side == 0); });
}

}  // namespace

BENCHMARK(BM_SpamCheckBesideBlockerOff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
