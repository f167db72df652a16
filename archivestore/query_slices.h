// One full-text statement split by rowid into slices read at once on
// connections of their own, for a reader whose counts and rankings reach
// much of a large index: a common word is counted, or the newest matches
// ranked, in a fraction of the time. What the slices read stands for the
// reader's read transaction only when no commit reached the index between
// the two probes that bracket it (Version: the data versions of the index
// and its text database).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CQuerySlices {
public:
    // Binds a statement's values from position 1; the next free position.
    using Binder = std::function<int(sqlite3_stmt*)>;
    // Takes a row of slice part (0 = the caller's connection).
    using RowReader = std::function<void(int part, sqlite3_stmt* row)>;

    // slices read at once: the caller's and slices - 1 of its own.
    explicit CQuerySlices(int slices);
    CQuerySlices(const CQuerySlices&) = delete;
    CQuerySlices& operator=(const CQuerySlices&) = delete;
    ~CQuerySlices();

    // Opens the connections on the index at path, read-only, with the
    // ranking function. False when one does not open.
    bool Open(const std::string& path);
    int Slices() const { return static_cast<int>(connections.size()) + 1; }
    // The index's state as a probe sees it: another value once a commit
    // reached it since the last call; kStoreUnread when the probe fails.
    int64_t Version();
    // Runs sql over rowids first..last in Slices() equal parts at once:
    // bind binds its values, and the two markers after them take the
    // part's first and last rowid. The first part runs on own (the
    // caller's connection, in its read transaction), the others on this
    // object's; read takes every row, each part's rows from its own
    // thread. Statements past deadline are ended. SQLITE_DONE, or the
    // failing code (SQLITE_INTERRUPT past the deadline).
    int Run(sqlite3* own, const std::string& sql, const Binder& bind, int64_t first, int64_t last,
            std::chrono::steady_clock::time_point deadline, const RowReader& read);
    // Run of a count(*) statement: SQLITE_DONE with the sum in total.
    int Count(sqlite3* own, const std::string& sql, const Binder& bind, int64_t first, int64_t last,
              std::chrono::steady_clock::time_point deadline, int64_t& total);

private:
    struct Connection;
    std::vector<std::unique_ptr<Connection>> connections;
    int slices;
};
