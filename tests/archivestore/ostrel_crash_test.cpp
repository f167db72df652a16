// SIGKILL at random moments of an intake, also while the program opens its
// packs, and SIGTERM (as a supervisor's end sends it) at random moments:
// every file stays at its source or is stored exactly once, whatever moment
// the signal hit, and the store started again indexes every stored message.
// A kill between the commits of a batch's index rows and its text rows
// leaves messages without texts, which the next start indexes again.
#include "ostrel_program.h"
#include "platform/thread.h"

#include <atomic>
#include <random>
#include <set>

namespace {

constexpr int kCrashFiles = 3000;
constexpr int kCrashRounds = 15;

std::string CrashMessage(int i)
{
    return "Message-ID: <" + std::to_string(i) + "@crash.test>\r\nSubject: file " + std::to_string(i) +
           "\r\n\r\nbody of " + std::to_string(i) + "\r\n";
}

}  // namespace

TEST_F(OstrelProgram, KilledAtRandomMomentsItLosesAndDuplicatesNothing)
{
    Prepare();
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (int i = 0; i < kCrashFiles; ++i) {
        std::string name = "f_" + std::to_string(i) + ".twml";
        folder.Write("archive/queue/" + name, TwmlFile(CrashMessage(i), "s@x", "r" + std::to_string(i % 7) + "@y"));
        paths.push_back(queue + "/" + name);
    }
    // Posts what is left in the queue, 512 at a time, until told to stop or
    // the store answers no more.
    auto postRemaining = [&](const std::atomic<bool>& stop) {
        std::vector<std::string> batch;
        for (const std::string& path : paths) {
            if (stop)
                return;
            if (!std::filesystem::exists(path))
                continue;
            batch.push_back(path);
            if (batch.size() == 512 || &path == &paths.back()) {
                if (AddLocal(batch).status != 200)
                    return;
                batch.clear();
            }
        }
        if (!batch.empty() && !stop)
            AddLocal(batch);
    };

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < kCrashRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Killed once ready, killed while it opens (the adds then find no
        // server), or stopped.
        const int kind = round % 3;
        if (kind == 1)
            StartOpening();
        else
            Launch();
        std::atomic<bool> stop{false};
        CThread client("Client");
        client.StartBody([&](std::stop_token) { postRemaining(stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (kind == 1 ? 150 : 400)));
        EXPECT_EQ(EndedUnasked(), "");
        if (kind == 2)
            EXPECT_NE(Stop(), -1) << "no end within 30 s of SIGTERM";
        else
            Kill();
        stop = true;
        client.Join();
    }
    // A last run takes whatever is left and packs the spool.
    Launch();
    std::atomic<bool> never{false};
    postRemaining(never);
    AwaitEmptyQueue();
    // Every stored message is indexed again, those packed before a kill cut
    // its pack back included.
    const std::string counts = "arrivals=\"" + std::to_string(kCrashFiles) + "\" attachments=\"0\" indexed=\"" +
                               std::to_string(kCrashFiles) + "\"";
    const std::string statistics = HttpGet(indexPort, "/?action=statisticsget").body;
    EXPECT_NE(statistics.find(counts), std::string::npos) << statistics;
    // And every one of them has its text, once, those killed between a
    // batch's two commits included.
    EXPECT_EQ(TotalOf(HttpGet(queryPort, "/?action=query&flags=255&index=eml&content=body").body),
              std::to_string(kCrashFiles));
    ASSERT_EQ(Stop(), 0);

    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    EXPECT_FALSE(packs.damaged);
    EXPECT_TRUE(packs.allKeysMatch);
    size_t duplicates = 0;
    for (const auto& [id, payloads] : packs.records)
        duplicates += payloads.size() - 1;
    EXPECT_EQ(duplicates, 0u);
    int missing = 0;
    int notTaken = 0;
    for (int i = 0; i < kCrashFiles; ++i) {
        missing += packs.records.count({kPackBlob, StoreKeyHex(StoreKeyOf(CrashMessage(i)))}) == 0;
        notTaken += std::filesystem::exists(paths[i]);
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(notTaken, 0);
    size_t arrivals = 0;
    for (const auto& [id, payloads] : packs.records)
        arrivals += id.first == kPackArrival;
    EXPECT_EQ(arrivals, static_cast<size_t>(kCrashFiles));
}

// The state a kill between a batch's two commits leaves: its messages in the
// index, their texts not in the text database. Made exactly by putting back
// the text database as it was before the batch. The next start gives every
// message its text again, once, and the texts held before stay as they were.
TEST_F(OstrelProgram, KilledBetweenABatchsTwoCommitsItIndexesTheMissingTextsOnce)
{
    Prepare();
    const std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    constexpr int kEach = 40;
    auto add = [&](int first) {
        std::vector<std::string> paths;
        for (int i = first; i < first + kEach; ++i) {
            const std::string name = "t_" + std::to_string(i) + ".twml";
            folder.Write("archive/queue/" + name, TwmlFile(CrashMessage(i) + "only" + std::to_string(i) + "\r\n",
                                                           "s@x", "r@y"));
            paths.push_back(queue + "/" + name);
        }
        ASSERT_EQ(AddLocal(paths).status, 200);
        AwaitEmptyQueue();
    };
    const std::string text = folder.Path("archive/index/ostrel-text.db");
    const std::string kept = folder.Path("kept-text.db");
    Launch();
    add(0);
    ASSERT_EQ(Stop(), 0);
    for (const char* suffix : {"", "-wal"})
        if (std::filesystem::exists(text + suffix))
            std::filesystem::copy_file(text + suffix, kept + suffix);
    Launch();
    add(kEach);
    Kill();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(text + suffix);
        if (std::filesystem::exists(kept + suffix))
            std::filesystem::copy_file(kept + suffix, text + suffix);
    }

    Launch();
    AwaitEmptyQueue();
    auto total = [&](const std::string& word) {
        return TotalOf(HttpGet(queryPort, "/?action=query&flags=255&index=eml&content=" + word).body);
    };
    EXPECT_EQ(total("body"), std::to_string(2 * kEach));
    for (int i = 0; i < 2 * kEach; ++i)
        EXPECT_EQ(total("only" + std::to_string(i)), "1") << i;
    const std::string statistics = HttpGet(indexPort, "/?action=statisticsget").body;
    EXPECT_NE(statistics.find("indexed=\"" + std::to_string(2 * kEach) + "\""), std::string::npos) << statistics;
    // Started once more, nothing is missing and nothing is added twice.
    ASSERT_EQ(Stop(), 0);
    Launch();
    EXPECT_EQ(total("body"), std::to_string(2 * kEach));
    ASSERT_EQ(Stop(), 0);
}
