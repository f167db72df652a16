// The quarantine's release and delete by message name on a large junk
// store: the header table finds a row by its name through the index the
// store makes at open. Ten names deleted (one statement), ten copies that
// were delivered marked released (their rows flagged deleted, a statement
// each) and ten messages released to the Queue store (their rows handed
// over, a statement each), on junk stores of 10,000, 100,000 and 1,000,000
// header rows, beside the same junk store in the older layout, whose index
// on the name is dropped once it is open, so that every statement reads the
// whole table (reported as "unindexed").
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_processor.h"
#include "spam/spam_blocker.h"
#include "storage/email_header_row.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

namespace {

constexpr int kNames = 10;

// What a benchmark does with the ten quarantined messages.
enum QuarantineWork { kDelete, kReleaseMarked, kReleaseDelivered };

// A junk store of rows header rows (kNames of them real messages), its
// spam blocker and a Queue store, in a folder of its own; with older, the
// index on the message name dropped once the store is open.
class QuarantineBench {
public:
    QuarantineBench(const CXMLDocument& descriptor, int64_t rows, bool older)
        : headers((folder.path + "emailstore.db").c_str())
    {
        char previous[PATH_MAX] = {};
        // The blocker keeps its per-IP statistics under the working folder.
        if (!getcwd(previous, sizeof previous) || chdir(folder.path.c_str()) != 0)
            return;
        blocker = std::make_unique<CSpamBlocker>(nullptr, nullptr, SpamBlockerMakers{}, SystemSeconds, headers);
        const std::string settings =
            "[SpamBlocker]\nSpamAction=Store\n[Directories]\nJunkMail=" + folder.path + "junk\n";
        config.LoadText(settings.c_str());
        blocker->Configure(&config, descriptor.root, 0);
        ok = chdir(previous) == 0 && blocker->GetQuarantine().GetJunkStore();
        if (!ok)
            return;
        queue.Open("Queue Store", (folder.path + "queue").c_str(), false, -1);
        processor.SetSubmitDestination(&queue);
        blocker->owner = &processor;
        CEmailStore& junk = *blocker->GetQuarantine().GetJunkStore();
        for (int64_t i = 0; i < rows - kNames; ++i) {
            EmailHeaderRow row;
            row.name = "old" + std::to_string(i);
            row.subject = "Cheap pills " + std::to_string(i);
            row.sender = "sender" + std::to_string(i % 5000) + "@example.net";
            row.recipients = {"rcpt" + std::to_string(i % 100) + "@example.org"};
            if (headers.InsertHeader(junk.GetStoreId(), row) != 0) {
                ok = false;
                return;
            }
        }
        // Opened again as a store of the older layout is: the index is made.
        headers.Release(1);
        ok = headers.Open(1) && (!older || DropNameIndex());
        for (int i = 0; i < kNames; ++i)
            names.AddCopy(("quarantined" + std::to_string(i)).c_str());
    }

    bool Ready() const { return ok; }

    // Files the ten messages afresh (outside the measured part); then does
    // work on them. The seconds the work took, or nothing on a failure.
    std::optional<double> Round(QuarantineWork work)
    {
        CEmailStore& junk = *blocker->GetQuarantine().GetJunkStore();
        junk.RemoveMatching("quarantined*");
        queue.RemoveMatching("quarantined*");
        for (int i = 0; i < kNames; ++i) {
            std::unique_ptr<CStoreEmail> email =
                BenchEmail("Subject: Cheap pills\r\n\r\nBuy now.\r\n", names.GetItem(i));
            email->SetMeta("spamblocker", work == kReleaseMarked ? "marked" : "blocked");
            if (junk.Add(email.get()) != 0)
                return std::nullopt;
        }
        return TimedRound([&] {
            if (work == kDelete)
                blocker->GetQuarantine().QuarantineDelete(names, false);
            else
                blocker->GetQuarantine().QuarantineRelease(names, false);
            return true;
        });
    }

private:
    // The store's connection stays open, and sees the change of schema.
    bool DropNameIndex()
    {
        sqlite3* db = nullptr;
        const std::string path = folder.path + "emailstore.db";
        const bool dropped = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                             sqlite3_exec(db, "DROP INDEX indtabEmailHeadersszUID", nullptr, nullptr, nullptr) ==
                                 SQLITE_OK;
        sqlite3_close(db);
        return dropped;
    }

    BenchFolder folder;
    CEmailHeaderStore headers;
    CConfig config;
    std::unique_ptr<CSpamBlocker> blocker;
    CEmailStore queue{nullptr, false, headers};
    CEmailProcessor processor;
    CSZList names;
    bool ok = false;
};

void BM_QuarantineByName(benchmark::State& state, QuarantineWork work)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    QuarantineBench store(descriptor, state.range(0), false);
    QuarantineBench older(descriptor, state.range(0), true);
    if (!store.Ready() || !older.Ready()) {
        state.SkipWithError("the junk stores cannot be made");
        return;
    }
    static const char* const kFailure[2] = {"a round on the junk store failed",
                                            "a round on the unindexed junk store failed"};
    InterleaveRounds(state, "unindexed", kNames, kFailure,
                     [&](int side) { return (side == 0 ? store : older).Round(work); });
}

BENCHMARK_CAPTURE(BM_QuarantineByName, delete, kDelete)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuarantineByName, release_marked, kReleaseMarked)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuarantineByName, release_delivered, kReleaseDelivered)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
