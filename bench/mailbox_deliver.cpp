// Bulk delivery into user mailboxes: 10,000 messages of 4 KB spread over 100
// mailboxes through the mail root's Deliver (mailbox lookup, the
// Delivered-To: stamp, the ranking by deliveries and the 32 MiB unload rule
// every 50 deliveries), beside the same messages added with AddEmail into
// the same inbox folders directly, each written durably as Deliver does.
// Deliver should reach at least 80% of the direct rate (deliver_share 0.8).
#include "bench/bench_folder.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 10000;
constexpr int kMailboxes = 100;
constexpr size_t kBodyBytes = 4096;

std::string UserName(int n)
{
    return "user" + std::to_string(n);
}

// The messages in delivery order; message i goes to mailbox i % kMailboxes.
std::vector<std::unique_ptr<CEmail>> Messages()
{
    std::vector<std::unique_ptr<CEmail>> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        auto email = std::make_unique<CEmail>();
        std::string raw = "From: Sender <sender@example.net>\r\nTo: " + UserName(i % kMailboxes) +
                          "@example.com\r\nSubject: Report " + std::to_string(i) + "\r\nMessage-ID: <" +
                          std::to_string(i) + "@example.net>\r\n\r\n";
        while (raw.size() < kBodyBytes)
            raw += "Quarterly figures are in the attached sheet, line " + std::to_string(raw.size()) + ".\r\n";
        AttachRaw(*email, raw);
        out.push_back(std::move(email));
    }
    return out;
}

// A root with the mailboxes made and then unloaded, as after a start.
std::unique_ptr<CMailRoot> NewRoot(const std::string& folder)
{
    auto root = std::make_unique<CMailRoot>();
    root->Open(folder);
    for (int n = 0; n < kMailboxes; ++n)
        root->CreateMailbox("example.com", UserName(n));
    root->UnloadIdle(nullptr);
    return root;
}

// The scratch folders lie on a memory file system when there is one, so the
// durable writes both sides make do not drown the difference in disk noise.
std::filesystem::path ScratchBase()
{
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                             : std::filesystem::temp_directory_path();
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds to add every message into the inboxes directly; negative on failure.
double AddDirectly()
{
    BenchFolder scratch(ScratchBase());
    std::unique_ptr<CMailRoot> root = NewRoot(scratch.path + "mailroot");
    std::vector<CMailFolderStore*> inboxes;
    for (int n = 0; n < kMailboxes; ++n)
        inboxes.push_back(root->GetMailbox("example.com", UserName(n))->GetDefaultFolder());
    std::vector<std::unique_ptr<CEmail>> messages = Messages();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) {
        CMailFolderStore* inbox = inboxes[static_cast<size_t>(i % kMailboxes)];
        if (inbox->Messages().AddEmail(0, messages[static_cast<size_t>(i)].get(), 0, true, false) != 0)
            return -1;
    }
    return Since(start);
}

// Seconds to deliver every message through the mail root; negative on failure.
double DeliverThroughRoot()
{
    BenchFolder scratch(ScratchBase());
    std::unique_ptr<CMailRoot> root = NewRoot(scratch.path + "mailroot");
    std::vector<std::unique_ptr<CEmail>> messages = Messages();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) {
        if (root->Deliver("example.com", UserName(i % kMailboxes), *messages[static_cast<size_t>(i)]) != kMailboxOk)
            return -1;
    }
    return Since(start);
}

// Each iteration runs both, in turns of order, so load that comes and goes
// falls on both; the time reported is Deliver's, and the counters give both
// rates and Deliver's share of the direct rate.
void BM_DeliverBesideAddEmail(benchmark::State& state)
{
    double direct = 0;
    double deliver = 0;
    bool deliverFirst = false;
    for (auto _ : state) {
        double first = deliverFirst ? DeliverThroughRoot() : AddDirectly();
        double second = deliverFirst ? AddDirectly() : DeliverThroughRoot();
        if (first < 0 || second < 0) {
            state.SkipWithError("a message was not stored");
            return;
        }
        direct += deliverFirst ? second : first;
        deliver += deliverFirst ? first : second;
        state.SetIterationTime(deliverFirst ? first : second);
        deliverFirst = !deliverFirst;
    }
    const double messages = static_cast<double>(state.iterations()) * kMessages;
    state.counters["direct_per_s"] = messages / direct;
    state.counters["deliver_per_s"] = messages / deliver;
    state.counters["deliver_share"] = direct / deliver;
}

}  // namespace

BENCHMARK(BM_DeliverBesideAddEmail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
