// The text database of the archive index.
#include "archivestore/index_text_database.h"

#include "archivestore/archive_index.h"
#include "archivestore/index_statement.h"
#include "platform/thread.h"
#include "storage/sql_database.h"
#include "archivestore/store_result.h"

#include <sqlite3.h>

namespace {

// The layout's version in PRAGMA user_version; a database of another one
// is made anew and filled again.
constexpr int kTextLayout = 1;

// The table is written as the index's full-text tables are (see
// archive_index.cpp): a whole batch's terms fit its hash, and segments are
// merged sixteen at a time or while idle, not a little at each commit.
constexpr const char* kTextSchema[] = {
    ("CREATE VIRTUAL TABLE IF NOT EXISTS eml_fts USING fts5(subject, body, attnames, party, content='', "
     "tokenize='unicode61 remove_diacritics 2')"),
    "CREATE TABLE IF NOT EXISTS pairing(one INTEGER PRIMARY KEY CHECK(one = 1), token BLOB NOT NULL)",
    "INSERT INTO eml_fts(eml_fts, rank) VALUES('hashsize', 16777216)",
    "INSERT INTO eml_fts(eml_fts, rank) VALUES('automerge', 0)",
};

// Ids placed for each wake of the batch's thread: a wake for every row
// would cost both threads a system call per message.
constexpr size_t kPlacedPerWake = 64;

// The pairing token text's database holds; empty when none.
std::string PairingOf(CSQLDatabase& text)
{
    IndexStatement token(text.Handle(), "SELECT token FROM pairing WHERE one = 1");
    return token.Step() == SQLITE_ROW ? token.Blob(0) : std::string();
}

// The layout number of the text database (its user_version); kStoreUnread
// when it cannot be read.
int64_t LayoutOf(CSQLDatabase& text)
{
    IndexStatement version(text.Handle(), "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? version.Number(0) : kStoreUnread;
}

}  // namespace

std::string IndexTextPath(const std::string& indexPath)
{
    const std::string suffix = ".db";
    if (indexPath.size() > suffix.size() && indexPath.compare(indexPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return indexPath.substr(0, indexPath.size() - suffix.size()) + "-text.db";
    return indexPath + "-text.db";
}

int AttachIndexText(sqlite3* db, const std::string& indexPath)
{
    IndexStatement attach(db, "ATTACH DATABASE ?1 AS text");
    attach.Bind(1, IndexTextPath(indexPath));
    if (attach.Step() != SQLITE_DONE)
        return kStoreIOError;
    // A read-only attach of a missing file succeeds and fails at the
    // first read: the table must be there.
    IndexStatement table(db, "SELECT 1 FROM text.sqlite_master WHERE name = 'eml_fts'");
    return table.Step() == SQLITE_ROW ? kStoreOk : kStoreIOError;
}

int OpenIndexReading(const std::string& path, sqlite3** db)
{
    if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
        AttachIndexText(*db, path) == kStoreOk)
        return kStoreOk;
    sqlite3_close_v2(*db);
    *db = nullptr;
    return kStoreIOError;
}

int BeginIndexRead(sqlite3* db)
{
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return kStoreIOError;
    // A deferred transaction takes each file's snapshot at its first read.
    IndexStatement first(db, "SELECT count(*) FROM text.pairing");
    if (first.Step() == SQLITE_ROW)
        return kStoreOk;
    first.Reset();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return kStoreIOError;
}

int64_t IndexDataVersion(sqlite3* db)
{
    // Each counts the commits of other connections, so their sum moves
    // whenever either does.
    int64_t sum = 0;
    for (const char* pragma : {"PRAGMA main.data_version", "PRAGMA text.data_version"}) {
        IndexStatement version(db, pragma);
        if (version.Step() != SQLITE_ROW)
            return kStoreUnread;
        sum += version.Number(0);
    }
    return sum;
}

CIndexTextDatabase::CIndexTextDatabase() = default;

CIndexTextDatabase::~CIndexTextDatabase()
{
    Close();
}

int CIndexTextDatabase::Open(const std::string& path, const std::string& pairing, CLog* log)
{
    Close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!(db = OpenIndexFile(path)))
            return kStoreIOError;
        IndexStatement tables(db->Handle(), "SELECT count(*) FROM sqlite_master");
        const bool empty = tables.Step() == SQLITE_ROW && tables.Number(0) == 0;
        tables.Reset();
        if (empty || (LayoutOf(*db) == kTextLayout && PairingOf(*db) == pairing))
            break;
        // Another index's texts, or of another layout.
        db.reset();
        RemoveIndexFile(path);
    }
    // Its commits need not be durable on their own: rows a crash loses
    // are found missing at the next start and indexed again from the
    // packs. The log is still synced before each checkpoint, so the file
    // stays whole.
    db->Pragma("synchronous", "NORMAL");
    ApplyIndexWriterPragmas(db->Handle());
    for (const char* text : kTextSchema)
        if (!CSQLDatabase::Ran(db->ExecuteSQL(text))) {
            db.reset();
            return kStoreIOError;
        }
    IndexStatement pair(db->Handle(), "INSERT OR REPLACE INTO pairing(one, token) VALUES(1, ?1)");
    BindStatementBlob(pair.Handle(), 1, pairing);
    if (pair.Step() != SQLITE_DONE || !CSQLDatabase::Ran(db->ExecuteSQL(("PRAGMA user_version = " + std::to_string(kTextLayout)).c_str())) ||
        checkpointer.Start(db->Handle(), path, log) != kStoreOk) {
        pair.Reset();
        db.reset();
        return kStoreIOError;
    }
    return kStoreOk;
}

