// The e-mail header database (data/emailstore.db): one row per message of
// every e-mail store that mirrors its headers, with the store, state, dates,
// size, subject, addresses and the processing stages' verdicts, so that
// listings, searches, counts and retention passes need not open message
// files. Also the queries over it: conditions with the administrator's
// filter language, cursors, counts, lookups, the bulk state change and the
// XML listing.
//
// Every operation holds the object's re-entrant lock for its whole run; a
// query cursor keeps it until the cursor is deleted. Callers that also hold
// an e-mail store's lock take that one first. Writes are grouped into long
// EXCLUSIVE transactions (up to 661 inserted headers or 300 seconds).
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "foundation/system/lock_holder.h"
#include "foundation/text/sz_buf.h"
#include "storage/email_header_query.h"
#include "storage/email_header_row.h"
#include "storage/email_header_schema.h"
#include "storage/sql_bindings.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CEmail;
class CSingleLock;
class CSQLDatabase;
class CSQLStatement;
class CSZList;
class CSZListBase;

// Row states.
constexpr int32_t kHeaderPurge = 0;
constexpr int32_t kHeaderDeleted = 1;
constexpr int32_t kHeaderLive = 2;
constexpr int32_t kHeaderLiveOrDeleted = 3;  // as a query state: live or deleted rows

// Query state bits beside the state in the low byte.
constexpr int32_t kHeaderStateMask = 0xff;
constexpr int32_t kHeaderCommitFirst = 0x100;   // commit the open transaction before querying
constexpr int32_t kHeaderNormSubjects = 0x200;  // listings of spam stores show the normalised subject

// What the filter text searches (free text), and which prefix forms it enables.
enum : int32_t {
    kHeaderFilterRecipients = 0x1,
    kHeaderFilterSender = 0x2,
    kHeaderFilterFrom = 0x4,        // also "from="
    kHeaderFilterFromName = 0x8,
    kHeaderFilterSubject = 0x10,    // also "subject="
    kHeaderFilterReason = 0x20,
    kHeaderFilterData = 0x40,
    kHeaderFilterIP = 0x80,         // also "ip="
    kHeaderFilterCountry = 0x100,   // also "country="
    kHeaderFilterAction = 0x200,    // also "action="
    kHeaderFilterError = 0x400,
    kHeaderFilterName = 0x800,
};

// The conditions of a header query; null, -1 or 0 leave an item out.
struct EmailHeaderFilter {
    int64_t storeId = 0;                     // restrict to this store (0: every store)
    int32_t state = -1;                      // row state and query state bits
    const CSZListBase* recipients = nullptr; // envelope recipients or wildcard patterns
    const char* filterText = nullptr;        // the administrator's search text
    int32_t filterFlags = 0;
    int64_t before = -1;                     // only rows inserted before this time
    int32_t offset = 0;                      // LIMIT when offset or count is positive
    int32_t count = 0;
    const char* sortKeys = nullptr;          // e.g. "-size" or "subj,-date"
    const char* name = nullptr;              // one message name
    const CSZListBase* names = nullptr;      // several message names
    const char* shortCode = nullptr;
    bool joinStores = false;                 // tabStore in FROM, joined on the store id
};

class CEmailHeaderStore : public CLockHolder {
public:
    // Builds the schema and the connection object for the file at path
    // (data/emailstore.db for the process's own); the file is not opened.
    explicit CEmailHeaderStore(const char* path = "data/emailstore.db");
    CEmailHeaderStore(const CEmailHeaderStore&) = delete;
    CEmailHeaderStore& operator=(const CEmailHeaderStore&) = delete;
    // Releases the database (committing an open transaction).
    ~CEmailHeaderStore() override;

    // The process's header database.
    static CEmailHeaderStore& Global();

    // --- Opening ---
    // Opens the file, creating it with its tables, indexes and triggers when
    // it is missing or empty (a file that cannot get its schema is deleted
    // again); an existing file gains missing columns and indexes. Takes the
    // lock unless lockNow is 0. 1 when open.
    int Open(int lockNow);
    // Commits the open transaction and closes the connection; the next
    // operation opens the database again.
    void Release(int lockNow);
    int IsOpen();
    // The database file's time before a create (0 when it was created by the
    // open), or the time of the open of an existing file.
    time_t GetOpenTime();
    // SQLite's memory in use plus the object's own size.
    int64_t GetMemoryUsage();
    // The page count of the connection's cache, applied at the next open.
    void SetCacheSize(int32_t pages);
    int32_t GetCacheSize();
    // Where the store reads "now"; for tests.
    void SetClock(ClockSource reader);
    // Commits the open transaction, then runs VACUUM on the connection
    // (opening it first). The SQLite code.
    int Vacuum();

    // --- Transactions ---
    // Joins the open transaction unless it began more than 300 seconds ago;
    // otherwise commits it and begins the next.
    void BeginBatch();
    void CommitBatch();
    // -1 while no transaction is open, else the headers inserted in it.
    int32_t GetBatchCounter();

