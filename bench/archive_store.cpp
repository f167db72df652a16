// The archive store's ingest and queries beside the anchor: raw FTS5
// inserts of the same extracted texts in the same batches (text and
// trigram tables, with the index writer's settings), and the same
// searches as plain statements on that anchor table. A seeded generator
// writes .twml files (multipart, HTML holding "//]]>", base64 attachments,
// Bcc recipients in the envelope); ingest runs from the local adds until
// every file is committed to the index. The anchor's inserts run at the
// packer's priority (nice 10), so a busy machine slows both alike. The
// corpus size comes from QUARN_ARCHIVE_BENCH_MESSAGES (10,000 unless set);
// QUARN_ARCHIVE_BENCH_KEEP names a folder that keeps each size's filled
// corpus for later runs. Query shapes report p99 of ours and of the anchor
// and their ratio.
#include "archivestore/archive_index.h"
#include "archivestore/archive_index_reader.h"
#include "archivestore/archive_store.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/archive_input_folder.h"
#include "archivestore/pack_reader.h"
#include "archivestore/pending_answer.h"
#include "archivestore/query_totals.h"
#include "archivestore/search_text.h"
#include "bench_folder.h"
#include "bench_ostrel.h"
#include "tests/support/other_thread.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddBatch = 512;
constexpr int kVocabulary = 5000;
constexpr int64_t kFirstDate = 1700000000;

