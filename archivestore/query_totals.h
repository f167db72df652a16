// Totals of recent searches, shared by the query threads, so that paging
// through one result set counts its matches once. A total is handed out
// only for the state of the index it was counted in: a probe connection of
// its own notices every commit (the data versions of the index and its text database) and then starts a new
// generation, and a reader brackets its read transaction with two probes,
// trusting the generation only when both agree.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct sqlite3;

class CQueryTotals {
public:
    // Keeps at most capacity totals.
    explicit CQueryTotals(size_t capacity = 256) : capacity(capacity) {}
    CQueryTotals(const CQueryTotals&) = delete;
    CQueryTotals& operator=(const CQueryTotals&) = delete;
    ~CQueryTotals();

    // Opens the probe on the index at path, read-only. kStoreOk or
    // kStoreIOError.
    int Open(const std::string& path);
    // The generation of the index now: it changes whenever a commit reached
    // the index since the last call. kStoreUnread when the probe fails.
    int64_t Generation();
    // The total kept for key in generation; false when there is none.
    bool Find(const std::string& key, int64_t generation, int64_t& total);
    // Keeps total for key, counted in a read transaction between two calls
    // of Generation that both answered generation.
    void Keep(const std::string& key, int64_t generation, int64_t total);

private:
    const size_t capacity;
    std::mutex lock;
    sqlite3* probe = nullptr;             // guarded by lock
    int64_t lastVersion = -1;             // guarded by lock
    int64_t generation = -1;              // guarded by lock
    std::unordered_map<std::string, int64_t> totals;  // guarded by lock; of generation
};
