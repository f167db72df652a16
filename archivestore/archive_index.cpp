// The SQLite index of archived messages and attachment records.
#include "archivestore/archive_index.h"

#include "archivestore/attachment_record.h"
#include "archivestore/index_statement.h"
#include "archivestore/search_text.h"
#include "foundation/text/ascii_case.h"
#include "storage/sql_database.h"

#include <algorithm>
#include <filesystem>
#include <openssl/rand.h>
#include <span>
#include <sqlite3.h>

namespace {

// The layout's version in PRAGMA user_version; a database of another one
// is made again from the packs.
constexpr int kIndexLayout = 5;

// Every index on msg costs the writer pages all over it in each batch, so
// msg has only those the reads need: the reference (fetch), the arrival
// (replays collapse) and the size (size ranges without text). An arrival
// names its blob, and each blob has one place in the packs, so the arrival
// is unique at its blob's place: that index grows at its end as new blobs
// are appended, where one of the arrival key alone would take pages
// anywhere in it. The
// recipients live in the row (rcpt, one per line, sorted), as a fetch
// reads them with the row. Sorting by subject, From or To orders the
// filtered rows; a page needs only the first rows of that order.
constexpr const char* kIndexSchema[] = {
    "CREATE TABLE IF NOT EXISTS msg(id INTEGER PRIMARY KEY, ref INTEGER NOT NULL UNIQUE, "
    "arrival BLOB NOT NULL, pack INT, off INT, sent INT, archived INT, size INT, hfrom TEXT, disp TEXT, "
    "sndr TEXT, hto TEXT, subject TEXT, attach INT, rcpt TEXT)",
    "CREATE UNIQUE INDEX IF NOT EXISTS msg_arrival ON msg(pack, off, arrival)",
    "CREATE INDEX IF NOT EXISTS msg_size ON msg(size)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS eml_afts USING fts5(sndr, rcpt, content='', tokenize='trigram')",
    "CREATE TABLE IF NOT EXISTS att(id INTEGER PRIMARY KEY, ref INTEGER NOT NULL UNIQUE, rec TEXT NOT NULL UNIQUE, "
    "sbj TEXT, sndr TEXT, hfrom TEXT, disp TEXT, sent INT, rcpt TEXT, uid TEXT, ctype TEXT, ext TEXT, flags TEXT, "
    "mod INT, name TEXT, path TEXT, size INT, cmp TEXT, attrs TEXT)",
    "CREATE INDEX IF NOT EXISTS att_ctype ON att(ctype COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS att_ext ON att(ext COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS att_size ON att(size)",
    "CREATE TABLE IF NOT EXISTS xmlfile(key TEXT PRIMARY KEY) WITHOUT ROWID",
    "CREATE VIRTUAL TABLE IF NOT EXISTS att_fts USING fts5(sbj, name, content='', "
    "tokenize='unicode61 remove_diacritics 2')",
    "CREATE VIRTUAL TABLE IF NOT EXISTS att_afts USING fts5(sndr, rcpt, content='', tokenize='trigram')",
    "CREATE TABLE IF NOT EXISTS packend(one INTEGER PRIMARY KEY CHECK(one = 1), pack INT NOT NULL, "
    "off INT NOT NULL)",
    // The token the text database beside it holds (index_text_database.h).
    "CREATE TABLE IF NOT EXISTS textpair(one INTEGER PRIMARY KEY CHECK(one = 1), token BLOB NOT NULL)",
};

// FTS5 gathers a transaction's terms in memory and writes them out as a new
// segment whenever they pass its hash size (1 MB unless set): a group of a
// few thousand messages became several small segments, each read again by
// the merges that follow. With room for a whole group's terms, a group
// writes one segment. Nor does a commit merge segments a little at a time
// (automerge), which cost the writer a fifth of its time: segments are
// merged sixteen at a time once a level holds that many (crisismerge, as
// set by default), and the rest by MergeSegments while no group waits.
// The settings live in the tables' own configuration and change nothing
// that is read.
constexpr const char* kFullTextWriting[] = {
    "INSERT INTO eml_afts(eml_afts, rank) VALUES('hashsize', 16777216)",
    "INSERT INTO eml_afts(eml_afts, rank) VALUES('automerge', 0)",
};

// The full-text tables of the index MergeSegments merges after the text
// database's, the message tables first.
constexpr const char* kMergedTables[] = {"eml_afts", "att_fts", "att_afts"};

// The envelope recipients as msg.rcpt holds them: sorted, each once, one
// per line.
std::string RecipientLines(std::vector<std::string> recipients)
{
    std::sort(recipients.begin(), recipients.end());
    recipients.erase(std::unique(recipients.begin(), recipients.end()), recipients.end());
    std::string lines;
    for (const std::string& recipient : recipients)
        lines += (lines.empty() ? "" : "\n") + recipient;
    return lines;
}

std::string JoinWords(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

int64_t NumberOf(const std::string& text)
{
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > INT64_MAX / 10 - 10)
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The record's attributes again as the answer echoes them.
std::string RecordAttributes(const AttachmentRecord& record)
{
    std::string out;
    for (const auto& [name, value] : record.attributes) {
        out += name;
        out += '\0';
        out += value;
        out += '\0';
    }
    return out;
}

// Statements of Add, in this order.
enum AddStatement {
    kKnownArrival,
    kInsertMessage,
    kInsertTrigrams,
    kKnownFile,
    kInsertFile,
    kInsertRecord,
    kInsertRecordText,
    kInsertRecordTrigrams,
    kRecordPackEnd,
    kLastMessageId,
    kLastRecordId,
    kAddStatements
};

constexpr const char* kAddSql[kAddStatements] = {
    "SELECT 1 FROM msg WHERE pack = ?1 AND off = ?2 AND arrival = ?3",
    "INSERT INTO msg(id, ref, arrival, pack, off, sent, archived, size, hfrom, disp, sndr, hto, subject, attach, "
    "rcpt) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
    "INSERT INTO eml_afts(rowid, sndr, rcpt) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM xmlfile WHERE key = ?1",
    "INSERT INTO xmlfile(key) VALUES(?1)",
    "INSERT INTO att(id, ref, rec, sbj, sndr, hfrom, disp, sent, rcpt, uid, ctype, ext, flags, mod, name, path, "
    "size, cmp, attrs) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
    "INSERT INTO att_fts(rowid, sbj, name) VALUES(?1, ?2, ?3)",
    "INSERT INTO att_afts(rowid, sndr, rcpt) VALUES(?1, ?2, ?3)",
    "INSERT OR REPLACE INTO packend(one, pack, off) VALUES(1, ?1, ?2)",
    "SELECT max(id) FROM msg WHERE id >= ?1 AND id < ?2",
    "SELECT max(id) FROM att WHERE id >= ?1 AND id < ?2",
};

// Steps an insert keyed by id (bound at 1), moving the id on while another
// row holds it: past the last id taken in its second (lastInBlock answers
// the largest id from ?1 below ?2), so a second holding many rows, such as
// the rows of messages without a date after a restart began the sequence
// again, costs one lookup rather than a step per row. SQLITE_DONE, or the
// failing code.
int InsertWithId(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* lastInBlock, int64_t& id)
{
    int rc;
    while ((rc = sqlite3_step(insert)) == SQLITE_CONSTRAINT &&
           sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_PRIMARYKEY) {
        sqlite3_reset(insert);
        sqlite3_reset(lastInBlock);
        sqlite3_bind_int64(lastInBlock, 1, id);
        sqlite3_bind_int64(lastInBlock, 2, ((id >> 20) + 1) << 20);
        int64_t last = id;
        if (sqlite3_step(lastInBlock) == SQLITE_ROW && sqlite3_column_type(lastInBlock, 0) == SQLITE_INTEGER)
            last = std::max<int64_t>(last, sqlite3_column_int64(lastInBlock, 0));
        sqlite3_reset(lastInBlock);
        id = last + 1;
        sqlite3_bind_int64(insert, 1, id);
    }
    return rc;
}

// The token pairing the index with its text database, made at the first
// open; empty on a failure.
std::string TextPairing(CSQLDatabase& db)
{
    IndexStatement token(db.Handle(), "SELECT token FROM textpair WHERE one = 1");
    if (token.Step() == SQLITE_ROW)
        return token.Blob(0);
    std::string made(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(made.data()), static_cast<int>(made.size())) != 1)
        return std::string();
    IndexStatement keep(db.Handle(), "INSERT INTO textpair(one, token) VALUES(1, ?1)");
    BindStatementBlob(keep.Handle(), 1, made);
    return keep.Step() == SQLITE_DONE ? made : std::string();
}

}  // namespace

