// Queries of the archive index on a read-only connection.
#include "archivestore/archive_index_reader.h"

#include "archivestore/query_slices.h"
#include "archivestore/index_statement.h"
#include "archivestore/index_text_database.h"
#include "archivestore/query_totals.h"
#include "archivestore/ranking_function.h"
#include "foundation/system/system_services.h"
#include "archivestore/store_result.h"

#include <sqlite3.h>

#include <algorithm>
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
    // Each phrase of the text expression alone, in its order; empty for a
    // phrase of a column the ranking weighs 0 (the party tokens).
    std::vector<std::string> phrases;

    // The match of columns for phrases, which it adds to phrases.
    void MatchColumns(const char* columns, const std::vector<std::string>& words)
    {
        std::string joined = ColumnMatch(columns, words);
        if (joined.empty())
            return;
        match.push_back(joined);
        for (const std::string& word : words)
            phrases.push_back(ColumnMatch(columns, {word}));
    }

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
        filter.MatchColumns("subject body attnames", content.phrases);
        criteria = true;
    }
    SearchWords subject = ReadSearchWords(query.subject);
    subject.marks.insert(subject.marks.end(), content.marks.begin(), content.marks.end());
    if (!query.subject.empty()) {
        filter.MatchColumns("subject", subject.phrases);
        criteria = true;
    }
    if (!query.restrict.empty()) {
        filter.match.push_back(RestrictMatch(query.restrict));
        filter.phrases.resize(filter.phrases.size() + query.restrict.size());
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
    slices.reset();
    statements.clear();
    sqlite3_close_v2(db);
}

