// A read-only connection to the archive index for one query thread: the
// message query, the attachment search and the lookup of a message by its
// reference. Criteria become fixed SQL templates with bound values and an
// FTS5 expression of quoted strings; a statement running past the time
// limit ends with kStoreTimedOut. Page and total come from one read
// transaction, and the total of a query asked again over an unchanged
// index may come from totals shared by the readers. Counts and rankings
// of text queries are split by rowid over connections of the reader's
// own, read at once (query_slices.h); a ranking gives FTS5 the count of
// each of its phrases (ranking_function.h).
#pragma once

#include "archivestore/archive_query.h"
#include "archivestore/attachment_query.h"
#include "archivestore/store_result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CQuerySlices;
class CQueryTotals;
class IndexStatement;
struct sqlite3;

// What a fetch needs of a message.
struct FetchedMessage {
    uint32_t pack = 0;
    uint64_t offset = 0;
    int64_t sent = 0;
    int64_t size = 0;
    std::string from;        // envelope sender, else From
    std::vector<std::string> recipients;
};

// One row of an attachment search: the record's reference and attributes.
struct AttachmentRow {
    int64_t ref = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Paging and order of an attachment search.
struct AttachmentPage {
    std::string sort = "weight";
    int64_t start = 0;
    int64_t length = 25;
};

// Below this many pages (256 MiB) an index's counts take a few
// milliseconds, and splitting them takes longer than it saves.
inline constexpr int64_t kSplitFloorPages = 65536;

// Ranking covers this many of the newest matches.
inline constexpr int64_t kWeightWindow = 20000;

class CArchiveIndexReader {
public:
    CArchiveIndexReader();
    CArchiveIndexReader(const CArchiveIndexReader&) = delete;
    CArchiveIndexReader& operator=(const CArchiveIndexReader&) = delete;
    ~CArchiveIndexReader();

    // Opens the index at path read-only, with the connections of split
    // counts and rankings: countSlices parts, always; 0: one per core, 2
    // to 8, once the index is larger than kSplitFloorPages; 1: never
    // split. kStoreOk or kStoreIOError.
    int Open(const std::string& path, int countSlices = 0);
    bool IsOpen() const { return db != nullptr; }
    // Statements running longer than limit are ended.
    void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit = limit; }
    // Totals shared with other readers of the same index (not owned; null
    // for none): a query whose total they hold for the state it reads is
    // not counted again.
    void ShareTotals(CQueryTotals* shared) { totals = shared; }

    // kStoreOk, kStoreNotFound, kStoreIOError.
    int Find(int64_t ref, FetchedMessage& message);
    // Runs the criteria: total counts every match, rows is the page.
    // Without criteria, the week before now. kStoreOk, kStoreTimedOut or
    // kStoreIOError.
    int Query(const ArchiveQuery& query, int64_t now, int64_t& total, std::vector<ArchiveQueryRow>& rows);
    // The same for attachment records.
    int QueryAttachments(const AttachmentQuery& query, const AttachmentPage& page, int64_t& total,
                         std::vector<AttachmentRow>& rows);

private:
    // Called by SQLite while a statement runs: 1 once past the deadline.
    static int Progress(void* reader);
    // Find's work on its prepared statements.
    int FindPrepared(int64_t ref, FetchedMessage& message);
    // The statement of text on this connection, prepared at its first use
    // and kept for the next query of the same text; null when it does not
    // prepare. Its user resets it once done. Kept statements live until
    // TrimStatements, which each query calls first and which forgets them
    // all once there are many.
    IndexStatement* Statement(const std::string& text);
    void TrimStatements();
    // The slices to split this query's reads on; null when not split.
    CQuerySlices* Splitting();
    // The ranking of a message query whose expression has these phrases
    // (each alone; empty for one of weight 0): archive_bm25 with each
    // phrase's matches, or bm25 where they cannot be had. Each count made
    // in this read transaction is also put into counted under its
    // statement's key.
    std::string Ranking(const std::vector<std::string>& phrases, CQuerySlices* split,
                        std::unordered_map<std::string, int64_t>& counted);
    // The messages match (one phrase) finds in the whole index, counted
    // in slices on split (when not null) or kept in the shared totals;
    // kStoreUnread on a failure.
    int64_t PhraseRows(const std::string& match, CQuerySlices* split,
                       std::unordered_map<std::string, int64_t>& counted);

    sqlite3* db = nullptr;
    std::unique_ptr<CQuerySlices> slices;  // null when counts are not split
    int64_t splitFloor = 0;                // pages of index below which they are not
    bool ranking = false;                  // archive_bm25 is known to db
    CQueryTotals* totals = nullptr;
    std::unordered_map<std::string, std::unique_ptr<IndexStatement>> statements;
    std::chrono::milliseconds timeLimit{10000};
    std::chrono::steady_clock::time_point deadline;
};

// The sort keys of an attachment search ("-" for descending).
bool IsAttachmentSort(const std::string& sort);
