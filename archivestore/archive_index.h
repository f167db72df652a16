// The index of archived messages (index/ostrel.db, WAL, synchronous=FULL):
// one msg row per arrival, keyed by (sent << 20 | seq) so that row order is
// date order, with its random 62-bit reference, the blob's place in the
// packs and the addresses of the message. The packer is the only writer,
// one transaction per spool batch after the pack's sync; readers take the
// same lock. Every row can be made again from the packs' arrival and blob
// records.
#pragma once

#include "archivestore/archive_query.h"
#include "archivestore/store_result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class CSQLDatabase;
struct sqlite3_stmt;

struct IndexedMessage {
    int64_t ref = 0;
    std::string blob;     // key, hex
    std::string arrival;  // key, hex
    uint32_t pack = 0;    // where the blob is
    uint64_t offset = 0;
    int64_t sent = 0;     // Date:, else the arrival time
    int64_t archived = 0; // arrival time
    int64_t size = 0;     // raw bytes
    std::string from;     // From address
    std::string display;  // its display name
    std::string sender;   // envelope sender
    std::string to;       // To addresses joined with ", "
    std::string subject;  // decoded, UTF-8
    std::vector<std::string> recipients;  // envelope recipients, lower-case
};

// What a fetch needs of a message.
struct FetchedMessage {
    uint32_t pack = 0;
    uint64_t offset = 0;
    int64_t sent = 0;
    int64_t size = 0;
    std::string from;        // envelope sender, else From
    std::vector<std::string> recipients;
};

class CArchiveIndex {
public:
    CArchiveIndex();
    CArchiveIndex(const CArchiveIndex&) = delete;
    CArchiveIndex& operator=(const CArchiveIndex&) = delete;
    ~CArchiveIndex();

    // Opens or makes path with its tables; kStoreOk or kStoreIOError.
    int Open(const std::string& path);
    void Close();

    // Whether an arrival (key hex) or a reference is indexed.
    bool HasArrival(const std::string& arrival);
    // Every indexed arrival (key hex).
    std::unordered_set<std::string> Arrivals();
    bool HasRef(int64_t ref);
    // Adds the messages in one transaction; an arrival indexed already is
    // skipped. kStoreOk, or kStoreIOError with nothing added.
    int Add(const std::vector<IndexedMessage>& messages);
    // kStoreOk, or kStoreNotFound.
    int Find(int64_t ref, FetchedMessage& message);
    int64_t Count();
    // Runs the criteria (content excepted) in one read: total is the count
    // of every match, rows the page. Without criteria, the week before now.
    int Query(const ArchiveQuery& query, int64_t now, int64_t& total, std::vector<ArchiveQueryRow>& rows);

private:
    sqlite3_stmt* Prepare(const char* text);
    std::mutex lock;
    std::unique_ptr<CSQLDatabase> db;  // guarded by lock
    uint32_t seq = 0;                  // guarded by lock; low bits of the next id
};

// A random reference of 62 bits, never 0.
int64_t NewArchiveRef();
