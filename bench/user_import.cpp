// The CSV user import of 50,000 users beside the same rows written through
// the raw sqlite3 C API: one transaction, one prepared INSERT per table, on
// a freshly created user database of the same schema, settings and
// triggers. The rows the reference writes are those an import wrote, read
// back once before the runs (the address rows without their reference
// counts, which the triggers make again).
#include "bench/bench_folder.h"
#include "mailcore/useradmin/user_admin.h"
#include "users/user_database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kImportedUsers = 50000;

// Name, password, address, display name and one alias a line.
const std::string& ImportText()
{
    static const std::string text = [] {
        std::string csv;
        for (int i = 0; i < kImportedUsers; i++) {
            const std::string n = std::to_string(i);
            const std::string domain = "d" + std::to_string(i % 40) + ".example";
            csv += "user" + n + ",pw" + n + ",user" + n + "@" + domain + ",User " + n + ",alias" + n + "@" + domain +
                   "\r\n";
        }
        return csv;
    }();
    return text;
}

// A user database of its own in a folder of its own.
struct FreshDatabase {
    FreshDatabase() { db.Open(folder.path.c_str(), "email"); }
    sqlite3* Handle() { return db.Database()->Handle(); }

    // Declared before the database, so the folder exists when the constructor opens it, and is
    // destroyed after the database. Swapping the two members would break both.
    BenchFolder folder;
    CUserDatabase db;
};

// One stored value.
struct Cell {
    // The SQLite type code decides which of the other members BindCell uses; a default cell is
    // NULL.
    int type = SQLITE_NULL;
    int64_t number = 0;
    double real = 0;
    // Holds the bytes of both TEXT and BLOB values, so it may contain zero bytes and its size has
    // to be used, not a terminator.
    std::string text;
};

// The rows an import added to one table, in rowid order.
struct TableRows {
    std::string name;
    int columns = 0;
    std::vector<std::vector<Cell>> rows;
};

