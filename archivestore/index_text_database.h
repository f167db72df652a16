// The message texts of the archive index (eml_fts: subject, body,
// attachment names, party tokens) in a database file of their own beside
// it, "<index>-text.db", with a writer of its own: a batch's text rows go
// in on a thread of their own while the index's writer inserts the rest of
// the same batch, each into its own file, so the two halves of the work
// no longer follow each other.
//
// A batch commits in the index first and here after, so a message never
// has a text row without its index row; a crash between the two commits
// leaves index rows without text rows, which Untexted finds at the next
// start to be filled again from the packs. The two files are paired by a
// token the index keeps: a text database of another pairing (left from an
// index made anew) or of another layout is made anew, empty, and filled the
// same way. Readers attach it to their index connection (AttachIndexText),
// so every query sees one schema.
#pragma once

#include "archivestore/index_checkpointer.h"
#include "archivestore/store_result.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLog;
class CSQLDatabase;
class CThread;
struct IndexedMessage;
struct sqlite3;

// The text database of the index at indexPath.
std::string IndexTextPath(const std::string& indexPath);
// Attaches the text database of the index at indexPath to db as "text",
// with db's own open flags (read-only for a reader). kStoreOk, or
// kStoreIOError when it cannot be attached.
int AttachIndexText(sqlite3* db, const std::string& indexPath);
// Opens the index at path read-only, without a mutex of its own, with its
// text database attached. kStoreOk, or kStoreIOError with *db null.
int OpenIndexReading(const std::string& path, sqlite3** db);
// Begins a read transaction on db (OpenIndexReading) that reads the text
// database as of before the index: text rows commit after their messages,
// so none is then seen without its message. kStoreOk or kStoreIOError.
int BeginIndexRead(sqlite3* db);
// A number that changes whenever another connection committed to the index
// or its text database since the last call on db; kStoreUnread on a failure.
int64_t IndexDataVersion(sqlite3* db);

class CIndexTextDatabase {
public:
    CIndexTextDatabase();
    CIndexTextDatabase(const CIndexTextDatabase&) = delete;
    CIndexTextDatabase& operator=(const CIndexTextDatabase&) = delete;
    // Rolls back a batch in hand and closes.
    ~CIndexTextDatabase();

    // Opens or makes the text database at path for the index paired by
    // pairing, made anew when it belongs to another pairing or layout; its
    // log is checkpointed as the index's is, failures written to log when
    // given. kStoreOk or kStoreIOError.
    int Open(const std::string& path, const std::string& pairing, CLog* log);
    void Close();

    // A batch's text rows, inserted on a thread of their own as Place
    // hands out their ids, all in one transaction. messages must stay until
    // the batch is committed or rolled back. kStoreOk, or kStoreIOError
    // with no batch begun.
    int Begin(const std::vector<IndexedMessage>& messages);
    // messages[at] is indexed with id (0: it is not added); called for each
    // message in order.
    void Place(size_t at, int64_t id);
    // Every message is placed: kStoreOk once the rows are in, else
    // kStoreIOError (the batch must then be rolled back).
    int AwaitInserted();
    // Ends the batch begun: committed (kStoreOk or kStoreIOError) or
    // rolled back (kStoreOk).
    int Finish(bool commit);

    // Merges up to about pages pages of the text table's segments; more
    // says whether any may be left. kStoreOk or kStoreIOError. Not while a
    // batch is in hand.
    int MergeSegments(int pages, bool& more);
    // Text rows held, as of the last commit.
    int64_t Rows();

private:
    // The batch thread's work: inserts the rows placed until every one is,
    // then waits for Finish's word and commits or rolls back.
    void RunBatch();

    std::unique_ptr<CSQLDatabase> db;
    CIndexCheckpointer checkpointer;  // hooked to db
    std::unique_ptr<CThread> batchThread;

    std::mutex lock;
    std::condition_variable wake;
    const std::vector<IndexedMessage>* messages = nullptr;  // of the batch in hand
    std::vector<int64_t> ids;   // guarded by lock; placed so far
    bool placedAll = false;     // guarded by lock
    bool inserted = false;      // guarded by lock; every row is in
    int insertResult = kStoreOk;  // guarded by lock
    int decision = 0;           // guarded by lock; 1 commit, -1 roll back
    int finishResult = kStoreOk;  // guarded by lock
};
