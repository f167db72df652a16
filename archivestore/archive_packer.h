// The packer thread: checks the packs at start (cutting the active pack's
// torn tail, filling the catalog), then turns each spool batch, oldest
// first, into pack records: a blob per new message (keyed by SHA-256 of
// its raw bytes), an arrival per new envelope and an attachment record per
// new .xml file holding records. A file that does not parse goes to
// quarantine/. The pack is synced before the index commits the batch and
// the batch is unlinked, so a crash between them only repeats work that
// the keys then skip.
#pragma once

#include "archivestore/archive_index.h"
#include "archivestore/pack_writer.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <vector>
#include <string_view>
#include <thread>

class CArchiveStore;
struct SpoolRecord;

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
    void Run();
    // Opens the index, scans every pack, indexes the arrivals the index
    // lacks, and opens the writer on the last pack. kStoreOk.
    int OpenPacks();
    // Indexes the arrival records at places (pack, offset) from the packs.
    int IndexFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places);
    // Indexes the records of the .xml files at places from the packs.
    int IndexFilesFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places);
    // A reference that neither the index nor this batch has.
    int64_t DrawRef();
    int PackBatch(uint64_t number);
    int PackRecord(const SpoolRecord& record, int64_t arrived, uint64_t batch, size_t position);
    int Quarantine(std::string_view bytes, uint64_t batch, size_t position, const char* suffix);
    // Sleeps to keep the thread's share of the time at the nice setting.
    void Rest(double busySeconds);

    CArchiveStore& store;
    CPackWriter writer;
    std::vector<IndexedMessage> indexing;      // of the batch in hand
    std::vector<IndexedAttachmentFile> attaching;  // of the batch in hand
    std::unordered_set<int64_t> batchRefs;     // drawn for it
    bool quarantined = false;                  // it put a file into quarantine/
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;  // guarded by lock
    bool paused = false;    // guarded by lock
    bool woken = true;      // guarded by lock; set at first for batches left from before
    std::thread thread;
};