// Names beginning with sqlite_ belong to SQLite's own bookkeeping and are left out, as the
// reference must not insert into them.
std::vector<std::string> TableNames(sqlite3* handle)
{
    std::vector<std::string> names;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(handle, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", -1,
                       &list, nullptr);
    // The text pointer is valid only until the next step, so each name is copied into the vector
    // at once.
    while (sqlite3_step(list) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    return names;
}

// The name is pasted into the SQL because a table name cannot be a bound parameter. If the
// statement cannot be prepared or gives no row, the count is 0.
int64_t RowCount(sqlite3* handle, const std::string& table)
{
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(handle, ("SELECT count(*) FROM " + table).c_str(), -1, &count, nullptr);
    const int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    return rows;
}

// The rows one import adds to an empty database, table by table.
const std::vector<TableRows>& ImportedRows()
{
    // The import and the reading back happen once, on the first call. The cells own copies of
    // their bytes, so the rows stay usable after both databases are gone.
    static const std::vector<TableRows> tables = [] {
        FreshDatabase empty;
        FreshDatabase imported;
        CUserAdmin admin(&imported.db, nullptr);
        std::string message;
        admin.ImportUsersCSV(ImportText(), {}, &message);
        std::vector<TableRows> found;
        for (const std::string& name : TableNames(imported.Handle())) {
            TableRows table;
            table.name = name;
            sqlite3_stmt* select = nullptr;
            // Skips as many rows as a fresh database already has in that table: with 3 rows there,
            // the first 3 by rowid are passed over and the rest count as imported. SQLite takes
            // OFFSET only after a LIMIT, and -1 means no limit.
            const std::string sql = "SELECT * FROM " + name + " ORDER BY rowid LIMIT -1 OFFSET " +
                                    std::to_string(RowCount(empty.Handle(), name));
            // A table this query cannot be prepared for, such as one without a rowid, is passed
            // over.
            if (sqlite3_prepare_v2(imported.Handle(), sql.c_str(), -1, &select, nullptr) != SQLITE_OK)
                continue;
            table.columns = sqlite3_column_count(select);
            // The insert triggers count the references again as the rows go in.
            int references = -1;
            for (int c = 0; c < table.columns; c++) {
                if (std::string(sqlite3_column_name(select, c)) == "nEARefs")
                    references = c;
            }
            while (sqlite3_step(select) == SQLITE_ROW) {
                std::vector<Cell> row(table.columns);
                for (int c = 0; c < table.columns; c++) {
                    // The type is read before the values, because SQLite leaves the column type
                    // undefined once a read has converted the value.
                    row[c].type = sqlite3_column_type(select, c);
                    row[c].number = sqlite3_column_int64(select, c);
                    row[c].real = sqlite3_column_double(select, c);
                    // The pointer is null for NULL and for an empty blob, and the text then stays
                    // empty. The length is asked after the blob call, so it fits any conversion
                    // that call made.
                    if (const void* bytes = sqlite3_column_blob(select, c))
                        row[c].text.assign(static_cast<const char*>(bytes), sqlite3_column_bytes(select, c));
                }
                if (references >= 0)
                    row[references] = Cell{SQLITE_INTEGER, 0, 0, {}};
                table.rows.push_back(std::move(row));
            }
            sqlite3_finalize(select);
            // Tables the import left unchanged are dropped, so the reference prepares no statement
            // for them.
            if (!table.rows.empty())
                found.push_back(std::move(table));
        }
        // Referenced rows first, as the foreign keys ask.
        const std::vector<std::string> order = {"tabDom", "tabEA", "tabFields", "tabUsers", "tabUAlias"};
        // The rank is the position in the list, 0 for tabDom and 4 for tabUAlias. A table not in
        // the list gets 5 and goes last, and the stable sort keeps such tables in the order they
        // were found.
        auto rank = [&order](const TableRows& table) {
            return std::find(order.begin(), order.end(), table.name) - order.begin();
        };
        std::stable_sort(found.begin(), found.end(),
                         [&rank](const TableRows& a, const TableRows& b) { return rank(a) < rank(b); });
        return found;
    }();
    return tables;
}

// Parameter indexes start at 1. Text and blobs are bound with SQLITE_STATIC, so SQLite keeps the
// pointer and makes no copy: the cell must stay unchanged until the statement has been stepped.
// The rows of ImportedRows do, being static.
void BindCell(sqlite3_stmt* insert, int index, const Cell& cell)
{
    switch (cell.type) {
    case SQLITE_INTEGER:
        sqlite3_bind_int64(insert, index, cell.number);
        break;
    case SQLITE_FLOAT:
        sqlite3_bind_double(insert, index, cell.real);
        break;
    case SQLITE_TEXT:
        sqlite3_bind_text(insert, index, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
        break;
    case SQLITE_BLOB:
        sqlite3_bind_blob(insert, index, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
        break;
    default:
        sqlite3_bind_null(insert, index);
    }
}

void BM_ImportUsersCSV_Ours(benchmark::State& state)
{
    const std::string& text = ImportText();
    for (auto _ : state) {
        // Creating the database is kept out of the measured time, as is its removal further down;
        // only the import call itself is timed.
        state.PauseTiming();
        auto target = std::make_unique<FreshDatabase>();
        CUserAdmin admin(&target->db, nullptr);
        std::string message;
        state.ResumeTiming();
        benchmark::DoNotOptimize(admin.ImportUsersCSV(text, {}, &message));
        state.PauseTiming();
        // The exact summary is required, so an import that skipped or updated rows fails the
        // benchmark instead of looking fast.
        if (message != "Added " + std::to_string(kImportedUsers) + ", Updated 0, Deleted 0")
            state.SkipWithError(message.c_str());
        target.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImportedUsers);
}
BENCHMARK(BM_ImportUsersCSV_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportUsersCSV_RawSqlite(benchmark::State& state)
{
    // Fetched before the loop, so the import that supplies the rows is not part of the reference's
    // time.
    const std::vector<TableRows>& tables = ImportedRows();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<FreshDatabase>();
        sqlite3* handle = target->Handle();
        int failed = 0;
        state.ResumeTiming();
        // One transaction spans all tables. Without it SQLite would commit after each INSERT, and
        // the comparison would measure commits.
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        for (const TableRows& table : tables) {
            // Three columns give VALUES (?,?,?). The count comes from SELECT *, so each column is
            // supplied, stored keys included, and references between the tables still match.
            std::string sql = "INSERT INTO " + table.name + " VALUES (";
            for (int c = 0; c < table.columns; c++)
                sql += c ? ",?" : "?";
            sql += ")";
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(handle, sql.c_str(), -1, &insert, nullptr);
            for (const std::vector<Cell>& row : table.rows) {
                for (int c = 0; c < table.columns; c++)
                    BindCell(insert, c + 1, row[c]);
                // Counts the rows that did not go in; the run continues and is judged after the
                // commit. The reset is needed before new values can be bound to the statement.
                failed += sqlite3_step(insert) != SQLITE_DONE;
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // Counted after the commit and with the timer stopped. The comparison with kImportedUsers
        // relies on a fresh database holding no users of its own.
        const int64_t written = RowCount(handle, "tabUsers");
        target.reset();
        if (written != kImportedUsers || failed > 0) {
            state.SkipWithError(("the reference wrote " + std::to_string(written) + " users, " +
                                 std::to_string(failed) + " rows failed")
                                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImportedUsers);
}
BENCHMARK(BM_ImportUsersCSV_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