    // --- Writes (0, or kHeaderFailed) ---
    // Finds or creates the store's row; its id into storeId.
    int RegisterStore(const char* storeName, int64_t* storeId);
    // Inserts a live row for the message with its address references.
    // kHeaderBadArgument without a store id or message name, or when the
    // insert failed.
    int InsertHeader(int64_t storeId, const EmailHeaderRow& row);
    // The same with the row of the e-mail (kHeaderBadArgument without one).
    int InsertHeader(int64_t storeId, CEmail* email);
    // Deletes the message's row and its recipient rows.
    int DeleteByName(const char* name);
    // Deletes the rows by id (0 for an empty list, without opening).
    int DeleteByIds(const std::vector<int64_t>& ids);
    // Deletes every row of the store.
    int DeleteStoreRows(int64_t storeId);
    // Hands the message's row to another store.
    int SetStoreByName(const char* name, int64_t targetStoreId);
    // New state and change time for the named rows; kHeaderFailed for an
    // empty name or list. A database released meanwhile is opened again, so
    // no change is lost.
    int SetStatusByName(const char* name, int32_t state);
    int SetStatusByNames(const CSZListBase& names, int32_t state);
    // Rows of the store in fromState (any state when negative) whose change
    // time is before before (when positive) get toState and a new change
    // time; with a positive limit only that many, oldest change first.
    // kHeaderFailed unless allRows, limit > 0 or before > 0.
    int UpdateStatus(int64_t storeId, bool allRows, int32_t limit, int64_t before, int32_t fromState,
                     int32_t toState);
    // Removes the address rows no longer referred to, once more than 1200
    // header rows were deleted since the last removal.
    void PurgeUnusedAddresses();
    int32_t GetDeletedTotal();

    // --- Queries (cursor: kHeaderOk with a cursor when rows match, with
    // none when no row matches; kHeaderQueryFailed on failure; kHeaderFailed
    // when the database does not open) ---
    int QueryByUID(int64_t storeId, std::unique_ptr<CEmailHeaderQuery>* cursor, const char* name,
                   const char* shortCode);
    int QueryByNames(int64_t storeId, const CSZListBase& names, std::unique_ptr<CEmailHeaderQuery>* cursor);
    int QueryByStatus(int64_t storeId, int32_t state, std::unique_ptr<CEmailHeaderQuery>* cursor);
    // Filter's store, state, recipients, text, flags, time limit, offset,
    // count and sort keys.
    int QuerySorted(const EmailHeaderFilter& filter, std::unique_ptr<CEmailHeaderQuery>* cursor);
    // The number of rows of the store in the state with the recipients
    // (0 when none match); kHeaderQueryFailed on failure.
    int CountRows(int64_t storeId, int32_t state, const CSZListBase* recipients, int32_t limit, int64_t* count);
    // Appends one <eml> element per matching row numbered from first up to
    // first + span (-1: no bound) to text; rowNumber counts every matching
    // row. Filter's store (0: every store), state, recipients, text, flags
    // and sort keys. kHeaderOk, or kHeaderFailed with nothing appended.
    int ListXML(const EmailHeaderFilter& filter, CStr& text, int32_t* rowNumber, int32_t first, int32_t span);
    // The name of the store that holds the message; "" when none.
    int FindStoreName(const char* name, CStr& storeName);
    // The message name and first recipient address matching one of the
    // recipients (wildcards allowed) of the row; kHeaderFailed when none.
    int FindRecipientMatch(const char* rowId, CStr& name, const CSZListBase& recipients, CStr& address);
    // names holds row ids on input and the names of the rows one of whose
    // recipients matches on output; kHeaderFailed when none matched.
    int FilterByRecipients(CSZList& names, const CSZListBase& recipients);
    int FindByShortcode(const char* shortCode, CStr& name);
    // The names of every row of the store into names. kHeaderOk or kHeaderFailed.
    int ReadStoreNames(int64_t storeId, std::unordered_set<std::string>& names);
    // Marks the store's live rows that match deleted, and hands them to the
    // target store when it is not 0.
    int SetStatusByFilter(int64_t storeId, const char* filterText, int32_t filterFlags, int64_t before,
                          const CSZListBase* recipients, int64_t targetStoreId);

    // Adds the filter's conditions, ORDER BY and LIMIT to a SELECT being built.
    void ApplyFilter(CSQLStatement& statement, const EmailHeaderFilter& filter) const;
    const CEmailHeaderSchema& Schema() const { return schema; }

private:
    // The listing items of given (store, state, recipients, filter text and
    // flags, time limit, sort keys; offset and count when limited) with the
    // stores joined.
    static EmailHeaderFilter ListingFilter(const EmailHeaderFilter& given, bool limited);
    int OpenLocked();
    int CreateNew();
    int OpenExisting();
    int AddAddressRef(const std::string& address, int64_t* addressId);
    // The statement of slot, prepared from text on first use (and after a
    // failed step finalized it) and reset with its bindings cleared on later
    // ones; null when it does not prepare.
    CSQLStatement* Prepared(std::unique_ptr<CSQLStatement>& slot, const char* text);
    // Finalizes the statements prepared for the row writer.
    void DropPrepared();
    int ExecuteWrite(CSQLStatement& statement);
    int RunQuery(std::unique_ptr<CSingleLock> guard, std::unique_ptr<CSQLStatement> statement,
                 std::unique_ptr<CEmailHeaderQuery>* cursor);
    void AddAddressColumns(CSQLStatement& statement) const;
    void AddRecipientFilter(bool exactPatterns, CSQLStatement& statement, const CSZListBase* recipients) const;
    int StatusUpdate(const char* condition, const CSQLBindings* values, int32_t state);

    CEmailHeaderSchema schema;
    std::string path;
    int32_t batchCounter = -1;
    time_t batchStart = 0;
    int32_t deletedTotal = 0;
    int open = 0;
    std::unique_ptr<CSQLDatabase> db;
    // The row writer's statements, prepared once per open connection.
    std::unique_ptr<CSQLStatement> findAddress, countAddress, addAddress, addHeader, addRecipient;
    time_t openTime = 0;
    int32_t cacheSize = 128000;
    ClockSource clock = SystemSeconds;
};
