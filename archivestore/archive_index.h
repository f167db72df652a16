// The index of archived messages and attachment records (index/ostrel.db,
// WAL, synchronous=FULL), written by the packer alone: one msg row per
// arrival, keyed by (sent << 20 | seq) so that row order is date order,
// with its random 62-bit reference, the blob's place in the packs, its
// recipients, and its rows in the contentless full-text tables eml_fts
// (subject, body, attachment names, party tokens; in the text database
// beside the index, index_text_database.h) and eml_afts (trigrams of
// sender and recipients); one att row per attachment record, keyed by
// (mod << 20 | seq), with att_fts (subject, name) and att_afts. One
// transaction per spool batch, after the pack's sync, which also records
// where the packs end once the batch is in them; the batch's text rows go
// in beside it and commit right after it. Every row can be made again from
// the packs. Readers use connections of their own
// (archive_index_reader.h).
#pragma once

#include "archivestore/index_checkpointer.h"
#include "archivestore/index_text_database.h"
#include "archivestore/pack_record.h"
#include "archivestore/store_result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include "archivestore/attachment_record.h"

#include <string>
#include <unordered_set>
#include <vector>

class CLog;
class CSQLDatabase;
class IndexStatement;
struct sqlite3;
struct sqlite3_stmt;

// What a message's rows in the full-text tables hold besides its texts:
// the party tokens of its addresses, and the sender and recipient
// addresses the trigram table reads.
struct MessageIndexTexts {
    std::string party;
    std::string senders;     // envelope sender and From, lower-case
    std::string recipients;  // envelope, To, Cc and Bcc recipients
};

struct IndexedMessage {
    int64_t ref = 0;
    std::string arrival;  // key, its 32 bytes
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
    std::string body;     // text of the body and text attachments, UTF-8
    std::string attachmentNames;
    int32_t attachments = 0;
    std::vector<std::string> headerRecipients;  // To, Cc, Bcc, lower-case
    // Made ahead by IndexTextsOf where that is cheaper; else by Add.
    std::optional<MessageIndexTexts> texts;
};

// The full-text rows' address texts of m.
MessageIndexTexts IndexTextsOf(const IndexedMessage& m);

// An .xml file of attachment records as the packs hold it.
struct IndexedAttachmentFile {
    std::string key;  // of the file, hex
    std::vector<AttachmentRecord> records;
};

class CArchiveIndex {
public:
    CArchiveIndex();
    CArchiveIndex(const CArchiveIndex&) = delete;
    CArchiveIndex& operator=(const CArchiveIndex&) = delete;
    ~CArchiveIndex();

    // Opens or makes path with its tables; a database of an older layout
    // is removed first, to be filled again from the packs. Its log is
    // copied back into it by a checkpointer (index_checkpointer.h), whose
    // failures go to log when given. kStoreOk or kStoreIOError.
    int Open(const std::string& path, CLog* log = nullptr);
    void Close();
    const std::string& Path() const { return path; }

    // Every indexed arrival (key bytes), and every indexed .xml file (key hex).
    std::unordered_set<std::string> Arrivals();
    std::unordered_set<std::string> AttachmentFiles();
    // Those of refs that index a message already, looked up in one read
    // transaction (a lookup of its own each takes and drops the file's
    // locks every time) on a reading connection of its own: a lookup never
    // waits for a transaction of Add in hand, whose rows it does not see.
    std::unordered_set<int64_t> KnownRefs(const std::vector<int64_t>& refs);
    // Adds the messages and the records of files in one transaction, with
    // packEnd (when given) as the end of the packs; an arrival, a file or a
    // record indexed already is skipped. The messages' text rows are
    // inserted meanwhile on a thread of their own and committed right
    // after. beforeCommit (when given) runs once the index's own rows are in
    // (the text rows may still be going in), and the transaction commits
    // only when it answers true. kStoreOk, or
    // kStoreIOError with nothing added, or with text rows missing when the
    // text database failed after the index committed (Untexted finds them).
    int Add(const std::vector<IndexedMessage>& batch, const std::vector<IndexedAttachmentFile>& files = {},
            std::optional<PackPosition> packEnd = std::nullopt, const std::function<bool()>& beforeCommit = {});
    // The messages indexed without their text rows (id, arrival key), as a
    // crash between the two commits of a batch leaves them.
    std::vector<std::pair<int64_t, std::string>> Untexted();
    // Adds the text rows of messages indexed already, messages[i] under
    // ids[i], in one transaction. kStoreOk or kStoreIOError.
    int AddTexts(const std::vector<IndexedMessage>& messages, const std::vector<int64_t>& ids);
    // Merges up to about pages pages of the segments of the first
    // full-text table that has segments to merge (each try a transaction
    // of its own); more says whether any may be left. kStoreOk or
    // kStoreIOError.
    int MergeSegments(int pages, bool& more);
    // The end of the packs as the last commit recorded it; none when the
    // index never recorded one (new, rebuilt, or of an older layout).
    std::optional<PackPosition> PackEnd();
    // Indexed messages and attachment records, as of the last commit;
    // never waits for the writer.
    int64_t Count() const { return messages; }
    int64_t AttachmentCount() const { return records; }

private:
    sqlite3_stmt* Prepare(const char* text);
    // Each adds its rows; added counts the new ones. False on a failure.
    // AddMessage answers the id m was given, 0 when it was not added.
    bool AddMessage(const IndexedMessage& m, sqlite3_stmt* const* statements, int64_t& added, int64_t& id);
    bool AddAttachmentFile(const IndexedAttachmentFile& file, sqlite3_stmt* const* statements, int64_t& added);
    // Closes the connection KnownRefs reads on.
    void CloseLookup();
    // The count of rows of table (a fixed name).
    int64_t CountRows(const char* table);
    std::mutex lock;
    std::string path;
    std::unique_ptr<CSQLDatabase> db;  // guarded by lock
    CIndexCheckpointer checkpointer;   // guarded by lock; hooked to db
    CIndexTextDatabase text;           // guarded by lock
    std::mutex lookupLock;                       // held after lock, when both are
    std::unique_ptr<CSQLDatabase> lookup;        // guarded by lookupLock; reads refs
    std::unique_ptr<IndexStatement> refLookup;   // guarded by lookupLock; prepared on first use
    uint32_t seq = 0;                  // guarded by lock; low bits of the next id
    std::atomic<int64_t> messages{0};
    std::atomic<int64_t> records{0};
};

// The settings of the index's writing connection, for any connection that
// writes full-text batches the same way: a 64 MiB page cache, so that a
// batch reads no page of the recent segments and keys back from the file,
// and a checkpoint every 32 MiB of log, so that a page written by several
// batches in a row is copied into the database once.
void ApplyIndexWriterPragmas(sqlite3* db);
// Opens the database at path as the index's files are written (created when
// missing, in WAL mode); null when it cannot be opened.
std::unique_ptr<CSQLDatabase> OpenIndexFile(const std::string& path);
// Removes the database at path with its log and shared-memory files.
void RemoveIndexFile(const std::string& path);

// A random reference of 62 bits, never 0.
int64_t NewArchiveRef();