double Seconds(Clock::time_point began)
{
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// Seeded messages with Zipf-distributed words.
class CorpusMaker {
public:
    CorpusMaker() : random(35)
    {
        double sum = 0;
        for (int i = 0; i < kVocabulary; ++i)
            cumulative.push_back(sum += 1.0 / (i + 1));
    }

    std::string Word()
    {
        double pick = std::uniform_real_distribution<double>(0, cumulative.back())(random);
        return "w" + std::to_string(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
    }

    static std::string User(int n) { return "user" + std::to_string(n % 200) + "@dom" + std::to_string(n % 20) + ".org"; }

    // Message i as a .twml file; bodyWords words of body.
    std::string Message(int64_t i, int bodyWords)
    {
        int from = static_cast<int>(random() % 200), to = static_cast<int>(random() % 200),
            bcc = static_cast<int>(random() % 200);
        std::string subject;
        for (int w = 0; w < 5; ++w)
            subject += (w ? " " : "") + Word();
        std::string text;
        for (int w = 0; w < bodyWords; ++w)
            text += Word() + (w % 12 == 11 ? "\r\n" : " ");
        char date[64];
        time_t when = static_cast<time_t>(kFirstDate + i * 60);
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", gmtime(&when));
        std::string m = "From: " + User(from) + "\r\nTo: " + User(to) + "\r\nSubject: " + subject + "\r\nDate: " + date +
                        "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
                        "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                        text + "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + text +
                        "</p><script>//]]></script></body></html>\r\n--a--\r\n";
        if (i % 10 == 0)
            m += "--m\r\nContent-Type: application/pdf; name=\"file" + std::to_string(i) +
                 ".pdf\"\r\nContent-Disposition: attachment; filename=\"file" + std::to_string(i) +
                 ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfsj6IKNSAwIG9iago=\r\n";
        m += "--m--\r\n";
        return JoinMessageFile(m, "<twkml><sender>" + User(from) + "</sender><rcptto>" + User(to) + "</rcptto><rcptto>" +
                                      User(bcc) + "</rcptto><emaildir>1</emaildir></twkml>");
    }

private:
    std::mt19937_64 random;
    std::vector<double> cumulative;
};

// The store filled once, with the anchor table beside it. A kept corpus
// notes its ingest figures and the 100 KB message's reference in "filled"
// once complete; a later run opens it again instead of filling it.
struct BenchArchive {
    int64_t messages = CorpusSize("QUARN_ARCHIVE_BENCH_MESSAGES");
    CorpusFolder folder{"QUARN_ARCHIVE_BENCH_KEEP", messages};
    CArchiveStore store;
    double ingestSeconds = 0;
    double anchorSeconds = 0;
    sqlite3* anchor = nullptr;
    int64_t bigRef = 0;              // the 100 KB message
    std::string bigCopy;             // its raw bytes in a plain file, for the anchor fetch
    bool good = false;

    BenchArchive()
    {
        std::string filled = folder.path + "filled";
        bool reuse = folder.Kept() && std::ifstream(filled) >> ingestSeconds >> anchorSeconds >> bigRef;
        if (!reuse) {
            std::error_code ignored;
            for (const char* part : {"archive", "queue", "anchor.db", "anchor.db-wal", "anchor.db-shm", "big.eml"})
                std::filesystem::remove_all(folder.path + part, ignored);
        }
        ArchiveStoreSettings settings;
        settings.dataFolder = folder.path + "archive/";
        settings.inputFolders[0] = folder.path + "queue/";
        settings.diskReserve = 1 << 20;
        settings.niceJob = 100;
        if (store.Open(settings, nullptr) != kStoreOk || !store.AwaitReady())
            return;
        bigCopy = folder.path + "big.eml";
        if (reuse) {
            good = sqlite3_open((folder.path + "anchor.db").c_str(), &anchor) == SQLITE_OK;
            return;
        }
        if (!Fill() || !SettleIndex() || !MakeAnchor())
            return;
        std::ofstream(filled) << ingestSeconds << ' ' << anchorSeconds << ' ' << bigRef << '\n';
        good = true;
    }

    ~BenchArchive()
    {
        sqlite3_close(anchor);
        store.Close();
    }

    // Writes the corpus as .twml files, then times the local adds of them
    // until every file is committed to the index.
    bool Fill()
    {
        std::string queue = store.InputFolder(0).Path() + "/";
        CorpusMaker maker;
        std::vector<std::vector<std::string>> adds;
        for (int64_t i = 0; i < messages; ++i) {
            if (i % kAddBatch == 0)
                adds.emplace_back();
            std::string path = queue + "m" + std::to_string(i) + ".twml";
            std::ofstream(path, std::ios::binary) << maker.Message(i, 300);
            adds.back().push_back(path);
        }
        // The 100 KB message fetched by the emlget shape, last of all.
        std::string big = maker.Message(messages, 16000);
        std::ofstream(queue + "big.twml", std::ios::binary) << big;
        std::ofstream(bigCopy, std::ios::binary) << big.substr(26);
        adds.push_back({queue + "big.twml"});
        sync();

        auto began = Clock::now();
        for (std::vector<std::string>& paths : adds) {
            std::vector<ArchiveAddPath> files;
            for (std::string& path : paths)
                files.push_back({path, true});
            auto answer = std::make_shared<CPendingAnswer>();
            CPendingAnswerSource source(answer);
            store.AddLocal(0, std::move(files), "bench", answer);
            while (!source.IsReady())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (store.queue > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ingestSeconds = Seconds(began);

        CArchiveIndexReader reader;
        ArchiveQuery query;
        query.date = std::make_pair(kFirstDate + messages * 60 - 1, kFirstDate + messages * 60 + 1);
        int64_t total = 0;
        std::vector<ArchiveQueryRow> rows;
        if (reader.Open(store.Index().Path()) != kStoreOk || reader.Query(query, 0, total, rows) != kStoreOk ||
            rows.size() != 1)
            return false;
        bigRef = rows[0].ref;
        return true;
    }

    // Waits, untimed, until the index's log is copied into the database, so
    // that the checkpoints of ours that follow its last commit do not slow
    // the anchor down.
    bool SettleIndex()
    {
        sqlite3* db = nullptr;
        bool settled = sqlite3_open_v2(store.Index().Path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                       sqlite3_busy_timeout(db, 600000) == SQLITE_OK &&
                       sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return settled;
    }

    // The anchor: contentless FTS5 inserts of the same texts (the seeded
    // generator makes them again: the words and party tokens, and the
    // addresses the trigram table takes), batches of the same size, the
    // same durability and settings; only the inserts are timed.
    bool MakeAnchor()
    {
        if (sqlite3_open((folder.path + "anchor.db").c_str(), &anchor) != SQLITE_OK)
            return false;
        sqlite3_exec(anchor,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE VIRTUAL TABLE a USING "
                     "fts5(subject, body, attnames, party, content='', tokenize='unicode61 remove_diacritics 2'); "
                     "CREATE VIRTUAL TABLE t USING fts5(sndr, rcpt, content='', tokenize='trigram')",
                     nullptr, nullptr, nullptr);
        ApplyIndexWriterPragmas(anchor);
        // The inserts run on a thread of the packer's priority, as ours do.
        RunOnOtherThread([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            CorpusMaker maker;
            std::vector<std::array<std::string, 6>> rows;
            for (int64_t i = 0; i <= messages; ++i) {
                ArrivalEnvelope envelope;
                ReadArrivalEnvelope(maker.Message(i, i < messages ? 300 : 16000), envelope, 1 << 20);
                IndexedMessage message;
                message.sender = envelope.sender;
                message.from = envelope.from;
                message.recipients = envelope.recipients;
                message.headerRecipients = envelope.text.recipients;
                MessageIndexTexts texts = IndexTextsOf(message);
                rows.push_back({envelope.subject, envelope.text.body, envelope.text.attachments, texts.party,
                                texts.senders, texts.recipients});
                if (rows.size() == kAddBatch || i == messages) {
                    InsertAnchorRows(rows, i + 1 - static_cast<int64_t>(rows.size()));
                    rows.clear();
                }
            }
        });
        return true;
    }

    // One batch of rows, the first being message first, in a transaction:
    // the text columns into the text table, the addresses into the
    // trigram table.
    void InsertAnchorRows(const std::vector<std::array<std::string, 6>>& rows, int64_t first)
    {
        auto began = Clock::now();
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* trigrams = nullptr;
        sqlite3_prepare_v2(anchor, "INSERT INTO a(rowid, subject, body, attnames, party) VALUES(?1, ?2, ?3, ?4, ?5)",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(anchor, "INSERT INTO t(rowid, sndr, rcpt) VALUES(?1, ?2, ?3)", -1, &trigrams, nullptr);
        sqlite3_exec(anchor, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t r = 0; r < rows.size(); ++r) {
            int64_t i = first + static_cast<int64_t>(r);
            for (sqlite3_stmt* s : {insert, trigrams}) {
                sqlite3_reset(s);
                sqlite3_bind_int64(s, 1, ((kFirstDate + i * 60) << 20) | i);
            }
            for (size_t c = 0; c < 6; ++c)
                sqlite3_bind_text(c < 4 ? insert : trigrams, static_cast<int>(c < 4 ? c + 2 : c - 2), rows[r][c].data(),
                                  static_cast<int>(rows[r][c].size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_step(trigrams);
        }
        sqlite3_exec(anchor, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_finalize(trigrams);
        anchorSeconds += Seconds(began);
    }
};

BenchArchive& Archive()
{
    static BenchArchive archive;
    return archive;
}

void BM_Ingest(benchmark::State& state)
{
    for (auto _ : state) {
        BenchArchive& archive = Archive();
        if (!archive.good) {
            state.SkipWithError("the archive could not be filled");
            return;
        }
        state.SetIterationTime(archive.ingestSeconds);
        double ours = static_cast<double>(archive.messages) / archive.ingestSeconds;
        double anchor = static_cast<double>(archive.messages) / archive.anchorSeconds;
        state.counters["msg_per_s"] = ours;
        state.counters["anchor_msg_per_s"] = anchor;
        state.counters["ratio"] = ours / anchor;
    }
}

// Runs one shape: ours(i) and anchor(i) for i in 0..iterations, each
// timed, after an untimed pass over the distinct values of i, so that
// neither side is timed reading its file cold; counters p50 and p99 of
// each in ms and ratio ours / anchor at p99. Our reader shares totals
// when given (else every query counts its matches).
template <class Ours, class Anchor>
void RunShape(benchmark::State& state, int distinct, Ours&& ours, Anchor&& anchor, CQueryTotals* totals = nullptr)
{
    BenchArchive& archive = Archive();
    if (!archive.good) {
        state.SkipWithError("the archive could not be filled");
        return;
    }
    CArchiveIndexReader reader;
    reader.Open(archive.store.Index().Path());
    reader.ShareTotals(totals);
    for (int i = 0; i < distinct; ++i) {
        ours(reader, i);
        anchor(archive.anchor, i);
    }
    std::vector<double> oursTimes, anchorTimes;
    int i = 0;
    for (auto _ : state) {
        auto began = Clock::now();
        ours(reader, i);
        oursTimes.push_back(Seconds(began));
        began = Clock::now();
        anchor(archive.anchor, i);
        anchorTimes.push_back(Seconds(began));
        state.SetIterationTime(oursTimes.back());
        ++i;
    }
    double oursP99 = Percentile(oursTimes, 0.99) * 1000, anchorP99 = Percentile(anchorTimes, 0.99) * 1000;
    state.counters["p50_ms"] = Percentile(oursTimes, 0.5) * 1000;
    state.counters["anchor_p50_ms"] = Percentile(anchorTimes, 0.5) * 1000;
    state.counters["p99_ms"] = oursP99;
    state.counters["anchor_p99_ms"] = anchorP99;
    state.counters["ratio"] = anchorP99 > 0 ? oursP99 / anchorP99 : 0;
}

// The anchor's count and page of one FTS5 expression.
void AnchorCountAndPage(sqlite3* db, const std::string& match, const char* page)
{
    for (const char* sql : {"SELECT count(*) FROM a WHERE a MATCH ?1", page}) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
    }
}

// Common words: w0 .. w49.
constexpr int kCommonWords = 50;

std::string CommonWord(int i)
{
    return "w" + std::to_string(i % kCommonWords);
}

// The anchor's expression of the i-th common word in the text columns.
std::string CommonWordMatch(int i)
{
    return "{subject body attnames} : (\"" + CommonWord(i) + "\")";
}

void OurQuery(CArchiveIndexReader& reader, ArchiveQuery& query)
{
    int64_t total = 0;
    std::vector<ArchiveQueryRow> rows;
    reader.Query(query, 0, total, rows);
    benchmark::DoNotOptimize(total);
}

constexpr const char kAnchorPage[] = "SELECT rowid FROM a WHERE a MATCH ?1 ORDER BY rowid DESC LIMIT 25";

void BM_CommonTerm(benchmark::State& state)
{
    RunShape(
        state, kCommonWords,
        [](CArchiveIndexReader& reader, int i) {
            ArchiveQuery query;
            query.content = CommonWord(i);
            OurQuery(reader, query);
        },
        [](sqlite3* db, int i) {
            AnchorCountAndPage(db, CommonWordMatch(i), kAnchorPage);
        });
}

void BM_Restricted(benchmark::State& state)
{
    RunShape(
        state, kCommonWords * 4,
        [](CArchiveIndexReader& reader, int i) {
            ArchiveQuery query;
            query.content = CommonWord(i);
            query.restrict = {CorpusMaker::User(i)};
            OurQuery(reader, query);
        },
        [](sqlite3* db, int i) {
            AnchorCountAndPage(db, CommonWordMatch(i) + " AND " + RestrictMatch({CorpusMaker::User(i)}), kAnchorPage);
        });
}

// The next page of a query whose first page was asked before: its total
// is known to the query threads' shared totals.
void BM_PageOnly(benchmark::State& state)
{
    CQueryTotals totals;
    {
        CArchiveIndexReader first;
        if (!Archive().good || totals.Open(Archive().store.Index().Path()) != kStoreOk ||
            first.Open(Archive().store.Index().Path()) != kStoreOk) {
            state.SkipWithError("the index could not be opened");
            return;
        }
        first.ShareTotals(&totals);
        for (int i = 0; i < kCommonWords; ++i) {
            ArchiveQuery query;
            query.content = CommonWord(i);
            OurQuery(first, query);
        }
    }
    RunShape(
        state, kCommonWords,
        [](CArchiveIndexReader& reader, int i) {
            ArchiveQuery query;
            query.content = CommonWord(i);
            query.start = 25;
            int64_t total = 0;
            std::vector<ArchiveQueryRow> rows;
            reader.Query(query, 0, total, rows);
            benchmark::DoNotOptimize(rows.data());
        },
        [](sqlite3* db, int i) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT rowid FROM a WHERE a MATCH ?1 ORDER BY rowid DESC LIMIT 25 OFFSET 25", -1, &s,
                               nullptr);
            std::string match = CommonWordMatch(i);
            sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(s) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
            sqlite3_finalize(s);
        },
        &totals);
}

void BM_Weight(benchmark::State& state)
{
    RunShape(
        state, kCommonWords,
        [](CArchiveIndexReader& reader, int i) {
            ArchiveQuery query;
            query.content = CommonWord(i);
            query.sort = "weight";
            OurQuery(reader, query);
        },
        [](sqlite3* db, int i) {
            AnchorCountAndPage(db, CommonWordMatch(i),
                               "SELECT rid FROM (SELECT rowid AS rid, bm25(a, 3.0, 1.0, 2.0, 0.0) AS w FROM a WHERE a "
                               "MATCH ?1 ORDER BY rowid DESC LIMIT 20000) ORDER BY w LIMIT 25");
        });
}

void BM_FetchBig(benchmark::State& state)
{
    BenchArchive& archive = Archive();
    int packsFd = archive.store.PacksFd();
    int64_t ref = archive.bigRef;
    std::string copy = archive.bigCopy;
    RunShape(
        state, 1,
        [&](CArchiveIndexReader& reader, int) {
            FetchedMessage message;
            PackRecordInfo info;
            std::string raw;
            if (reader.Find(ref, message) == kStoreOk)
                ReadPackRecord(packsFd, message.pack, message.offset, info, raw);
            benchmark::DoNotOptimize(raw.data());
        },
        [&](sqlite3*, int) {
            std::string raw(200000, '\0');
            int fd = open(copy.c_str(), O_RDONLY);
            ssize_t n = read(fd, raw.data(), raw.size());
            close(fd);
            raw.resize(n > 0 ? static_cast<size_t>(n) : 0);
            benchmark::DoNotOptimize(raw.data());
        });
}

// The index made again from the packs alone, as "ostrel -rebuild" does: a
// store over links to the same packs and no index, timed until it is
// ready; with one worker reading and parsing the arrivals (the reference)
// and with one per core but one.
void BM_Rebuild(benchmark::State& state)
{
    BenchArchive& archive = Archive();
    if (!archive.good) {
        state.SkipWithError("the archive could not be filled");
        return;
    }
    std::string data = archive.folder.path + "rebuild/";
    for (auto _ : state) {
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data + "packs");
        for (const auto& entry : std::filesystem::directory_iterator(archive.folder.path + "archive/packs"))
            std::filesystem::create_hard_link(entry.path(), data + "packs/" + entry.path().filename().string());
        ArchiveStoreSettings settings;
        settings.dataFolder = data;
        settings.inputFolders[0] = archive.store.InputFolder(0).Path();
        settings.diskReserve = 1 << 20;
        settings.niceJob = 100;
        settings.packThreads = static_cast<int32_t>(state.range(0));
        CArchiveStore rebuilt;
        auto began = Clock::now();
        if (rebuilt.Open(settings, nullptr) != kStoreOk || !rebuilt.AwaitReady()) {
            state.SkipWithError("the index could not be made again");
            return;
        }
        double seconds = Seconds(began);
        state.SetIterationTime(seconds);
        state.counters["msg_per_s"] = static_cast<double>(rebuilt.Index().Count()) / seconds;
        rebuilt.Close();
    }
    std::filesystem::remove_all(data);
}

}  // namespace

BENCHMARK(BM_Rebuild)->UseManualTime()->Iterations(1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ingest)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restricted)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonTerm)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOnly)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Weight)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchBig)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
