// The packer inside the store: files prepared on several threads land in
// the packs and the index once each, in order, with their own texts; a
// batch commits only once its pack is synced, with the packs' new end;
// references are looked up beside a batch in hand; segments left by
// commits are merged while idle; at start the packs are cut to the end
// the index recorded; and the packer takes the batches the intake spooled
// from the store's spool index, passing over one removed from outside.
#include "archivestore/archive_index.h"
#include "archivestore/archive_index_reader.h"
#include "archivestore/archive_store.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/pack_workers.h"
#include "archivestore/pack_writer.h"
#include "archivestore/spool_batch_writer.h"
#include "net/archiveproto/archive_proto.h"
#include "ostrel_program.h"
#include "tests/support/processor_sets.h"
#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>

namespace {

// A message whose subject and body are written in charset: "s<n> word"
// as an encoded word and "tok<n> word" as the body, base64 when asked.
struct CharsetText {
    const char* charset;
    const char* bytes;  // the word in that charset
    const char* base64; // the same in base64
    const char* utf8;   // the word as the index reads it
};

constexpr CharsetText kCharsetTexts[] = {
    {"KOI8-R", "\xd0\xd2\xc9\xd7\xc5\xd4", "0NLJ18XU", "привет"},
    {"ISO-8859-7", "\xea\xe1\xeb\xe7\xec\xdd\xf1\xe1", "6uHr5+zd8eE=", "καλημέρα"},
    {"windows-1251", "\xec\xe8\xf0", "7Ojw", "мир"},
    {"ISO-8859-2", "\xb3\xf3\x64\xbc", "s/NkvA==", "łódź"},
    {"ISO-8859-1", "\x63\x61\x66\xe9", "Y2Fm6Q==", "café"},
    {"UTF-8", "Gr\xc3\xbc\xc3\x9f" "e", "R3LDvMOfZQ==", "Grüße"},
};

std::string CharsetMessage(int n, const CharsetText& text, bool html)
{
    std::string number = std::to_string(n);
    std::string subjectBytes = "s" + number + " " + text.bytes;
    std::string body = "tok" + number + " " + text.bytes;
    if (html)
        body = "<html><body><p>" + body + "</p><script>//]]></script></body></html>";
    return "From: sender" + number + "@example.org\r\nTo: rcpt@example.org\r\nSubject: =?" + text.charset +
           "?Q?s" + number + "_" + [&] {
               std::string q;
               for (unsigned char c : std::string(text.bytes)) {
                   char hex[4];
                   snprintf(hex, sizeof hex, "=%02X", c);
                   q += hex;
               }
               return q;
           }() + "?=\r\nDate: Mon, 14 Dec 2026 10:00:" + (n < 10 ? "0" : "") + number +
           " +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/" + (html ? "html" : "plain") + "; charset=" +
           text.charset + "\r\n\r\n" + body + "\r\n";
}

// A store in a folder of its own, opened and closed by the tests.
class PackerStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder.Path("queue"));
        settings.dataFolder = folder.Path("archive/");
        settings.inputFolders[0] = folder.Path("queue/");
        settings.inputFolders[1] = folder.Path("queue/");
        settings.diskReserve = 1;
        settings.niceJob = 100;
    }
    void TearDown() override { store.Close(); }

    // Writes a spool batch of files (index, bytes) as the intake would.
    void Spool(uint64_t number, const std::vector<std::pair<int, std::string>>& files)
    {
        std::filesystem::create_directories(folder.Path("archive/spool/tmp"));
        int fd = open(folder.Path("archive/spool").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        CSpoolBatchWriter writer;
        ASSERT_EQ(writer.Open(fd, number), kStoreOk);
        for (size_t i = 0; i < files.size(); ++i) {
            ASSERT_EQ(writer.BeginRecord(files[i].first, "f" + std::to_string(i)), kStoreOk);
            ASSERT_EQ(writer.Append(files[i].second.data(), files[i].second.size()), kStoreOk);
            ASSERT_EQ(writer.EndRecord(), kStoreOk);
        }
        ASSERT_EQ(writer.Commit(), kStoreOk);
        close(fd);
    }

    // Opens the store and waits until its spool is packed.
    void OpenAndPack()
    {
        ASSERT_EQ(store.Open(settings, nullptr), kStoreOk);
        ASSERT_TRUE(store.AwaitReady());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (store.queue > 0 || !ListNumberedFiles(store.SpoolFd(), ".batch").empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The rows matching content words.
    std::vector<ArchiveQueryRow> Search(const std::string& content)
    {
        CArchiveIndexReader reader;
        EXPECT_EQ(reader.Open(store.Index().Path()), kStoreOk);
        ArchiveQuery query;
        query.content = content;
        int64_t total = 0;
        std::vector<ArchiveQueryRow> rows;
        EXPECT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
        EXPECT_EQ(total, static_cast<int64_t>(rows.size()));
        return rows;
    }

    size_t RecordsOfType(char type)
    {
        size_t count = 0;
        for (const auto& [id, payloads] : ReadPacks(folder.Path("archive/packs")).records)
            if (id.first == type)
                count += payloads.size();
        return count;
    }

    TempFolder folder;
    ArchiveStoreSettings settings;
    CArchiveStore store;
};

}  // namespace

TEST_F(PackerStore, FilesPreparedOnWorkersArePackedOnceInOrderWithTheirOwnTexts)
{
    const std::string xml = "<file sbj='report' name='a.pdf' mod='1700000000' size='10'></file>";
    const std::string repeated = CharsetMessage(99, kCharsetTexts[0], false);
    for (int threads : {1, 4}) {
        SCOPED_TRACE("workers " + std::to_string(threads));
        store.Close();
        std::filesystem::remove_all(folder.Path("archive"));
        settings.packThreads = threads;
        // Two batches in groups of their own, so that one is prepared while
        // the other is written.
        settings.groupFiles = 1;
        std::vector<std::pair<int, std::string>> first, second;
        std::vector<std::string> raws;
        for (int n = 0; n < 48; ++n) {
            const CharsetText& text = kCharsetTexts[static_cast<size_t>(n) % std::size(kCharsetTexts)];
            raws.push_back(CharsetMessage(n, text, n % 3 == 0));
            (n < 24 ? first : second)
                .emplace_back(kArchiveIndexEml, TwmlFile(raws.back(), "s@x", "r" + std::to_string(n) + "@y"));
        }
        // The same message with the same envelope twice (one arrival), and
        // with another envelope (a second arrival sharing the blob).
        first.emplace_back(kArchiveIndexEml, TwmlFile(repeated, "s@x", "a@y"));
        second.emplace_back(kArchiveIndexEml, TwmlFile(repeated, "s@x", "a@y"));
        second.emplace_back(kArchiveIndexEml, TwmlFile(repeated, "s@x", "b@y"));
        first.emplace_back(kArchiveIndexXml, xml);
        second.emplace_back(kArchiveIndexXml, xml);
        second.emplace_back(kArchiveIndexEml, "not a message file");
        Spool(1, first);
        Spool(2, second);
        OpenAndPack();

        for (int n = 0; n < 48; ++n) {
            const CharsetText& text = kCharsetTexts[static_cast<size_t>(n) % std::size(kCharsetTexts)];
            std::vector<ArchiveQueryRow> rows = Search("tok" + std::to_string(n) + " " + text.utf8);
            ASSERT_EQ(rows.size(), 1u) << n;
            EXPECT_EQ(rows[0].subject, "s" + std::to_string(n) + " " + text.utf8);
            EXPECT_EQ(rows[0].from, "sender" + std::to_string(n) + "@example.org");
            EXPECT_EQ(rows[0].size, static_cast<int64_t>(raws[static_cast<size_t>(n)].size()));
        }
        EXPECT_EQ(Search("tok99").size(), 2u);
        EXPECT_EQ(store.Index().Count(), 50);
        EXPECT_EQ(store.Index().AttachmentCount(), 1);
        EXPECT_EQ(RecordsOfType(kPackBlob), 49u);
        EXPECT_EQ(RecordsOfType(kPackArrival), 50u);
        EXPECT_EQ(RecordsOfType(kPackAttachment), 1u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("archive/quarantine")),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(PackerStore, BatchesWaitingAreIndexedTogetherAndADamagedOneIsSetAside)
{
    // Four batches of three messages, the third damaged after its commit;
    // in groups of one batch each (a group takes its first batch whole,
    // however large) and all four in one group.
    for (size_t groupFiles : {size_t{1}, size_t{4096}}) {
        SCOPED_TRACE("group of " + std::to_string(groupFiles));
        store.Close();
        std::filesystem::remove_all(folder.Path("archive"));
        settings.groupFiles = groupFiles;
        for (uint64_t batch = 1; batch <= 4; ++batch) {
            std::vector<std::pair<int, std::string>> files;
            for (int n = 0; n < 3; ++n)
                files.emplace_back(kArchiveIndexEml,
                                   TwmlFile("Subject: s\r\n\r\nbatch" + std::to_string(batch) + " n" + std::to_string(n) +
                                                "\r\n",
                                            "s@x", "r@y"));
            Spool(batch, files);
        }
        std::string damaged = folder.Read("archive/spool/3.batch");
        damaged[damaged.size() / 2] ^= 1;
        folder.Write("archive/spool/3.batch", damaged);
        OpenAndPack();
        for (uint64_t batch = 1; batch <= 4; ++batch)
            EXPECT_EQ(Search("batch" + std::to_string(batch)).size(), batch == 3 ? 0u : 3u) << batch;
        EXPECT_EQ(store.Index().Count(), 9);
        EXPECT_EQ(store.queue, 0);
        EXPECT_TRUE(std::filesystem::exists(folder.Path("archive/quarantine/batch-3")));
    }
}

TEST_F(PackerStore, BatchesSpooledWhileOpenArePackedAndOneRemovedFromOutsideIsPassedOver)
{
    ASSERT_EQ(store.Open(settings, nullptr), kStoreOk);
    ASSERT_TRUE(store.AwaitReady());
    // Spooled as the intake does, while the packer waits; the second batch's
    // file then goes before the packer has seen it.
    store.SetPaused(true);
    for (uint64_t batch = 1; batch <= 3; ++batch) {
        std::vector<std::pair<int, std::string>> files;
        for (int n = 0; n < 2; ++n)
            files.emplace_back(kArchiveIndexEml, TwmlFile("Subject: s\r\n\r\nbatch" + std::to_string(batch) + " n" +
                                                              std::to_string(n) + "\r\n",
                                                          "s@x", "r@y"));
        Spool(batch, files);
        store.BatchSpooled(batch, 2);
    }
    EXPECT_EQ(store.queue, 6);
    ASSERT_TRUE(std::filesystem::remove(folder.Path("archive/spool/2.batch")));
    store.SetPaused(false);

    ASSERT_TRUE(WaitUntil([&] { return store.queue == 0; }, 60000)) << "queue " << store.queue;
    EXPECT_EQ(store.Index().Count(), 4);
    EXPECT_EQ(Search("batch1").size(), 2u);
    EXPECT_EQ(Search("batch2").size(), 0u);
    EXPECT_EQ(Search("batch3").size(), 2u);
    EXPECT_TRUE(ListNumberedFiles(store.SpoolFd(), ".batch").empty());
}

namespace {

// The ids of this process's threads named name.
std::vector<std::string> ThreadsNamed(const std::string& name)
{
    std::vector<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        if (std::getline(comm, shown) && shown == name)
            ids.push_back(task.path().filename().string());
    }
    return ids;
}

}  // namespace

TEST_F(PackerStore, TheIndexingAndSyncingThreadsAreKeptFromGroupToGroup)
{
    ASSERT_EQ(store.Open(settings, nullptr), kStoreOk);
    ASSERT_TRUE(store.AwaitReady());
    std::vector<std::string> indexers, syncers;
    for (uint64_t batch = 1; batch <= 3; ++batch) {
        Spool(batch, {{kArchiveIndexEml, TwmlFile("Subject: s\r\n\r\ngroup" + std::to_string(batch) + "\r\n",
                                                  "s@x", "r@y")}});
        store.BatchSpooled(batch, 1);
        ASSERT_TRUE(WaitUntil([&] { return store.queue == 0; }, 60000)) << "queue " << store.queue;
        // One of each, the same after every group: none is started anew.
        const std::vector<std::string> indexer = ThreadsNamed("ArchiveIndexer");
        const std::vector<std::string> syncer = ThreadsNamed("PackSync");
        EXPECT_EQ(indexer.size(), 1u) << "group " << batch;
        EXPECT_EQ(syncer.size(), 1u) << "group " << batch;
        if (batch > 1) {
            EXPECT_EQ(indexer, indexers) << "group " << batch;
            EXPECT_EQ(syncer, syncers) << "group " << batch;
        }
        indexers = indexer;
        syncers = syncer;
    }
    EXPECT_EQ(Search("group3").size(), 1u);
}

TEST(ArchiveIndexCommit, ABatchCommitsWithItsPackEndOnlyWhenThePackSyncSucceeded)
{
    TempFolder folder;
    CArchiveIndex index;
    ASSERT_EQ(index.Open(folder.Path("ostrel.db")), kStoreOk);
    EXPECT_FALSE(index.PackEnd());
    auto message = [](int n) {
        IndexedMessage m;
        m.ref = n;
        m.arrival = "arrival" + std::to_string(n);
        m.sent = 1700000000 + n;
        m.subject = "subject " + std::to_string(n);
        return m;
    };
    // (pack sync succeeds, end) for batches of one message each, in order.
    struct Step {
        bool synced;
        PackPosition end;
        int64_t count;          // messages indexed after it
        PackPosition recorded;  // the end the index then holds
    } const steps[] = {
        {true, {0, 500}, 1, {0, 500}},
        {false, {0, 900}, 1, {0, 500}},
        {true, {1, 0}, 2, {1, 0}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n);
        bool asked = false;
        int rc = index.Add({message(++n)}, {}, step.end, [&] { return asked = true, step.synced; });
        EXPECT_TRUE(asked);
        EXPECT_EQ(rc, step.synced ? kStoreOk : kStoreIOError);
        EXPECT_EQ(index.Count(), step.count);
        std::optional<PackPosition> recorded = index.PackEnd();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->pack, step.recorded.pack);
        EXPECT_EQ(recorded->offset, step.recorded.offset);
    }
    // The failed batch's message is not in, and is taken when offered again.
    ASSERT_EQ(index.Add({message(2)}), kStoreOk);
    EXPECT_EQ(index.Count(), 3);
}

// The references of a batch in hand are looked up without waiting for its
// transaction, and seen only once it commits.
TEST(ArchiveIndexCommit, ReferencesAreLookedUpBesideABatchInHand)
{
    TempFolder folder;
    CArchiveIndex index;
    ASSERT_EQ(index.Open(folder.Path("ostrel.db")), kStoreOk);
    auto message = [](int n) {
        IndexedMessage m;
        m.ref = 1000 + n;
        m.arrival = "arrival" + std::to_string(n);
        m.sent = 1700000000 + n;
        return m;
    };
    ASSERT_EQ(index.Add({message(1)}), kStoreOk);
    std::unordered_set<int64_t> seen;
    ASSERT_EQ(index.Add({message(2)}, {}, std::nullopt,
                        [&] {
                            seen = index.KnownRefs({1001, 1002, 1003});
                            return true;
                        }),
              kStoreOk);
    EXPECT_EQ(seen, (std::unordered_set<int64_t>{1001}));
    EXPECT_EQ(index.KnownRefs({1001, 1002, 1003}), (std::unordered_set<int64_t>{1001, 1002}));
}

// Commits leave their full-text segments as they are, one each; merging
// them while idle leaves fewer, and every query answers as before.
TEST(ArchiveIndexCommit, SegmentsLeftByCommitsAreMergedWhileIdle)
{
    TempFolder folder;
    const std::string path = folder.Path("ostrel.db");
    CArchiveIndex index;
    ASSERT_EQ(index.Open(path), kStoreOk);
    constexpr int kCommits = 12;  // below the count at which a level merges at once
    for (int c = 0; c < kCommits; ++c) {
        std::vector<IndexedMessage> batch;
        for (int i = 0; i < 20; ++i) {
            IndexedMessage m;
            const int n = c * 20 + i;
            m.ref = n + 1;
            m.arrival = "arrival" + std::to_string(n);
            m.sent = 1700000000 + n;
            m.subject = "subject" + std::to_string(n % 3);
            m.body = "common body" + std::to_string(n % 5) + " words";
            m.from = "from" + std::to_string(n % 4) + "@x.org";
            m.recipients = {"to" + std::to_string(n % 6) + "@y.org"};
            batch.push_back(std::move(m));
        }
        ASSERT_EQ(index.Add(batch), kStoreOk);
    }
    auto segments = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(IndexTextPath(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(DISTINCT segid) FROM eml_fts_idx", -1, &count, nullptr);
        int64_t found = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
        sqlite3_finalize(count);
        sqlite3_close(db);
        return found;
    };
    const std::vector<ArchiveQuery> queries = [] {
        std::vector<ArchiveQuery> shapes(4);
        shapes[0].content = "common";
        shapes[1].content = "body3";
        shapes[2].subject = "subject1";
        shapes[3].recipient = "to5@y";
        return shapes;
    }();
    auto answers = [&] {
        CArchiveIndexReader reader;
        EXPECT_EQ(reader.Open(path), kStoreOk);
        std::vector<std::pair<int64_t, std::vector<int64_t>>> out;
        for (ArchiveQuery query : queries) {
            query.length = 500;
            int64_t total = -1;
            std::vector<ArchiveQueryRow> rows;
            EXPECT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
            std::vector<int64_t> refs;
            for (const ArchiveQueryRow& row : rows)
                refs.push_back(row.ref);
            out.emplace_back(total, refs);
        }
        return out;
    };
    EXPECT_EQ(segments(), kCommits);
    const auto before = answers();
    EXPECT_EQ(before[0].first, kCommits * 20);
    EXPECT_EQ(before[1].first, kCommits * 4);
    bool more = true;
    int steps = 0;
    while (more && steps < 100) {
        ASSERT_EQ(index.MergeSegments(64, more), kStoreOk);
        ++steps;
    }
    EXPECT_FALSE(more);
    EXPECT_LT(segments(), 4);
    EXPECT_EQ(answers(), before);
}

TEST_F(PackerStore, AtStartThePacksAreCutToTheEndTheIndexRecorded)
{
    // What a crash leaves: whole records of a batch past the recorded end
    // (synced, never committed), in the active pack or a later one, a torn
    // record, and whether that batch is still in the spool. Without the
    // batch the index is older than the packs (a copy put back), so whole
    // records are kept and indexed.
    struct Case {
        const char* what;
        bool uncommitted;  // whole records of message B past the end
        bool laterPack;    // in the next pack rather than the active one
        bool torn;         // half a record at the very end
        bool spooled;      // B's batch is still in the spool
        bool keptRef;      // B is indexed under the reference of those records
    } const cases[] = {
        {"torn tail", false, false, true, false, false},
        {"torn tail, batch waiting", false, false, true, true, false},
        {"uncommitted records and torn tail", true, false, true, true, false},
        {"uncommitted records in a later pack", true, true, false, true, false},
        {"records of an index restored from a copy", true, false, false, false, true},
    };
    const std::string messageA = TwmlFile("Subject: first\r\n\r\nalpha\r\n", "s@x", "r@y");
    const std::string messageB = TwmlFile("Subject: second\r\n\r\nbravo\r\n", "s@x", "r@y");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Close();
        std::filesystem::remove_all(folder.Path("archive"));
        Spool(1, {{kArchiveIndexEml, messageA}});
        OpenAndPack();
        std::optional<PackPosition> end = store.Index().PackEnd();
        ASSERT_TRUE(end);
        std::string packName = folder.Path("archive/packs/") + PackFileName(end->pack);
        std::string committed = folder.Read("archive/packs/" + PackFileName(end->pack));
        ASSERT_EQ(committed.size(), end->offset);
        store.Close();

        const int64_t tailRef = 4242;
        int packsFd = open(folder.Path("archive/packs").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(packsFd, 0);
        CPackWriter tail;
        uint32_t tailPack = c.laterPack ? end->pack + 1 : end->pack;
        ASSERT_EQ(tail.Open(packsFd, tailPack, c.laterPack ? 0 : end->offset, 1ULL << 30), kStoreOk);
        if (c.uncommitted) {
            ArrivalEnvelope parties;
            ASSERT_TRUE(ReadArrivalEnvelope(messageB, parties));
            std::string raw = messageB.substr(26, messageB.find("<twkml>") - 26);
            ArrivalPayload arrival;
            arrival.index = kArchiveIndexEml;
            arrival.arrived = 1700000000;
            arrival.ref = tailRef;
            arrival.blob = StoreKeyOf(raw);
            arrival.envelope = messageB.substr(messageB.find("<twkml>"));
            ASSERT_EQ(tail.Append(kPackBlob, arrival.blob, raw, nullptr), kStoreOk);
            ASSERT_EQ(tail.Append(kPackArrival, ArrivalKeyOf(arrival.blob, parties), EncodeArrival(arrival), nullptr),
                      kStoreOk);
        }
        ASSERT_EQ(tail.Sync(), kStoreOk);
        close(packsFd);
        if (c.torn) {
            std::ofstream out(folder.Path("archive/packs/") + PackFileName(tailPack), std::ios::binary | std::ios::app);
            out << std::string("OSP1B") + std::string(40, 'x');
        }
        if (c.spooled)
            Spool(2, {{kArchiveIndexEml, messageB}});
        OpenAndPack();

        // The committed bytes stay as they were; nothing is in the packs twice.
        EXPECT_EQ(folder.Read("archive/packs/" + PackFileName(end->pack)).substr(0, committed.size()), committed);
        PackContents packs = ReadPacks(folder.Path("archive/packs"));
        EXPECT_FALSE(packs.damaged);
        for (const auto& [id, payloads] : packs.records)
            EXPECT_EQ(payloads.size(), 1u) << id.first << " " << id.second;
        bool hasB = c.uncommitted || c.spooled;
        EXPECT_EQ(RecordsOfType(kPackArrival), hasB ? 2u : 1u);
        EXPECT_EQ(store.Index().Count(), hasB ? 2 : 1);
        EXPECT_EQ(std::filesystem::exists(folder.Path("archive/packs/") + PackFileName(end->pack + 1)),
                  c.laterPack && c.keptRef);
        if (!hasB) {
            EXPECT_EQ(std::filesystem::file_size(packName), end->offset);
        } else {
            std::vector<ArchiveQueryRow> rows = Search("bravo");
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].ref == tailRef, c.keptRef);
        }
        std::optional<PackPosition> now = store.Index().PackEnd();
        ASSERT_TRUE(now);
        EXPECT_EQ(std::filesystem::file_size(folder.Path("archive/packs/") + PackFileName(now->pack)), now->offset);
    }
}

// One worker per processor the store may run on but the packer's own, not
// per processor of the machine: kept to two, it prepares on one.
TEST(PackWorkerCount, FollowsTheProcessorsAllowedUnlessConfigured)
{
    CProcessorsKept kept;
    ASSERT_TRUE(kept.known);
    EXPECT_EQ(PackWorkerCount(3), 3);
    cpu_set_t one = ProcessorsAt(kept.set, {0});
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(PackWorkerCount(0), 1);
    if (CPU_COUNT(&kept.set) < 3)
        GTEST_SKIP() << "fewer than three processors";
    cpu_set_t three = ProcessorsAt(kept.set, {0, 1, 2});
    ASSERT_EQ(sched_setaffinity(0, sizeof three, &three), 0);
    EXPECT_EQ(PackWorkerCount(0), 2);
    EXPECT_EQ(PackWorkerCount(5), 5);
}