MessageIndexTexts IndexTextsOf(const IndexedMessage& m)
{
    MessageIndexTexts texts;
    std::vector<std::string> parties = m.recipients;
    parties.insert(parties.end(), m.headerRecipients.begin(), m.headerRecipients.end());
    texts.recipients = JoinWords(parties);
    parties.push_back(m.sender);
    std::string from = AsciiLowerCopy(m.from);
    texts.senders = m.sender + " " + from;
    parties.push_back(std::move(from));
    texts.party = PartyText(parties);
    return texts;
}

void ApplyIndexWriterPragmas(sqlite3* db)
{
    sqlite3_exec(db, "PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 8192", nullptr, nullptr, nullptr);
}

std::unique_ptr<CSQLDatabase> OpenIndexFile(const std::string& path)
{
    auto db = std::make_unique<CSQLDatabase>();
    db->SetOpenFlags(kSqlOpenCreate);
    db->SetJournalMode("WAL");
    if (db->Open(path.c_str()) != 0)
        return nullptr;
    return db;
}

void RemoveIndexFile(const std::string& path)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix, ignored);
}

int64_t NewArchiveRef()
{
    uint64_t value = 0;
    while (value == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            continue;
        value &= (1ULL << 62) - 1;
    }
    return static_cast<int64_t>(value);
}