void CIndexTextDatabase::Close()
{
    if (batchThread)
        Finish(false);
    checkpointer.Stop();
    db.reset();
}

int CIndexTextDatabase::Begin(const std::vector<IndexedMessage>& batch)
{
    if (!db || batchThread || !CSQLDatabase::Ran(db->ExecuteSQL("BEGIN IMMEDIATE")))
        return kStoreIOError;
    {
        std::lock_guard<std::mutex> guard(lock);
        messages = &batch;
        ids.clear();
        ids.reserve(batch.size());
        placedAll = inserted = false;
        insertResult = finishResult = kStoreOk;
        decision = 0;
    }
    batchThread = std::make_unique<CThread>("IndexText");
    if (batchThread->StartBody([this](std::stop_token) { RunBatch(); }) != 1) {
        batchThread.reset();
        db->ExecuteSQL("ROLLBACK");
        return kStoreIOError;
    }
    return kStoreOk;
}

void CIndexTextDatabase::Place(size_t at, int64_t id)
{
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        ids.push_back(id);
        placedAll = at + 1 == messages->size();
        wakeWriter = placedAll || ids.size() % kPlacedPerWake == 0;
    }
    if (wakeWriter)
        wake.notify_all();
}

int CIndexTextDatabase::AwaitInserted()
{
    std::unique_lock<std::mutex> guard(lock);
    if (!batchThread)
        return kStoreIOError;
    if (!placedAll) {
        // Fewer placed than there are messages: the rest is not added.
        ids.resize(messages->size(), 0);
        placedAll = true;
        wake.notify_all();
    }
    wake.wait(guard, [this] { return inserted; });
    return insertResult;
}

int CIndexTextDatabase::Finish(bool commit)
{
    if (!batchThread)
        return commit ? kStoreIOError : kStoreOk;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!placedAll) {
            ids.resize(messages->size(), 0);
            placedAll = true;
        }
        decision = commit ? 1 : -1;
    }
    wake.notify_all();
    batchThread->Join();
    batchThread.reset();
    std::lock_guard<std::mutex> guard(lock);
    messages = nullptr;
    return finishResult;
}

void CIndexTextDatabase::RunBatch()
{
    IndexStatement insert(db->Handle(),
                          "INSERT INTO eml_fts(rowid, subject, body, attnames, party) VALUES(?1, ?2, ?3, ?4, ?5)");
    bool good = insert.Handle() != nullptr;
    std::vector<int64_t> taken;
    for (size_t next = 0;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [&] { return ids.size() > next || (placedAll && ids.size() <= next); });
            if (ids.size() <= next)
                break;
            taken.assign(ids.begin() + static_cast<std::ptrdiff_t>(next), ids.end());
        }
        for (size_t i = 0; good && i < taken.size(); ++i) {
            if (taken[i] == 0)
                continue;
            const IndexedMessage& m = (*messages)[next + i];
            insert.Reset();
            insert.Bind(1, taken[i]);
            insert.Bind(2, m.subject);
            insert.Bind(3, m.body);
            insert.Bind(4, m.attachmentNames);
            insert.Bind(5, m.texts ? m.texts->party : IndexTextsOf(m).party);
            good = insert.Step() == SQLITE_DONE;
        }
        next += taken.size();
    }
    insert.Reset();
    int decided = 0;
    {
        std::unique_lock<std::mutex> guard(lock);
        inserted = true;
        insertResult = good ? kStoreOk : kStoreIOError;
        wake.notify_all();
        wake.wait(guard, [this] { return decision != 0; });
        decided = decision;
    }
    const bool committed = decided > 0 && good && CSQLDatabase::Ran(db->ExecuteSQL("COMMIT"));
    if (!committed)
        db->ExecuteSQL("ROLLBACK");
    std::lock_guard<std::mutex> guard(lock);
    finishResult = committed || decided < 0 ? kStoreOk : kStoreIOError;
}

int CIndexTextDatabase::MergeSegments(int pages, bool& more)
{
    more = false;
    if (!db || batchThread)
        return kStoreIOError;
    const int before = sqlite3_total_changes(db->Handle());
    const std::string merge = "INSERT INTO eml_fts(eml_fts, rank) VALUES('merge', " + std::to_string(pages) + ")";
    if (!CSQLDatabase::Ran(db->ExecuteSQL(merge.c_str())))
        return kStoreIOError;
    // A merge that wrote a page changes rows; one with nothing left to
    // merge changes fewer than two.
    more = sqlite3_total_changes(db->Handle()) - before >= 2;
    return kStoreOk;
}

int64_t CIndexTextDatabase::Rows()
{
    if (!db)
        return 0;
    IndexStatement count(db->Handle(), "SELECT count(*) FROM eml_fts_docsize");
    return count.Step() == SQLITE_ROW ? count.Number(0) : 0;
}
