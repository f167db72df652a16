// The packer thread: checks the packs at start (cutting them to the end the
// index recorded, filling the catalog), then turns the spool's batches,
// oldest first as the store's spool index lists them, into pack records: a blob per new message (keyed by SHA-256
// of its raw bytes), an arrival per new envelope and an attachment record
// per new .xml file holding records. A file that does not parse goes to
// quarantine/. The batches waiting are taken in groups (up to the
// settings' groupFiles files), each indexed in one transaction: a commit
// and its sync cost the same for a few rows as for thousands, and FTS5
// writes a segment per commit that later merges must read again. Three
// stages run at once, in order: worker threads (pack_workers.h) prepare a
// group's files, this thread appends the group before to the pack, and an
// indexing thread syncs and indexes the one before that. The pack is
// synced before the index commits the group with the packs' end after it,
// and its batches are unlinked after; bytes past the recorded end belong
// to no committed group and are cut at the next start, while the batches
// still in the spool are packed again. With the spool empty, the thread
// merges the index's full-text segments, which commits leave unmerged.
#pragma once

#include "archivestore/archive_index.h"
#include "archivestore/pack_workers.h"
#include "archivestore/prepared_file.h"
#include "archivestore/pack_writer.h"
#include "archivestore/spool_batch_reader.h"
#include "platform/job_thread.h"
#include "platform/thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <string_view>

class CArchiveStore;

class CArchivePacker {
public:
    explicit CArchivePacker(CArchiveStore& store);
    CArchivePacker(const CArchivePacker&) = delete;
    CArchivePacker& operator=(const CArchivePacker&) = delete;
    ~CArchivePacker();

    void Start();
    // Ends the thread after the batch in hand.
    void Stop();
    void Wake();
    void SetPaused(bool paused);

private:
    // A spool batch taken from the spool, its files being prepared.
    struct TakenBatch {
        SpoolBatchEntry spooled;
        CSpoolBatchReader reader;
        int opened = kStoreOk;  // what reader.Open said
        std::vector<PreparedFile> files;
    };
    // Batches following each other in the spool, indexed together.
    struct TakenGroup {
        std::vector<std::unique_ptr<TakenBatch>> batches;
        // Each file being prepared: its batch and its place there.
        std::vector<std::pair<TakenBatch*, size_t>> pieces;
        uint64_t Last() const { return batches.back()->spooled.number; }
    };
    // A group whose records are in the pack, synced and indexed on a
    // thread of its own while the packer appends the next.
    struct AppendedGroup {
        std::unique_ptr<TakenGroup> group;
        uint64_t first = 0, last = 0;          // its batches' numbers
        std::vector<IndexedMessage> messages;  // its rows
        std::vector<IndexedAttachmentFile> files;
        std::vector<uint64_t> batches;         // its batches' numbers, unlinked once indexed
        int64_t packed = 0;                    // files leaving the queue then
        PackPosition end;                      // of the packs after its records
        bool quarantined = false;              // it put a file into quarantine/
    };

    void Run(std::stop_token stop);
    // Opens the index, cuts the packs to the end it recorded (else the last
    // pack to its last whole record), scans every pack, indexes the
    // arrivals the index lacks, and opens the writer on the last pack.
    // kStoreOk.
    int OpenPacks(CPackWorkers& workers);
    // Removes the pack bytes past end, the place the index recorded.
    int CutPacks(const std::vector<uint64_t>& numbers, const PackPosition& end);
    // Indexes the arrival records at places (pack, offset) from the packs,
    // read back and parsed on workers; with ids (one per place), only the
    // text rows of the messages indexed already under them.
    int IndexFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places, CPackWorkers& workers,
                       const std::vector<int64_t>* ids = nullptr);
    // Indexes the records of the .xml files at places from the packs.
    int IndexFilesFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places);
    // Takes ref for the group in hand; false when the index or the group
    // has it already. A ref drawn by a worker is looked for in knownRefs,
    // one drawn again in the index itself.
    bool TakeRef(int64_t ref, bool drawnAgain);
    // Packs the spool's batches, oldest first, a group prepared by workers
    // while the one before is appended, and indexed while the one after is
    // appended, until the spool is empty, the packer is stopped or paused,
    // or a batch fails (its result); every group appended is indexed (or
    // failed) when it returns.
    int PackSpool(CPackWorkers& workers);
    // Opens the batches numbered after number, as many as a group takes
    // (the first whatever it holds, then while the files stay within the
    // settings' groupFiles), and has workers prepare their files; null when
    // there is none.
    std::unique_ptr<TakenGroup> TakeGroup(uint64_t after, CPackWorkers& workers);
    bool StoppingOrPaused();
    // Appends the records of group's files to the pack and writes them
    // out, filling in the rest of group: its rows, batches and the packs'
    // end. kStoreOk, or the failure.
    int AppendGroup(AppendedGroup& group);
    // Syncs the pack, indexes group, commits with its end of the packs,
    // unlinks its batches; the packer frees it once the next group is handed
    // over (FinishIndexing). Runs on the indexing thread.
    int IndexGroup(AppendedGroup& group);
    // Hands group to the indexing thread (the one before finished).
    void StartIndexing(std::unique_ptr<AppendedGroup> group);
    // Waits for the group being indexed, if any: kStoreOk, or its failure.
    // The group is kept in retired, to be freed once the next is under way.
    int FinishIndexing();
    int PackFile(PreparedFile& file, const SpoolRecord& record, int64_t arrived, uint64_t batch, size_t position);
    int Quarantine(const SpoolRecord& record, uint64_t batch, size_t position);
    // Merges the index's full-text segments a step at a time while the
    // packer has nothing to pack and is not paused or stopped.
    void MergeWhileIdle();
    // Logs that the pause holds the files of the queue back: once a pause,
    // when the packer first finds work while paused.
    void TellPausedWork();
    // Sleeps to keep the thread's share of the time at the nice setting.
    void Rest(double busySeconds);

    CArchiveStore& store;
    CPackWriter writer;
    std::vector<IndexedMessage> indexing;      // of the group in hand
    std::vector<IndexedAttachmentFile> attaching;  // of the group in hand
    std::unordered_set<int64_t> batchRefs;     // drawn for it
    std::unordered_set<int64_t> knownRefs;     // of its workers' refs, those the index has
    std::unordered_set<int64_t> flightRefs;    // drawn for the group being indexed
    std::unique_ptr<AppendedGroup> inFlight;   // the group being indexed
    std::unique_ptr<AppendedGroup> retired;    // the group indexed last, not yet freed
    CJobThread indexer{"ArchiveIndexer"};       // indexes it, group after group
    CJobThread syncer{"PackSync"};              // syncs a group's pack while the indexer adds its rows
    int indexed = kStoreOk;                    // what indexing it gave; read after the join
    bool quarantined = false;                  // it put a file into quarantine/
    bool unmerged = true;                      // the index may have segments to merge
    std::mutex lock;
    std::condition_variable_any wake;
    bool paused = false;    // guarded by lock
    bool woken = true;      // guarded by lock; set at first for batches left from before
    bool pauseTold = false;  // guarded by lock; the pause's held work was logged
    CThread thread{"ArchivePacker"};
};