CArchiveIndex::CArchiveIndex() = default;

CArchiveIndex::~CArchiveIndex()
{
    Close();
}

int CArchiveIndex::Open(const std::string& where, CLog* log)
{
    std::lock_guard<std::mutex> guard(lock);
    checkpointer.Stop();
    path = where;
    CloseLookup();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!(db = OpenIndexFile(path)))
            return kStoreIOError;
        int64_t layout = 0;
        {
            IndexStatement version(db->Handle(), "PRAGMA user_version");
            if (version.Step() == SQLITE_ROW)
                layout = sqlite3_column_int64(version.Handle(), 0);
        }
        bool empty = false;
        {
            IndexStatement tables(db->Handle(), "SELECT count(*) FROM sqlite_master");
            empty = tables.Step() == SQLITE_ROW && sqlite3_column_int64(tables.Handle(), 0) == 0;
        }
        if (layout == kIndexLayout || empty)
            break;
        // An index of an older layout: the packs fill a new one.
        db.reset();
        RemoveIndexFile(path);
    }
    db->Pragma("synchronous", "FULL");
    ApplyIndexWriterPragmas(db->Handle());
    for (std::span<const char* const> texts :
         {std::span<const char* const>(kIndexSchema), std::span<const char* const>(kFullTextWriting)})
        for (const char* text : texts)
            if (!CSQLDatabase::Ran(db->ExecuteSQL(text))) {
                db.reset();
                return kStoreIOError;
            }
    db->ExecuteSQL(("PRAGMA user_version = " + std::to_string(kIndexLayout)).c_str());
    const std::string pairing = TextPairing(*db);
    // In place of the automatic checkpoints the pragmas set.
    if (pairing.empty() || checkpointer.Start(db->Handle(), path, log) != kStoreOk) {
        db.reset();
        return kStoreIOError;
    }
    if (text.Open(IndexTextPath(path), pairing, log) != kStoreOk) {
        checkpointer.Stop();
        db.reset();
        return kStoreIOError;
    }
    {
        std::lock_guard<std::mutex> reading(lookupLock);
        lookup = std::make_unique<CSQLDatabase>();
        lookup->SetOpenFlags(kSqlOpenReadOnly);
        if (lookup->Open(path.c_str()) != 0 || AttachIndexText(lookup->Handle(), path) != kStoreOk) {
            lookup.reset();
            text.Close();
            checkpointer.Stop();
            db.reset();
            return kStoreIOError;
        }
    }
    messages = CountRows("msg");
    records = CountRows("att");
    return kStoreOk;
}

void CArchiveIndex::Close()
{
    std::lock_guard<std::mutex> guard(lock);
    checkpointer.Stop();
    CloseLookup();
    text.Close();
    db.reset();
}

void CArchiveIndex::CloseLookup()
{
    std::lock_guard<std::mutex> reading(lookupLock);
    refLookup.reset();
    lookup.reset();
}

std::unordered_set<std::string> CArchiveIndex::Arrivals()
{
    std::lock_guard<std::mutex> guard(lock);
    std::unordered_set<std::string> arrivals;
    if (!db)
        return arrivals;
    IndexStatement query(db->Handle(), "SELECT arrival FROM msg");
    while (query.Step() == SQLITE_ROW)
        arrivals.insert(query.Blob(0));
    return arrivals;
}

