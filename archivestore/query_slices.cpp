// Full-text statements read in slices.
#include "archivestore/query_slices.h"

#include "archivestore/index_statement.h"
#include "archivestore/index_text_database.h"
#include "archivestore/ranking_function.h"
#include "platform/thread.h"
#include "archivestore/store_result.h"

#include <memory>
#include <vector>

// Splits a rowid range into spans and runs the same statement on each: the first on the caller's
// connection and thread, the others on connections that Open made beforehand, each on a thread of
// its own where one can be had. Run works out the bounds, and RunSlice binds them and passes each
// row to the reader. The reader may be called from several threads at once, so it has to keep the
// parts separate, as Count does with one counter per part.
struct CQuerySlices::Connection {
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point deadline;

    // sqlite3_close_v2 does nothing with a null handle, so a connection that never opened can be
    // destroyed too.
    ~Connection() { sqlite3_close_v2(db); }

    // SQLite calls this while a statement runs; a nonzero answer ends the statement with
    // SQLITE_INTERRUPT.
    static int Progress(void* self)
    {
        return std::chrono::steady_clock::now() > static_cast<Connection*>(self)->deadline ? 1 : 0;
    }
};

namespace {

// The rows of sql on db with the slice's bounds bound after the values:
// SQLITE_DONE or the failing code.
int RunSlice(sqlite3* db, const std::string& sql, const CQuerySlices::Binder& bind, int64_t first, int64_t last,
             int part, const CQuerySlices::RowReader& read)
{
    IndexStatement statement(db, sql);
    if (!statement.Handle())
        return SQLITE_ERROR;
    int next = bind(statement.Handle());
    // If bind used positions 1 and 2 it returns 3, so the bounds go to 3 and 4; the SQL must
    // number its markers to match.
    statement.Bind(next, first);
    statement.Bind(next + 1, last);
    int rc;
    while ((rc = statement.Step()) == SQLITE_ROW)
        read(part, statement.Handle());
    return rc;
}

}  // namespace

CQuerySlices::CQuerySlices(int count) : slices(count < 1 ? 1 : count) {}

CQuerySlices::~CQuerySlices() = default;

bool CQuerySlices::Open(const std::string& path)
{
    connections.clear();
    for (int i = 1; i < slices; ++i) {
        auto connection = std::make_unique<Connection>();
        if (OpenIndexReading(path, &connection->db) != kStoreOk || !RegisterRankingFunction(connection->db)) {
            // None is kept after a failure, so Slices() falls to 1 and Run does everything on the
            // caller's connection.
            connections.clear();
            return false;
        }
        // The handler keeps this raw pointer. The Connection is held by unique_ptr, so its address
        // stays the same as the vector grows.
        sqlite3_progress_handler(connection->db, 1000, &Connection::Progress, connection.get());
        // A negative cache_size counts KiB, here 16 MiB for each connection. The result is not
        // checked, as these settings affect speed and not what is read.
        sqlite3_exec(connection->db, "PRAGMA mmap_size = 2147418112; PRAGMA cache_size = -16384", nullptr, nullptr,
                     nullptr);
        connections.push_back(std::move(connection));
    }
    return true;
}

int64_t CQuerySlices::Version()
{
    if (connections.empty())
        return kStoreUnread;
    // The same connection is asked each time, because SQLite's data versions can be compared only
    // within one connection.
    return IndexDataVersion(connections.front()->db);
}

int CQuerySlices::Run(sqlite3* own, const std::string& sql, const Binder& bind, int64_t first, int64_t last,
                      std::chrono::steady_clock::time_point deadline, const RowReader& read)
{
    // Equal spans of rowids, the oldest first.
    const int parts = Slices();
    // Rowids 1 to 10 in 3 parts give a span of 4: 1-4, 5-8 and 9-10. With fewer rowids than parts,
    // the later parts get a first above their last and match nothing.
    const int64_t span = last >= first ? (last - first) / parts + 1 : 1;
    auto bounds = [&](int part) {
        int64_t from = first + span * part;
        return std::make_pair(from, part + 1 == parts ? last : from + span - 1);
    };
    // Sized before any thread starts and not resized after, since each slice writes through a
    // pointer to its own element.
    std::vector<int> codes(static_cast<size_t>(parts), SQLITE_DONE);
    std::vector<std::unique_ptr<CThread>> running;
    for (int part = 1; part < parts; ++part) {
        Connection* connection = connections[static_cast<size_t>(part - 1)].get();
        connection->deadline = deadline;
        auto [from, to] = bounds(part);
        int* code = &codes[static_cast<size_t>(part)];
        auto slice = [connection, &sql, &bind, &read, from = from, to = to, part, code](std::stop_token) {
            *code = RunSlice(connection->db, sql, bind, from, to, part, read);
        };
        auto thread = std::make_unique<CThread>("QuerySlice");
        if (thread->StartBody(slice) == 1)
            running.push_back(std::move(thread));
        else
            slice({});  // no thread to spare: this one runs it
    }
    auto [from, to] = bounds(0);
    // The deadline set above reaches only this object's connections; own runs under whatever
    // progress handler its caller gave it.
    codes[0] = RunSlice(own, sql, bind, from, to, 0, read);
    // The slices hold references to sql, bind, read and codes, so all must end before the codes
    // are read or Run returns.
    for (std::unique_ptr<CThread>& slice : running)
        slice->Join();
    // If several parts failed, the code of the lowest part is returned.
    for (int code : codes)
        if (code != SQLITE_DONE)
            return code;
    return SQLITE_DONE;
}

int CQuerySlices::Count(sqlite3* own, const std::string& sql, const Binder& bind, int64_t first, int64_t last,
                        std::chrono::steady_clock::time_point deadline, int64_t& total)
{
    std::vector<int64_t> counts(static_cast<size_t>(Slices()), 0);
    int rc = Run(own, sql, bind, first, last, deadline, [&counts](int part, sqlite3_stmt* row) {
        counts[static_cast<size_t>(part)] += sqlite3_column_int64(row, 0);
    });
    // Stays 0 when a part failed, so a partial sum is not passed off as the count.
    total = 0;
    if (rc == SQLITE_DONE)
        for (int64_t part : counts)
            total += part;
    return rc;
}