int CArchiveIndexReader::Open(const std::string& path, int countSlices)
{
    splitFloor = countSlices <= 0 ? kSplitFloorPages : 0;
    if (countSlices <= 0)
        countSlices = std::clamp(AllowedProcessorCount(), 2, 8);
    if (countSlices > 1) {
        slices = std::make_unique<CQuerySlices>(countSlices);
        if (!slices->Open(path)) {
            slices.reset();
            return kStoreIOError;
        }
    }
    if (OpenIndexReading(path, &db) != kStoreOk)
        return kStoreIOError;
    sqlite3_progress_handler(db, 1000, &CArchiveIndexReader::Progress, this);
    ranking = RegisterRankingFunction(db);
    // Pages come from the file's mapping rather than each by a read, and
    // the doclists of common words stay in a larger cache.
    sqlite3_exec(db, "PRAGMA mmap_size = 2147418112; PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return kStoreOk;
}

CQuerySlices* CArchiveIndexReader::Splitting()
{
    if (!slices || splitFloor == 0)
        return slices.get();
    // The text database's pages are asked by its schema's name: a
    // pragma function qualified by it reads the main database.
    IndexStatement pages(db, "SELECT (SELECT page_count FROM pragma_page_count) + "
                             "(SELECT page_count FROM pragma_page_count('text'))");
    return pages.Step() == SQLITE_ROW && pages.Number(0) >= splitFloor ? slices.get() : nullptr;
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
        return found->second->Handle() ? found->second.get() : nullptr;
    auto statement = std::make_unique<IndexStatement>(db, text);
    IndexStatement* prepared = statement->Handle() ? statement.get() : nullptr;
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

// How a count may be split: by the rowid column of the text table, on
// slices (null: not split).
struct CountSplit {
    CQuerySlices* slices = nullptr;
    const char* rowColumn = nullptr;
    std::chrono::steady_clock::time_point deadline;
};

// The first and last rowid of rows (FROM … WHERE …) by column, on
// statements prepare gives: SQLITE_ROW with them, SQLITE_DONE when there
// is none, or the failing code.
template <class Prepare>
int RowidBounds(Prepare&& prepare, const CompiledFilter& filter, const std::string& rows, const char* column,
                int64_t& first, int64_t& last)
{
    for (const char* direction : {" ASC", " DESC"}) {
        IndexStatement* bound = prepare(std::string("SELECT ") + column + rows + " ORDER BY " + column + direction +
                                        " LIMIT 1");
        if (!bound)
            return SQLITE_ERROR;
        filter.Bind(bound->Handle());
        int rc = bound->Step();
        (direction[1] == 'A' ? first : last) = rc == SQLITE_ROW ? bound->Number(0) : 0;
        bound->Reset();
        if (rc != SQLITE_ROW)
            return rc;
    }
    return SQLITE_ROW;
}

// The count(*) of rows (FROM … WHERE …) in one statement: SQLITE_ROW
// with total, or the failing code.
template <class Prepare>
int CountWhole(Prepare&& prepare, const CompiledFilter& filter, const std::string& rows, int64_t& total)
{
    IndexStatement* counting = prepare("SELECT count(*)" + rows);
    if (!counting)
        return SQLITE_ERROR;
    filter.Bind(counting->Handle());
    int rc = counting->Step();
    total = rc == SQLITE_ROW ? counting->Number(0) : 0;
    counting->Reset();
    return rc;
}

// The same count in slices of rowColumn between the first and the last
// row, the first slice on db: SQLITE_ROW with total, or the failing code.
template <class Prepare>
int CountInSlices(Prepare&& prepare, sqlite3* db, CQuerySlices& slices, const CompiledFilter& filter,
                  const std::string& rows, const char* rowColumn, std::chrono::steady_clock::time_point deadline,
                  int64_t& total)
{
    int64_t first = 0, last = 0;
    total = 0;
    int rc = RowidBounds(prepare, filter, rows, rowColumn, first, last);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? SQLITE_ROW : rc;
    rc = slices.Count(db, "SELECT count(*)" + rows + " AND " + rowColumn + " BETWEEN ? AND ?",
                      [&filter](sqlite3_stmt* s) { return filter.Bind(s); }, first, last, deadline, total);
    return rc == SQLITE_DONE ? SQLITE_ROW : rc;
}

// The page of a message query ranked by rank among its newest matches,
// read in slices: each slice ranks its share of the window, and the best
// (worstFirst: the worst) of all are looked up in msg by the statement
// lookup (one marker, the id), each row to readRow. SQLite's code,
// SQLITE_DONE when read.
template <class Prepare, class ReadRow>
int RankedPageInSlices(sqlite3* db, Prepare&& prepare, CQuerySlices& slices,
                       std::chrono::steady_clock::time_point deadline, const CompiledFilter& filter,
                       const std::string& rows, const std::string& rank, bool worstFirst, int64_t start,
                       int64_t length, const std::string& lookup, ReadRow&& readRow)
{
    int64_t first = 0, last = 0;
    int rc = RowidBounds(prepare, filter, rows, "eml_fts.rowid", first, last);
    if (rc != SQLITE_ROW)
        return rc;
    // The window begins at the oldest of the newest matches.
    IndexStatement* edge = prepare("SELECT eml_fts.rowid" + rows + " ORDER BY eml_fts.rowid DESC LIMIT 1 OFFSET " +
                                   std::to_string(kWeightWindow - 1));
    if (!edge)
        return SQLITE_ERROR;
    filter.Bind(edge->Handle());
    rc = edge->Step();
    if (rc == SQLITE_ROW)
        first = edge->Number(0);
    edge->Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return rc;
    const std::string direction = worstFirst ? " DESC" : " ASC";
    const std::string sql = "SELECT rid, w FROM (SELECT eml_fts.rowid AS rid, " + rank + " AS w" + rows +
                            " AND eml_fts.rowid BETWEEN ? AND ?) ORDER BY w" + direction + ", rid DESC LIMIT " +
                            std::to_string(start + length);
    std::vector<std::vector<std::pair<int64_t, double>>> parts(static_cast<size_t>(slices.Slices()));
    rc = slices.Run(db, sql, [&filter](sqlite3_stmt* s) { return filter.Bind(s); }, first, last, deadline,
                    [&parts](int part, sqlite3_stmt* row) {
                        parts[static_cast<size_t>(part)].emplace_back(sqlite3_column_int64(row, 0),
                                                                      sqlite3_column_double(row, 1));
                    });
    if (rc != SQLITE_DONE)
        return rc;
    std::vector<std::pair<int64_t, double>> ranked;
    for (const auto& part : parts)
        ranked.insert(ranked.end(), part.begin(), part.end());
    std::sort(ranked.begin(), ranked.end(), [worstFirst](const auto& a, const auto& b) {
        if (a.second != b.second)
            return worstFirst ? a.second > b.second : a.second < b.second;
        return a.first > b.first;
    });
    IndexStatement* row = prepare(lookup);
    if (!row)
        return SQLITE_ERROR;
    for (size_t i = static_cast<size_t>(start); i < ranked.size() && i < static_cast<size_t>(start + length); ++i) {
        row->Bind(1, ranked[i].first);
        rc = row->Step();
        if (rc == SQLITE_ROW)
            readRow(*row);
        row->Reset();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_DONE;
}

// What RunCountAndPage answers when the page was read in slices and a
// commit came in the meantime: the query is to be run again whole.
constexpr int kRunAgainWhole = -1;

// Runs the page and the count of rows (FROM … WHERE …) of one query in one
// read transaction, on statements that prepare(text) gives; the count is
// taken from totals (may be null) when it holds it for the state the
// transaction reads, and kept there otherwise, or from known (may be
// null), counts made by the page in the same transaction; split counts
// only when no commit came between their probes, else counted whole.
// page(splittable, split) reads the page in the transaction (in slices
// only when splittable, then saying so in split): SQLite's code,
// SQLITE_DONE when read. kStoreOk, kStoreTimedOut, kStoreIOError or
// kRunAgainWhole.
template <class Prepare, class Page>
int RunCountAndPage(sqlite3* db, Prepare&& prepare, CQueryTotals* totals, const CompiledFilter& filter,
                    const std::string& rows, const CountSplit& split, int64_t& total, Page&& page,
                    const std::unordered_map<std::string, int64_t>* known = nullptr)
{
    total = 0;
    const std::string count = "SELECT count(*)" + rows;
    int64_t before = totals ? totals->Generation() : -1;
    int64_t sliced = split.slices && split.rowColumn ? split.slices->Version() : -1;
    if (BeginIndexRead(db) != kStoreOk)
        return kStoreIOError;
    bool pageSliced = false;
    int rc = page(sliced >= 0, pageSliced);
    int64_t after = totals && rc == SQLITE_DONE ? totals->Generation() : -1;
    const std::string countKey = filter.Key(count);
    std::string key = after >= 0 && after == before ? countKey : std::string();
    // A count the page made in this transaction (a ranking's phrase) is not made again.
    auto made = known ? known->find(countKey) : std::unordered_map<std::string, int64_t>::const_iterator{};
    if (known && made != known->end())
        total = made->second;
    else if (rc == SQLITE_DONE && (key.empty() || !totals->Find(key, after, total))) {
        bool counted = false;
        if (sliced >= 0) {
            int code = CountInSlices(prepare, db, *split.slices, filter, rows, split.rowColumn, split.deadline, total);
            counted = code == SQLITE_ROW && split.slices->Version() == sliced;
            if (code == SQLITE_INTERRUPT)
                rc = code;
        }
        if (!counted && rc == SQLITE_DONE) {
            rc = CountWhole(prepare, filter, rows, total);
            counted = rc == SQLITE_ROW;
        }
        if (counted) {
            rc = SQLITE_DONE;
            if (!key.empty())
                totals->Keep(key, after, total);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_DONE && pageSliced && split.slices->Version() != sliced)
        return kRunAgainWhole;
    if (rc == SQLITE_DONE)
        return kStoreOk;
    return rc == SQLITE_INTERRUPT ? kStoreTimedOut : kStoreIOError;
}

// A page read by one statement of filter's values and then length and
// start, each row to readRow.
template <class Prepare, class ReadRow>
int PageByStatement(Prepare&& prepare, const CompiledFilter& filter, const std::string& page, int64_t length,
                    int64_t start, ReadRow&& readRow)
{
    IndexStatement* paging = prepare(page);
    if (!paging)
        return SQLITE_ERROR;
    // The first step begins the read transaction.
    int next = filter.Bind(paging->Handle());
    paging->Bind(next, length);
    paging->Bind(next + 1, start);
    int rc;
    while ((rc = paging->Step()) == SQLITE_ROW)
        readRow(*paging);
    paging->Reset();
    return rc;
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
    const bool ranked = text && key == "weight";
    // Ranked among the newest matches, best first ("-weight": worst); the
    // ranking is made inside the read transaction, with its phrases' counts.
    // The page is picked from the ranked window before msg is read, so
    // that only its rows are looked up there, as the slices do.
    auto rankedPage = [&](const std::string& rank) {
        const std::string order = std::string(query.sort[0] == '-' ? " DESC" : " ASC") + ", rid DESC";
        return columns + " FROM (SELECT rid, w FROM (SELECT eml_fts.rowid AS rid, " + rank + " AS w" + textRows +
               filter.where + " ORDER BY eml_fts.rowid DESC LIMIT " + std::to_string(kWeightWindow) +
               ") ORDER BY w" + order + " LIMIT ? OFFSET ?) r JOIN msg m ON m.id = r.rid ORDER BY r.w" + order;
    };
    std::string page;
    if (!ranked && text && filter.textOnly && key == "date") {
        std::string direction = query.sort[0] == '-' ? " DESC" : " ASC";
        page = columns + " FROM (SELECT eml_fts.rowid AS rid" + textRows + filter.where + " ORDER BY eml_fts.rowid" +
               direction + " LIMIT ? OFFSET ?) r JOIN msg m ON m.id = r.rid ORDER BY r.rid" + direction;
    } else if (!ranked) {
        page = columns + from + filter.where + MessageOrder(query.sort, text) + " LIMIT ? OFFSET ?";
    }
    // Without conditions on msg the count needs no join.
    const std::string counted = (text ? textRows : from) + filter.where;
    auto prepare = [this](const std::string& text) { return Statement(text); };
    auto readRow = [&rows](IndexStatement& s) {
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
    };
    std::unordered_map<std::string, int64_t> phraseCounts;
    auto readPage = [&](bool splittable, bool& split) {
        split = splittable && ranked;
        if (ranked) {
            phraseCounts.clear();
            const std::string rank = Ranking(filter.phrases, split ? slices.get() : nullptr, phraseCounts);
            if (split)
                return RankedPageInSlices(db, prepare, *slices, deadline, filter, counted, rank, query.sort[0] == '-',
                                          query.start, query.length, columns + " FROM msg m WHERE m.id = ?", readRow);
            page = rankedPage(rank);
        }
        return PageByStatement(prepare, filter, page, query.length, query.start, readRow);
    };
    int rc = RunCountAndPage(db, prepare, totals, filter, counted,
                             CountSplit{Splitting(), text ? "eml_fts.rowid" : nullptr, deadline}, total, readPage,
                             &phraseCounts);
    if (rc == kRunAgainWhole) {
        rows.clear();
        rc = RunCountAndPage(db, prepare, totals, filter, counted, CountSplit{}, total, readPage, &phraseCounts);
    }
    return rc;
}

std::string CArchiveIndexReader::Ranking(const std::vector<std::string>& phrases, CQuerySlices* split,
                                         std::unordered_map<std::string, int64_t>& counted)
{
    constexpr const char kWeights[] = "eml_fts, 3.0, 1.0, 2.0, 0.0";
    std::string counts;
    for (const std::string& phrase : phrases) {
        int64_t rows = phrase.empty() ? 0 : PhraseRows(phrase, split, counted);
        if (rows < 0 || !ranking)
            return std::string("bm25(") + kWeights + ")";
        counts += ", " + std::to_string(rows);
    }
    return std::string("archive_bm25(") + kWeights + counts + ")";
}

int64_t CArchiveIndexReader::PhraseRows(const std::string& match, CQuerySlices* split,
                                        std::unordered_map<std::string, int64_t>& counted)
{
    CompiledFilter filter;
    filter.match.push_back(match);
    StartFilter(filter, "eml_fts", "m", std::nullopt);
    const std::string rows = " FROM eml_fts" + filter.where;
    const std::string count = "SELECT count(*)" + rows;
    const std::string key = filter.Key(count);
    int64_t generation = totals ? totals->Generation() : -1;
    int64_t total = 0;
    // Only what this transaction counts itself may stand for its total.
    if (generation >= 0 && totals->Find(key, generation, total))
        return total;
    auto prepare = [this](const std::string& text) { return Statement(text); };
    int rc = split ? CountInSlices(prepare, db, *split, filter, rows, "eml_fts.rowid", deadline, total)
                   : CountWhole(prepare, filter, rows, total);
    if (rc != SQLITE_ROW)
        return kStoreUnread;
    if (generation >= 0 && totals->Generation() == generation)
        totals->Keep(key, generation, total);
    return counted[key] = total;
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
    std::string counted = (text && filter.textOnly ? std::string(" FROM att_fts") : from) + filter.where;
    auto prepare = [this](const std::string& text) { return Statement(text); };
    auto readPage = [&](bool, bool& split) {
        split = false;
        return PageByStatement(prepare, filter, page, paging.length, paging.start, [&](IndexStatement& s) {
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
    };
    return RunCountAndPage(db, prepare, totals, filter, counted,
                           CountSplit{Splitting(), text ? "att_fts.rowid" : nullptr, deadline}, total, readPage);
}