std::unordered_set<std::string> CArchiveIndex::AttachmentFiles()
{
    std::lock_guard<std::mutex> guard(lock);
    std::unordered_set<std::string> files;
    if (!db)
        return files;
    IndexStatement query(db->Handle(), "SELECT key FROM xmlfile");
    while (query.Step() == SQLITE_ROW)
        files.insert(query.Text(0));
    return files;
}

std::unordered_set<int64_t> CArchiveIndex::KnownRefs(const std::vector<int64_t>& refs)
{
    std::lock_guard<std::mutex> guard(lookupLock);
    std::unordered_set<int64_t> known;
    if (!lookup || refs.empty())
        return known;
    if (!refLookup)
        refLookup = std::make_unique<IndexStatement>(lookup->Handle(), "SELECT 1 FROM msg WHERE ref = ?1");
    bool read = CSQLDatabase::Ran(lookup->ExecuteSQL("BEGIN"));
    for (int64_t ref : refs) {
        refLookup->Bind(1, ref);
        if (refLookup->Step() == SQLITE_ROW)
            known.insert(ref);
        refLookup->Reset();
    }
    if (read)
        lookup->ExecuteSQL("COMMIT");
    return known;
}

bool CArchiveIndex::AddMessage(const IndexedMessage& m, sqlite3_stmt* const* s, int64_t& added, int64_t& id)
{
    id = 0;
    sqlite3_reset(s[kKnownArrival]);
    sqlite3_bind_int64(s[kKnownArrival], 1, m.pack);
    sqlite3_bind_int64(s[kKnownArrival], 2, static_cast<int64_t>(m.offset));
    BindStatementBlob(s[kKnownArrival], 3, m.arrival);
    if (sqlite3_step(s[kKnownArrival]) == SQLITE_ROW)
        return true;
    int64_t made = (std::max<int64_t>(m.sent, 0) << 20) | (seq++ & 0xFFFFF);
    sqlite3_stmt* insert = s[kInsertMessage];
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, made);
    sqlite3_bind_int64(insert, 2, m.ref);
    BindStatementBlob(insert, 3, m.arrival);
    sqlite3_bind_int64(insert, 4, m.pack);
    sqlite3_bind_int64(insert, 5, static_cast<int64_t>(m.offset));
    sqlite3_bind_int64(insert, 6, m.sent);
    sqlite3_bind_int64(insert, 7, m.archived);
    sqlite3_bind_int64(insert, 8, m.size);
    BindStatementText(insert, 9, m.from);
    BindStatementText(insert, 10, m.display);
    BindStatementText(insert, 11, m.sender);
    BindStatementText(insert, 12, m.to);
    BindStatementText(insert, 13, m.subject);
    sqlite3_bind_int(insert, 14, m.attachments);
    BindStatementText(insert, 15, RecipientLines(m.recipients));
    if (InsertWithId(sqlite3_db_handle(insert), insert, s[kLastMessageId], made) != SQLITE_DONE)
        return false;
    std::optional<MessageIndexTexts> addresses;
    if (!m.texts)
        addresses = IndexTextsOf(m);
    const MessageIndexTexts& texts = m.texts ? *m.texts : *addresses;
    sqlite3_stmt* trigrams = s[kInsertTrigrams];
    sqlite3_reset(trigrams);
    sqlite3_bind_int64(trigrams, 1, made);
    BindStatementText(trigrams, 2, texts.senders);
    BindStatementText(trigrams, 3, texts.recipients);
    if (sqlite3_step(trigrams) != SQLITE_DONE)
        return false;
    id = made;
    ++added;
    return true;
}

