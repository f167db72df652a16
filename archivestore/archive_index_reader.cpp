// Queries of the archive index on a read-only connection.
#include "archivestore/archive_index_reader.h"

#include "archivestore/index_statement.h"
#include "archivestore/query_totals.h"

#include <sqlite3.h>

#include <variant>

namespace {

constexpr int64_t kDefaultQueryDays = 7;
// Prepared statements a reader keeps; past this many it prepares afresh.
constexpr size_t kKeptStatements = 32;
constexpr const char kFindMessage[] = "SELECT rcpt, pack, off, sent, size, sndr, hfrom FROM msg WHERE ref = ?1";
// Trigram matches need this many characters; shorter values match whole
// addresses.
constexpr size_t kTrigramMinimum = 3;

// A WHERE clause of fixed fragments with the values bound to its markers
// in order, and the FTS5 expression of the text criteria.
struct CompiledFilter {
    std::vector<std::string> match;  // joined by AND
    std::string where;
    std::vector<std::variant<int64_t, std::string>> values;
    bool textOnly = true;  // every condition is on the text table's rows

    // A condition on the row table (msg or att) as well.
    void AndRow(const char* fragment)
    {
        textOnly = false;
        And(fragment);
    }

    void And(const char* fragment) { where += std::string(where.empty() ? " WHERE " : " AND ") + fragment; }
    void Value(int64_t value) { values.emplace_back(value); }
    void Value(std::string value) { values.emplace_back(std::move(value)); }
    // "fragment" with the two ends of range, when there is one.
    void Between(const char* fragment, const std::optional<std::pair<int64_t, int64_t>>& range)
    {
        if (!range)
            return;
        AndRow(fragment);
        Value(range->first);
        Value(range->second);
    }
    // "fragment" once per mark, with a LIKE pattern finding it as a substring.
    void Contains(const char* fragment, const std::vector<std::string>& marks);
    std::string Match() const
    {
        std::string out;
        for (const std::string& part : match)
            out += (out.empty() ? "" : " AND ") + part;
        return out;
    }
    // What tells a count of sql over these values from any other: the
    // statement and each value with its kind and length.
    std::string Key(const std::string& sql) const
    {
        std::string key = sql;
        for (const auto& value : values) {
            std::string text = std::holds_alternative<int64_t>(value) ? std::to_string(std::get<int64_t>(value))
                                                                       : std::get<std::string>(value);
            key += std::holds_alternative<int64_t>(value) ? '\1' : '\2';
            key += std::to_string(text.size()) + ':' + text;
        }
        return key;
    }
    // Binds the values from position 1; the next free position.
    int Bind(sqlite3_stmt* statement) const
    {
        int position = 1;
        for (const auto& value : values) {
            if (const int64_t* number = std::get_if<int64_t>(&value))
                sqlite3_bind_int64(statement, position++, *number);
            else
                BindStatementText(statement, position++, std::get<std::string>(value));
        }
        return position;
    }
};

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

void CompiledFilter::Contains(const char* fragment, const std::vector<std::string>& marks)
{
    for (const std::string& mark : marks) {
        AndRow(fragment);
        Value(ContainsPattern(mark));
    }
}

// Characters of UTF-8 text.
size_t CharacterCount(const std::string& text)
{
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text table's MATCH and rowid range go first, as FTS5 answers both.
void StartFilter(CompiledFilter& filter, const char* table, const char* rowTable,
                 const std::optional<std::pair<int64_t, int64_t>>& range)
{
    std::string match = filter.Match();
    if (!match.empty()) {
        filter.And((std::string(table) + " MATCH ?").c_str());
        filter.Value(match);
    }
    if (range) {
        filter.And((std::string(match.empty() ? rowTable : table) + ".rowid BETWEEN ? AND ?").c_str());
        filter.Value(range->first << 20);
        filter.Value((range->second << 20) | 0xFFFFF);
    }
}

// A substring of an address in trigram column of table, or (short) the
// fallback fragment with the value bound once per marker.
void AddressFilter(CompiledFilter& filter, const char* table, const char* column, const char* rowColumn,
                   const std::string& value, const char* fallback, int fallbackMarkers)
{
    if (CharacterCount(value) >= kTrigramMinimum) {
        filter.AndRow((std::string(rowColumn) + " IN (SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?)").c_str());
        filter.Value("{" + std::string(column) + "} : " + QuoteFts(value));
        return;
    }
    filter.AndRow(fallback);
    for (int i = 0; i < fallbackMarkers; ++i)
        filter.Value(value);
}

CompiledFilter CompileMessageQuery(const ArchiveQuery& query, int64_t now)
{
    CompiledFilter filter;
    bool criteria = false;
    // Words the tokenizer cannot see are looked for in the subject.
    SearchWords content = ReadSearchWords(query.content);
    if (!query.content.empty()) {
        std::string match = ColumnMatch("subject body attnames", content.phrases);
        if (!match.empty())
            filter.match.push_back(match);
        criteria = true;
    }
    SearchWords subject = ReadSearchWords(query.subject);
    subject.marks.insert(subject.marks.end(), content.marks.begin(), content.marks.end());
    if (!query.subject.empty()) {
        std::string match = ColumnMatch("subject", subject.phrases);
        if (!match.empty())
            filter.match.push_back(match);
        criteria = true;
    }
    if (!query.restrict.empty()) {
        filter.match.push_back(RestrictMatch(query.restrict));
        criteria = true;
    }
    std::optional<std::pair<int64_t, int64_t>> range = query.date;
    if (query.date)
        criteria = true;
    if (query.size || !query.sender.empty() || !query.recipient.empty())
        criteria = true;
    if (!criteria)
        range = std::make_pair(now - kDefaultQueryDays * 86400, int64_t{1} << 42);
    if (range)
        range->first = std::max<int64_t>(range->first, 0);
    StartFilter(filter, "eml_fts", "m", range);
    filter.Contains("m.subject LIKE ? ESCAPE '\\'", subject.marks);
    filter.Between("m.size BETWEEN ? AND ?", query.size);
    if (!query.sender.empty())
        AddressFilter(filter, "eml_afts", "sndr", "m.id", query.sender, "(m.sndr = ? OR lower(m.hfrom) = ?)", 2);
    if (!query.recipient.empty())
        AddressFilter(filter, "eml_afts", "rcpt", "m.id", query.recipient,
                      "instr(char(10) || m.rcpt || char(10), char(10) || ? || char(10)) > 0", 1);
    return filter;
}

// The ORDER BY of a sort key; the id (date order) breaks ties.
std::string MessageOrder(const std::string& sort, bool text)
{
    bool descending = !sort.empty() && sort[0] == '-';
    std::string key = descending ? sort.substr(1) : sort;
    const char* id = text ? "eml_fts.rowid" : "m.id";
    const char* column = key == "size"      ? "m.size"
                         : key == "subject" ? "m.subject COLLATE NOCASE"
                         : key == "from"    ? "m.hfrom COLLATE NOCASE"
                         : key == "to"      ? "m.hto COLLATE NOCASE"
                                            : nullptr;
    if (key != "date" && !column)
        descending = true;  // weight without text: newest first
    std::string direction = descending ? " DESC" : " ASC";
    if (!column)
        return std::string(" ORDER BY ") + id + direction;
    return std::string(" ORDER BY ") + column + direction + ", " + id + direction;
}

}  // namespace

bool IsAttachmentSort(const std::string& sort)
{
    static const char* const kKeys[] = {"date", "mod", "size", "name", "sbj", "subject", "ctype", "ext",
                                        "from", "sndr", "weight"};
    std::string key = !sort.empty() && sort[0] == '-' ? sort.substr(1) : sort;
    for (const char* known : kKeys)
        if (key == known)
            return true;
    return false;
}

CArchiveIndexReader::CArchiveIndexReader() = default;

CArchiveIndexReader::~CArchiveIndexReader()
{
    statements.clear();
    sqlite3_close_v2(db);
}

int CArchiveIndexReader::Open(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        db = nullptr;
        return kStoreIOError;
    }
    sqlite3_progress_handler(db, 1000, &CArchiveIndexReader::Progress, this);
    // Pages come from the file's mapping rather than each by a read, and
    // the doclists of common words stay in a larger cache.
    sqlite3_exec(db, "PRAGMA mmap_size = 2147418112; PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return kStoreOk;
}

int CArchiveIndexReader::Progress(void* reader)
{
    return std::chrono::steady_clock::now() > static_cast<CArchiveIndexReader*>(reader)->deadline ? 1 : 0;
}

int CArchiveIndexReader::Find(int64_t ref, FetchedMessage& message)
{
    if (!db)
        return kStoreIOError;
    deadline = std::chrono::steady_clock::now() + timeLimit;
    TrimStatements();
    int rc = FindPrepared(ref, message);
    if (IndexStatement* statement = Statement(kFindMessage))
        statement->Reset();
    return rc;
}

void CArchiveIndexReader::TrimStatements()
{
    if (statements.size() >= kKeptStatements)
        statements.clear();
}

IndexStatement* CArchiveIndexReader::Statement(const std::string& text)
{
    auto found = statements.find(text);
    if (found != statements.end())
        return found->second->get() ? found->second.get() : nullptr;
    auto statement = std::make_unique<IndexStatement>(db, text);
    IndexStatement* prepared = statement->get() ? statement.get() : nullptr;
    if (prepared)
        statements.emplace(text, std::move(statement));
    return prepared;
}

int CArchiveIndexReader::FindPrepared(int64_t ref, FetchedMessage& message)
{
    IndexStatement* found = Statement(kFindMessage);
    if (!found)
        return kStoreIOError;
    IndexStatement& query = *found;
    query.Bind(1, ref);
    int rc = query.Step();
    if (rc == SQLITE_DONE)
        return kStoreNotFound;
    if (rc != SQLITE_ROW)
        return kStoreIOError;
    message.pack = static_cast<uint32_t>(query.Number(1));
    message.offset = static_cast<uint64_t>(query.Number(2));
    message.sent = query.Number(3);
    message.size = query.Number(4);
    message.from = query.Text(5);
    if (message.from.empty())
        message.from = query.Text(6);
    message.recipients.clear();
    const std::string lines = query.Text(0);
    for (size_t at = 0; at < lines.size();) {
        size_t end = std::min(lines.find('\n', at), lines.size());
        message.recipients.push_back(lines.substr(at, end - at));
        at = end + 1;
    }
    return kStoreOk;
}

namespace {

// Runs the page and the count of one query in one read transaction, on
// statements that prepare(text) gives; the count is taken from totals (may
// be null) when it holds it for the state the transaction reads, and kept
// there otherwise. readRow takes a page row. kStoreOk, kStoreTimedOut or
// kStoreIOError.
template <class Prepare, class ReadRow>
int RunCountAndPage(sqlite3* db, Prepare&& prepare, CQueryTotals* totals, const CompiledFilter& filter,
                    const std::string& count, const std::string& page, int64_t length, int64_t start, int64_t& total,
                    ReadRow&& readRow)
{
    total = 0;
    int64_t before = totals ? totals->Generation() : -1;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return kStoreIOError;
    IndexStatement* paging = prepare(page);
    IndexStatement* counting = nullptr;
    int rc = paging ? SQLITE_OK : SQLITE_ERROR;
    if (rc == SQLITE_OK) {
        // The first step begins the read transaction.
        int next = filter.Bind(paging->get());
        paging->Bind(next, length);
        paging->Bind(next + 1, start);
        while ((rc = paging->Step()) == SQLITE_ROW)
            readRow(*paging);
        paging->Reset();
    }
    int64_t after = totals && rc == SQLITE_DONE ? totals->Generation() : -1;
    std::string key = after >= 0 && after == before ? filter.Key(count) : std::string();
    if (rc == SQLITE_DONE && (key.empty() || !totals->Find(key, after, total))) {
        counting = prepare(count);
        rc = counting ? SQLITE_OK : SQLITE_ERROR;
        if (rc == SQLITE_OK) {
            filter.Bind(counting->get());
            rc = counting->Step();
            total = rc == SQLITE_ROW ? counting->Number(0) : 0;
            counting->Reset();
        }
        if (rc == SQLITE_ROW) {
            rc = SQLITE_DONE;
            if (!key.empty())
                totals->Keep(key, after, total);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_DONE)
        return kStoreOk;
    return rc == SQLITE_INTERRUPT ? kStoreTimedOut : kStoreIOError;
}

}  // namespace

int CArchiveIndexReader::Query(const ArchiveQuery& query, int64_t now, int64_t& total,
                               std::vector<ArchiveQueryRow>& rows)
{
    rows.clear();
    if (!db)
        return kStoreIOError;
    deadline = std::chrono::steady_clock::now() + timeLimit;
    TrimStatements();
    CompiledFilter filter = CompileMessageQuery(query, now);
    bool text = !filter.Match().empty();
    const std::string from = text ? " FROM eml_fts JOIN msg m ON m.id = eml_fts.rowid" : " FROM msg m";
    const std::string columns = "SELECT m.ref, m.sent, m.size, m.hfrom, m.disp, m.hto, m.subject, m.attach";
    std::string key = !query.sort.empty() && query.sort[0] == '-' ? query.sort.substr(1) : query.sort;
    // With every condition on the text rows, the rows of the page (or the
    // ranking window) are picked there and only they are looked up in msg.
    const std::string textRows = filter.textOnly ? std::string(" FROM eml_fts") : from;
    std::string page;
    if (text && key == "weight") {
        // Ranked among the newest matches, best first ("-weight": worst).
        page = columns + " FROM (SELECT eml_fts.rowid AS rid, bm25(eml_fts, 3.0, 1.0, 2.0, 0.0) AS w" + textRows +
               filter.where + " ORDER BY eml_fts.rowid DESC LIMIT " + std::to_string(kWeightWindow) +
               ") r JOIN msg m ON m.id = r.rid ORDER BY r.w" + (query.sort[0] == '-' ? " DESC" : " ASC") +
               ", r.rid DESC LIMIT ? OFFSET ?";
    } else if (text && filter.textOnly && key == "date") {
        std::string direction = query.sort[0] == '-' ? " DESC" : " ASC";
        page = columns + " FROM (SELECT eml_fts.rowid AS rid" + textRows + filter.where + " ORDER BY eml_fts.rowid" +
               direction + " LIMIT ? OFFSET ?) r JOIN msg m ON m.id = r.rid ORDER BY r.rid" + direction;
    } else {
        page = columns + from + filter.where + MessageOrder(query.sort, text) + " LIMIT ? OFFSET ?";
    }
    // Without conditions on msg the count needs no join.
    std::string count = "SELECT count(*)" + (text ? textRows : from) + filter.where;
    return RunCountAndPage(db, [this](const std::string& text) { return Statement(text); }, totals, filter, count,
                           page, query.length, query.start,
                           total, [&](IndexStatement& s) {
                               ArchiveQueryRow row;
                               row.ref = s.Number(0);
                               row.date = s.Number(1);
                               row.size = s.Number(2);
                               row.from = s.Text(3);
                               row.display = s.Text(4);
                               row.to = s.Text(5);
                               row.subject = s.Text(6);
                               row.attach = static_cast<int32_t>(s.Number(7));
                               rows.push_back(std::move(row));
                           });
}

int CArchiveIndexReader::QueryAttachments(const AttachmentQuery& query, const AttachmentPage& paging,
                                          int64_t& total, std::vector<AttachmentRow>& rows)
{
    rows.clear();
    if (!db)
        return kStoreIOError;
    deadline = std::chrono::steady_clock::now() + timeLimit;
    TrimStatements();
    CompiledFilter filter;
    for (const auto& [column, words] : {std::make_pair("sbj", &query.subject), std::make_pair("name", &query.name)}) {
        std::string match = ColumnMatch(column, words->phrases);
        if (!match.empty())
            filter.match.push_back(match);
    }
    StartFilter(filter, "att_fts", "a", query.mod);
    filter.Contains("a.sbj LIKE ? ESCAPE '\\'", query.subject.marks);
    filter.Contains("a.name LIKE ? ESCAPE '\\'", query.name.marks);
    if (!query.ctype.empty()) {
        filter.AndRow("a.ctype = ? COLLATE NOCASE");
        filter.Value(query.ctype);
    }
    if (!query.ext.empty()) {
        filter.AndRow("a.ext = ? COLLATE NOCASE");
        filter.Value(query.ext);
    }
    filter.Between("a.size BETWEEN ? AND ?", query.size);
    if (!query.sndr.empty())
        AddressFilter(filter, "att_afts", "sndr", "a.id", query.sndr, "(lower(a.sndr) = ? OR lower(a.hfrom) = ?)", 2);
    if (!query.rcpt.empty())
        AddressFilter(filter, "att_afts", "rcpt", "a.id", query.rcpt,
                      "instr(',' || lower(a.rcpt) || ',', ',' || ? || ',') > 0", 1);
    bool text = !filter.Match().empty();
    const std::string from = text ? " FROM att_fts JOIN att a ON a.id = att_fts.rowid" : " FROM att a";
    const char* id = text ? "att_fts.rowid" : "a.id";
    bool descending = !paging.sort.empty() && paging.sort[0] == '-';
    std::string key = descending ? paging.sort.substr(1) : paging.sort;
    std::string direction = descending ? " DESC" : " ASC";
    const char* column = key == "size"                     ? "a.size"
                         : key == "name"                   ? "a.name COLLATE NOCASE"
                         : key == "sbj" || key == "subject" ? "a.sbj COLLATE NOCASE"
                         : key == "ctype"                  ? "a.ctype COLLATE NOCASE"
                         : key == "ext"                    ? "a.ext COLLATE NOCASE"
                         : key == "from" || key == "sndr"  ? "a.sndr COLLATE NOCASE"
                                                           : nullptr;
    std::string page;
    if (text && key == "weight") {
        page = "SELECT a.ref, a.attrs FROM (SELECT att_fts.rowid AS rid, bm25(att_fts, 3.0, 1.0) AS w" +
               (filter.textOnly ? std::string(" FROM att_fts") : from) + filter.where + " ORDER BY att_fts.rowid DESC LIMIT " + std::to_string(kWeightWindow) +
               ") r JOIN att a ON a.id = r.rid ORDER BY r.w" + direction + ", r.rid DESC LIMIT ? OFFSET ?";
    } else {
        if (!column && key != "date" && key != "mod")
            direction = " DESC";  // weight without words: newest first
        page = "SELECT a.ref, a.attrs" + from + filter.where + " ORDER BY " +
               (column ? std::string(column) + direction + ", " : std::string()) + id + direction + " LIMIT ? OFFSET ?";
    }
    std::string count = "SELECT count(*)" + (text && filter.textOnly ? std::string(" FROM att_fts") : from) + filter.where;
    return RunCountAndPage(db, [this](const std::string& text) { return Statement(text); }, totals, filter, count,
                           page, paging.length, paging.start,
                           total, [&](IndexStatement& s) {
                               AttachmentRow row;
                               row.ref = s.Number(0);
                               std::string attrs = s.Text(1);
                               for (size_t at = 0; at < attrs.size();) {
                                   size_t nameEnd = attrs.find('\0', at);
                                   size_t valueEnd = attrs.find('\0', nameEnd + 1);
                                   if (nameEnd == std::string::npos || valueEnd == std::string::npos)
                                       break;
                                   row.attributes.emplace_back(attrs.substr(at, nameEnd - at),
                                                               attrs.substr(nameEnd + 1, valueEnd - nameEnd - 1));
                                   at = valueEnd + 1;
                               }
                               rows.push_back(std::move(row));
                           });
}
