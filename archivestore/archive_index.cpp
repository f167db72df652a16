// The SQLite index of archived messages.
#include "archivestore/archive_index.h"

#include "storage/sql_database.h"

#include <openssl/rand.h>
#include <sqlite3.h>

namespace {

constexpr const char* kIndexSchema[] = {
    "CREATE TABLE IF NOT EXISTS msg(id INTEGER PRIMARY KEY, ref INTEGER NOT NULL UNIQUE, blob TEXT NOT NULL, "
    "arrival TEXT NOT NULL UNIQUE, pack INT, off INT, sent INT, archived INT, size INT, hfrom TEXT, disp TEXT, "
    "sndr TEXT, hto TEXT, subject TEXT)",
    "CREATE TABLE IF NOT EXISTS addr(addr TEXT, msg INT, role INT, PRIMARY KEY(addr, msg, role)) WITHOUT ROWID",
};

// Roles of an address row.
enum : int {
    kRoleRecipient = 1,
};

// What ExecuteSQL answers for a statement that ran: done, or a row.
bool Ran(int code)
{
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
}

struct StatementGuard {
    sqlite3_stmt* statement;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

void BindIndexText(sqlite3_stmt* statement, int position, const std::string& text)
{
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

}  // namespace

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

int CArchiveIndex::Open(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    db = std::make_unique<CSQLDatabase>();
    db->SetOpenFlags(kSqlOpenCreate);
    db->SetJournalMode("WAL");
    if (db->Open(path.c_str()) != 0) {
        db.reset();
        return kStoreIOError;
    }
    db->Pragma("synchronous", "FULL");
    for (const char* text : kIndexSchema)
        if (!Ran(db->ExecuteSQL(text))) {
            db.reset();
            return kStoreIOError;
        }
    return kStoreOk;
}

void CArchiveIndex::Close()
{
    std::lock_guard<std::mutex> guard(lock);
    db.reset();
}

sqlite3_stmt* CArchiveIndex::Prepare(const char* text)
{
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v2(db->Handle(), text, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return statement;
}

bool CArchiveIndex::HasArrival(const std::string& arrival)
{
    std::lock_guard<std::mutex> guard(lock);
    StatementGuard query{Prepare("SELECT 1 FROM msg WHERE arrival = ?1")};
    if (!query.statement)
        return false;
    BindIndexText(query.statement, 1, arrival);
    return sqlite3_step(query.statement) == SQLITE_ROW;
}

std::unordered_set<std::string> CArchiveIndex::Arrivals()
{
    std::lock_guard<std::mutex> guard(lock);
    std::unordered_set<std::string> arrivals;
    StatementGuard query{Prepare("SELECT arrival FROM msg")};
    while (query.statement && sqlite3_step(query.statement) == SQLITE_ROW)
        arrivals.insert(ColumnText(query.statement, 0));
    return arrivals;
}

bool CArchiveIndex::HasRef(int64_t ref)
{
    std::lock_guard<std::mutex> guard(lock);
    StatementGuard query{Prepare("SELECT 1 FROM msg WHERE ref = ?1")};
    if (!query.statement)
        return false;
    sqlite3_bind_int64(query.statement, 1, ref);
    return sqlite3_step(query.statement) == SQLITE_ROW;
}

int CArchiveIndex::Add(const std::vector<IndexedMessage>& messages)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!db || !Ran(db->ExecuteSQL("BEGIN IMMEDIATE")))
        return kStoreIOError;
    StatementGuard known{Prepare("SELECT 1 FROM msg WHERE arrival = ?1")};
    StatementGuard insert{Prepare(
        "INSERT INTO msg(id, ref, blob, arrival, pack, off, sent, archived, size, hfrom, disp, sndr, hto, "
        "subject) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)")};
    StatementGuard address{Prepare("INSERT OR IGNORE INTO addr(addr, msg, role) VALUES(?1, ?2, ?3)")};
    bool good = known.statement && insert.statement && address.statement;
    for (const IndexedMessage& m : messages) {
        if (!good)
            break;
        sqlite3_reset(known.statement);
        BindIndexText(known.statement, 1, m.arrival);
        if (sqlite3_step(known.statement) == SQLITE_ROW)
            continue;
        int64_t id = (std::max<int64_t>(m.sent, 0) << 20) | (seq++ & 0xFFFFF);
        sqlite3_reset(insert.statement);
        sqlite3_bind_int64(insert.statement, 1, id);
        sqlite3_bind_int64(insert.statement, 2, m.ref);
        BindIndexText(insert.statement, 3, m.blob);
        BindIndexText(insert.statement, 4, m.arrival);
        sqlite3_bind_int64(insert.statement, 5, m.pack);
        sqlite3_bind_int64(insert.statement, 6, static_cast<int64_t>(m.offset));
        sqlite3_bind_int64(insert.statement, 7, m.sent);
        sqlite3_bind_int64(insert.statement, 8, m.archived);
        sqlite3_bind_int64(insert.statement, 9, m.size);
        BindIndexText(insert.statement, 10, m.from);
        BindIndexText(insert.statement, 11, m.display);
        BindIndexText(insert.statement, 12, m.sender);
        BindIndexText(insert.statement, 13, m.to);
        BindIndexText(insert.statement, 14, m.subject);
        // An id taken by another message of the same second moves on.
        int rc;
        while ((rc = sqlite3_step(insert.statement)) == SQLITE_CONSTRAINT &&
               sqlite3_extended_errcode(db->Handle()) == SQLITE_CONSTRAINT_PRIMARYKEY) {
            sqlite3_reset(insert.statement);
            sqlite3_bind_int64(insert.statement, 1, ++id);
        }
        good = rc == SQLITE_DONE;
        if (!good)
            continue;
        for (const std::string& recipient : m.recipients) {
            sqlite3_reset(address.statement);
            BindIndexText(address.statement, 1, recipient);
            sqlite3_bind_int64(address.statement, 2, id);
            sqlite3_bind_int(address.statement, 3, kRoleRecipient);
            good = good && sqlite3_step(address.statement) == SQLITE_DONE;
        }
    }
    if (!good) {
        db->ExecuteSQL("ROLLBACK");
        return kStoreIOError;
    }
    return Ran(db->ExecuteSQL("COMMIT")) ? kStoreOk : kStoreIOError;
}

int CArchiveIndex::Find(int64_t ref, FetchedMessage& message)
{
    std::lock_guard<std::mutex> guard(lock);
    StatementGuard query{Prepare("SELECT id, pack, off, sent, size, sndr, hfrom FROM msg WHERE ref = ?1")};
    if (!query.statement)
        return kStoreIOError;
    sqlite3_bind_int64(query.statement, 1, ref);
    if (sqlite3_step(query.statement) != SQLITE_ROW)
        return kStoreNotFound;
    int64_t id = sqlite3_column_int64(query.statement, 0);
    message.pack = static_cast<uint32_t>(sqlite3_column_int64(query.statement, 1));
    message.offset = static_cast<uint64_t>(sqlite3_column_int64(query.statement, 2));
    message.sent = sqlite3_column_int64(query.statement, 3);
    message.size = sqlite3_column_int64(query.statement, 4);
    message.from = ColumnText(query.statement, 5);
    if (message.from.empty())
        message.from = ColumnText(query.statement, 6);
    message.recipients.clear();
    StatementGuard recipients{Prepare("SELECT addr FROM addr WHERE msg = ?1 AND role = ?2 ORDER BY addr")};
    if (!recipients.statement)
        return kStoreIOError;
    sqlite3_bind_int64(recipients.statement, 1, id);
    sqlite3_bind_int(recipients.statement, 2, kRoleRecipient);
    while (sqlite3_step(recipients.statement) == SQLITE_ROW)
        message.recipients.push_back(ColumnText(recipients.statement, 0));
    return kStoreOk;
}

int64_t CArchiveIndex::Count()
{
    std::lock_guard<std::mutex> guard(lock);
    StatementGuard query{Prepare("SELECT count(*) FROM msg")};
    if (!query.statement || sqlite3_step(query.statement) != SQLITE_ROW)
        return 0;
    return sqlite3_column_int64(query.statement, 0);
}

namespace {

// A LIKE pattern that finds text as a substring: '\', '%' and '_' escaped.
std::string ContainsPattern(const std::string& text)
{
    std::string pattern = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

// A WHERE clause of fixed fragments and the values bound to its markers.
struct QueryFilter {
    std::string where;
    std::vector<std::string> texts;  // bound in order, after the numbers
    std::vector<int64_t> numbers;
    std::vector<bool> isText;        // for each marker, in order

    void And(const std::string& fragment)
    {
        where += where.empty() ? " WHERE " : " AND ";
        where += fragment;
    }
    void Number(int64_t value)
    {
        numbers.push_back(value);
        isText.push_back(false);
    }
    void Text(const std::string& value)
    {
        texts.push_back(value);
        isText.push_back(true);
    }
    void Bind(sqlite3_stmt* statement) const
    {
        size_t t = 0, n = 0;
        for (size_t i = 0; i < isText.size(); ++i) {
            if (isText[i])
                BindIndexText(statement, static_cast<int>(i + 1), texts[t++]);
            else
                sqlite3_bind_int64(statement, static_cast<int>(i + 1), numbers[n++]);
        }
    }
};

constexpr int64_t kDefaultQueryDays = 7;

QueryFilter BuildQueryFilter(const ArchiveQuery& query, int64_t now)
{
    QueryFilter filter;
    bool criteria = false;
    if (query.date) {
        filter.And("m.sent BETWEEN ? AND ?");
        filter.Number(query.date->first);
        filter.Number(query.date->second);
        criteria = true;
    }
    if (query.size) {
        filter.And("m.size BETWEEN ? AND ?");
        filter.Number(query.size->first);
        filter.Number(query.size->second);
        criteria = true;
    }
    if (!query.subject.empty()) {
        filter.And("m.subject LIKE ? ESCAPE '\\'");
        filter.Text(ContainsPattern(query.subject));
        criteria = true;
    }
    if (!query.sender.empty()) {
        filter.And("(m.sndr LIKE ? ESCAPE '\\' OR m.hfrom LIKE ? ESCAPE '\\')");
        filter.Text(ContainsPattern(query.sender));
        filter.Text(ContainsPattern(query.sender));
        criteria = true;
    }
    if (!query.recipient.empty()) {
        filter.And("m.id IN (SELECT msg FROM addr WHERE addr LIKE ? ESCAPE '\\')");
        filter.Text(ContainsPattern(query.recipient));
        criteria = true;
    }
    if (!query.restrict.empty()) {
        std::string any;
        for (const std::string& item : query.restrict) {
            any += any.empty() ? "(" : " OR ";
            if (item[0] == '@') {
                any += "m.sndr LIKE ? ESCAPE '\\' OR m.hfrom LIKE ? ESCAPE '\\' OR "
                       "m.id IN (SELECT msg FROM addr WHERE addr LIKE ? ESCAPE '\\')";
                std::string pattern = ContainsPattern(item);
                pattern.pop_back();  // the domain ends the address
                for (int i = 0; i < 3; ++i)
                    filter.Text(pattern);
            } else {
                any += "m.sndr = ? OR lower(m.hfrom) = ? OR m.id IN (SELECT msg FROM addr WHERE addr = ?)";
                for (int i = 0; i < 3; ++i)
                    filter.Text(item);
            }
        }
        filter.And(any + ")");
        criteria = true;
    }
    if (!criteria) {
        filter.And("m.sent >= ?");
        filter.Number(now - kDefaultQueryDays * 86400);
    }
    return filter;
}

// The ORDER BY of a sort key; the id breaks ties.
std::string QueryOrder(const std::string& sort)
{
    bool descending = !sort.empty() && sort[0] == '-';
    std::string key = descending ? sort.substr(1) : sort;
    const char* column = "m.id";
    if (key == "size")
        column = "m.size";
    else if (key == "subject")
        column = "m.subject COLLATE NOCASE";
    else if (key == "from")
        column = "m.hfrom COLLATE NOCASE";
    else if (key == "to")
        column = "m.hto COLLATE NOCASE";
    else if (key != "date")
        descending = true;  // weight has no text to rank here: newest first
    std::string order = std::string(" ORDER BY ") + column + (descending ? " DESC" : " ASC");
    if (std::string(column) != "m.id")
        order += descending ? ", m.id DESC" : ", m.id ASC";
    return order;
}

}  // namespace

int CArchiveIndex::Query(const ArchiveQuery& query, int64_t now, int64_t& total, std::vector<ArchiveQueryRow>& rows)
{
    std::lock_guard<std::mutex> guard(lock);
    total = 0;
    rows.clear();
    if (!db || !Ran(db->ExecuteSQL("BEGIN")))
        return kStoreIOError;
    QueryFilter filter = BuildQueryFilter(query, now);
    std::string count = "SELECT count(*) FROM msg m" + filter.where;
    std::string page = "SELECT m.ref, m.sent, m.size, m.hfrom, m.disp, m.hto, m.subject FROM msg m" + filter.where +
                       QueryOrder(query.sort) + " LIMIT ? OFFSET ?";
    StatementGuard counting{Prepare(count.c_str())};
    StatementGuard paging{Prepare(page.c_str())};
    bool good = counting.statement && paging.statement;
    if (good) {
        filter.Bind(counting.statement);
        good = sqlite3_step(counting.statement) == SQLITE_ROW;
        total = good ? sqlite3_column_int64(counting.statement, 0) : 0;
    }
    if (good) {
        filter.Bind(paging.statement);
        int markers = static_cast<int>(filter.isText.size());
        sqlite3_bind_int64(paging.statement, markers + 1, query.length);
        sqlite3_bind_int64(paging.statement, markers + 2, query.start);
        int rc;
        while ((rc = sqlite3_step(paging.statement)) == SQLITE_ROW) {
            ArchiveQueryRow row;
            row.ref = sqlite3_column_int64(paging.statement, 0);
            row.date = sqlite3_column_int64(paging.statement, 1);
            row.size = sqlite3_column_int64(paging.statement, 2);
            row.from = ColumnText(paging.statement, 3);
            row.display = ColumnText(paging.statement, 4);
            row.to = ColumnText(paging.statement, 5);
            row.subject = ColumnText(paging.statement, 6);
            rows.push_back(std::move(row));
        }
        good = rc == SQLITE_DONE;
    }
    db->ExecuteSQL("COMMIT");
    return good ? kStoreOk : kStoreIOError;
}