bool CArchiveIndex::AddAttachmentFile(const IndexedAttachmentFile& file, sqlite3_stmt* const* s, int64_t& added)
{
    sqlite3_reset(s[kKnownFile]);
    BindStatementText(s[kKnownFile], 1, file.key);
    if (sqlite3_step(s[kKnownFile]) == SQLITE_ROW)
        return true;
    sqlite3_reset(s[kInsertFile]);
    BindStatementText(s[kInsertFile], 1, file.key);
    if (sqlite3_step(s[kInsertFile]) != SQLITE_DONE)
        return false;
    for (const AttachmentRecord& record : file.records) {
        StoreKey key = AttachmentRecordKey(record);
        // The reference comes from the record's key, so a rebuilt index
        // answers with the same references.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | key[static_cast<size_t>(i)];
        int64_t ref = static_cast<int64_t>(bits & ((1ULL << 62) - 1)) | 1;
        int64_t mod = NumberOf(record.Get("mod"));
        int64_t id = (mod << 20) | (seq++ & 0xFFFFF);
        sqlite3_stmt* insert = s[kInsertRecord];
        const char* const kColumns[] = {"sbj", "sndr", "from", "disp", "sent", "rcpt", "uid",
                                        "ctype", "ext", "flags", "mod", "name", "path", "size", "cmp"};
        int rc = SQLITE_CONSTRAINT;
        for (int attempt = 0; attempt < 4 && rc == SQLITE_CONSTRAINT; ++attempt, ref = (ref + 2) & ((1LL << 62) - 1)) {
            sqlite3_reset(insert);
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_int64(insert, 2, ref);
            BindStatementText(insert, 3, StoreKeyHex(key));
            for (int c = 0; c < 15; ++c) {
                std::string value = record.Get(kColumns[c]);
                if (c == 4 || c == 10 || c == 13)
                    sqlite3_bind_int64(insert, 4 + c, NumberOf(value));
                else
                    BindStatementText(insert, 4 + c, value);
            }
            BindStatementText(insert, 19, RecordAttributes(record));
            rc = InsertWithId(sqlite3_db_handle(insert), insert, s[kLastRecordId], id);
            if (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(sqlite3_db_handle(insert)) == SQLITE_CONSTRAINT_UNIQUE) {
                // The same record again (rec), or a reference taken (ref).
                IndexStatement known(sqlite3_db_handle(insert), "SELECT 1 FROM att WHERE rec = ?1");
                known.Bind(1, StoreKeyHex(key));
                if (known.Step() == SQLITE_ROW) {
                    rc = SQLITE_OK;
                    break;
                }
            }
        }
        if (rc == SQLITE_OK)
            continue;
        if (rc != SQLITE_DONE)
            return false;
        sqlite3_reset(s[kInsertRecordText]);
        sqlite3_bind_int64(s[kInsertRecordText], 1, id);
        BindStatementText(s[kInsertRecordText], 2, record.Get("sbj"));
        BindStatementText(s[kInsertRecordText], 3, record.Get("name"));
        if (sqlite3_step(s[kInsertRecordText]) != SQLITE_DONE)
            return false;
        const std::string sender = AsciiLowerCopy(record.Get("sndr") + " " + record.Get("from"));
        std::string recipients = AsciiLowerCopy(record.Get("rcpt"));
        std::replace(recipients.begin(), recipients.end(), ',', ' ');
        sqlite3_reset(s[kInsertRecordTrigrams]);
        sqlite3_bind_int64(s[kInsertRecordTrigrams], 1, id);
        BindStatementText(s[kInsertRecordTrigrams], 2, sender);
        BindStatementText(s[kInsertRecordTrigrams], 3, recipients);
        if (sqlite3_step(s[kInsertRecordTrigrams]) != SQLITE_DONE)
            return false;
        ++added;
    }
    return true;
}

std::optional<PackPosition> CArchiveIndex::PackEnd()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!db)
        return std::nullopt;
    IndexStatement query(db->Handle(), "SELECT pack, off FROM packend WHERE one = 1");
    if (query.Step() != SQLITE_ROW)
        return std::nullopt;
    return PackPosition{static_cast<uint32_t>(query.Number(0)), static_cast<uint64_t>(query.Number(1))};
}

int CArchiveIndex::Add(const std::vector<IndexedMessage>& batch, const std::vector<IndexedAttachmentFile>& files,
                       std::optional<PackPosition> packEnd, const std::function<bool()>& beforeCommit)
{
    std::lock_guard<std::mutex> guard(lock);
    int64_t newMessages = 0, newRecords = 0;
    if (batch.empty() && files.empty() && !packEnd)
        return kStoreOk;
    if (!db || !CSQLDatabase::Ran(db->ExecuteSQL("BEGIN IMMEDIATE")))
        return kStoreIOError;
    // The text rows go in beside the index's own, in the text database.
    const bool texts = !batch.empty();
    if (texts && text.Begin(batch) != kStoreOk) {
        db->ExecuteSQL("ROLLBACK");
        return kStoreIOError;
    }
    bool good = true;
    {
        std::vector<IndexStatement> statements;
        statements.reserve(kAddStatements);
        sqlite3_stmt* raw[kAddStatements];
        for (int i = 0; i < kAddStatements; ++i) {
            statements.emplace_back(db->Handle(), kAddSql[i]);
            raw[i] = statements.back().Handle();
            good = good && raw[i];
        }
        for (size_t i = 0; good && i < batch.size(); ++i) {
            int64_t id = 0;
            good = AddMessage(batch[i], raw, newMessages, id);
            if (good)
                text.Place(i, id);
        }
        for (size_t i = 0; good && i < files.size(); ++i)
            good = AddAttachmentFile(files[i], raw, newRecords);
        if (good && packEnd) {
            sqlite3_bind_int64(raw[kRecordPackEnd], 1, packEnd->pack);
            sqlite3_bind_int64(raw[kRecordPackEnd], 2, static_cast<int64_t>(packEnd->offset));
            good = sqlite3_step(raw[kRecordPackEnd]) == SQLITE_DONE;
        }
    }
    good = good && (!beforeCommit || beforeCommit());
    if (!good || !CSQLDatabase::Ran(db->ExecuteSQL("COMMIT"))) {
        db->ExecuteSQL("ROLLBACK");
        if (texts)
            text.Finish(false);
        return kStoreIOError;
    }
    messages += newMessages;
    records += newRecords;
    // The text rows commit after the index's, so that none is there
    // without its message; the index commits while they are still going
    // in. Rows that fail either way are left for Untexted.
    if (!texts)
        return kStoreOk;
    if (text.AwaitInserted() != kStoreOk) {
        text.Finish(false);
        return kStoreIOError;
    }
    return text.Finish(true);
}

std::vector<std::pair<int64_t, std::string>> CArchiveIndex::Untexted()
{
    std::lock_guard<std::mutex> guard(lock);
    std::lock_guard<std::mutex> reading(lookupLock);
    std::vector<std::pair<int64_t, std::string>> missing;
    if (!lookup)
        return missing;
    // Equal counts are the rule and cost two short scans; text rows exist
    // only for messages, so equal counts leave none out.
    IndexStatement counts(lookup->Handle(),
                          "SELECT (SELECT count(*) FROM main.msg) - (SELECT count(*) FROM text.eml_fts_docsize)");
    if (counts.Step() == SQLITE_ROW && counts.Number(0) == 0)
        return missing;
    IndexStatement query(lookup->Handle(),
                         "SELECT m.id, m.arrival FROM main.msg m WHERE NOT EXISTS "
                         "(SELECT 1 FROM text.eml_fts_docsize d WHERE d.id = m.id)");
    while (query.Step() == SQLITE_ROW)
        missing.emplace_back(query.Number(0), query.Blob(1));
    return missing;
}

int CArchiveIndex::AddTexts(const std::vector<IndexedMessage>& batch, const std::vector<int64_t>& ids)
{
    std::lock_guard<std::mutex> guard(lock);
    if (batch.empty())
        return kStoreOk;
    if (batch.size() != ids.size() || text.Begin(batch) != kStoreOk)
        return kStoreIOError;
    for (size_t i = 0; i < ids.size(); ++i)
        text.Place(i, ids[i]);
    if (text.AwaitInserted() != kStoreOk) {
        text.Finish(false);
        return kStoreIOError;
    }
    return text.Finish(true);
}

int CArchiveIndex::MergeSegments(int pages, bool& more)
{
    std::lock_guard<std::mutex> guard(lock);
    more = false;
    if (!db || text.MergeSegments(pages, more) != kStoreOk)
        return kStoreIOError;
    if (more)
        return kStoreOk;
    for (const char* table : kMergedTables) {
        // A merge that wrote a page changes rows; one with nothing left to
        // merge changes fewer than two.
        const int before = sqlite3_total_changes(db->Handle());
        const std::string merge =
            std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('merge', " + std::to_string(pages) + ")";
        if (!CSQLDatabase::Ran(db->ExecuteSQL(merge.c_str())))
            return kStoreIOError;
        if (sqlite3_total_changes(db->Handle()) - before >= 2) {
            more = true;
            return kStoreOk;
        }
    }
    return kStoreOk;
}

int64_t CArchiveIndex::CountRows(const char* table)
{
    IndexStatement query(db->Handle(), std::string("SELECT count(*) FROM ") + table);
    return query.Step() == SQLITE_ROW ? query.Number(0) : 0;
}
