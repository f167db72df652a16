// The archive store: its folders under the data folder (spool/, packs/,
// quarantine/), the intake that makes every add durable before it is
// answered (archive_intake.h), the packer that moves spooled files into
// content-addressed packs (archive_packer.h), the catalog of what the
// packs hold and the spool's batches waiting for the packer. Until the
// packs have been checked at start the store says it is initializing; adds
// are spooled meanwhile.
#pragma once

#include "archivestore/pack_catalog.h"
#include "archivestore/spool_index.h"
#include "archivestore/store_result.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArchiveIndex;
class CArchiveIntake;
class CArchivePacker;
class CHTTPSpoolFile;
class CInputFolder;
class CLog;
class CPendingAnswer;

struct ArchiveStoreSettings {
    std::string dataFolder = "archive/";
    std::string inputFolders[2] = {"archive/queue/", "temp/attachxml/"};  // by ArchiveIndex
    int64_t diskReserve = 1024LL << 20;  // bytes the data folder keeps free, at the start
    int64_t maxFile = 256LL << 20;       // largest file taken
    uint64_t packSize = 1ULL << 30;      // a pack is sealed past this
    int32_t niceJob = 98;                // percent of the time the packer may be busy
    size_t textLimit = 1 << 20;          // bytes of text indexed of one message
    int32_t packThreads = 0;             // threads preparing files for the packs; 0: one per core but one
    size_t groupFiles = 4096;            // files of the spool batches indexed in one transaction, at most
    int32_t queryThreads = 4;            // threads answering the query port
    int32_t queryTimeout = 10;           // seconds a query statement may run
    int32_t maxBatch = 500;              // rows a query page holds at most
};

class CArchiveStore {
public:
    CArchiveStore();
    CArchiveStore(const CArchiveStore&) = delete;
    CArchiveStore& operator=(const CArchiveStore&) = delete;
    // Stops the threads.
    ~CArchiveStore();

    // Makes and opens the folders, removes unfinished spool files, lists
    // the batches waiting in the spool (the only listing of the spool; the
    // threads keep Spool() up to date) and starts the intake and packer
    // threads. kStoreOk or kStoreIOError.
    // log (not owned) may be null.
    int Open(const ArchiveStoreSettings& settings, CLog* log);
    // Ends the threads after the work in hand; the store can be opened again.
    void Close();
    // Waits until the store is ready (true) or cannot become so (false).
    bool AwaitReady();

    // Queues a local add of files for index (ArchiveIndex); answer is
    // completed once the files are durable (or refused) and the sources of
    // taken files are gone.
    void AddLocal(int index, std::vector<ArchiveAddPath> files, const std::string& peer,
                  std::shared_ptr<CPendingAnswer> answer);
    // Queues an upload whose body is spooled in file (taken over): parts
    // delimited by boundary, in the old framing or as multipart.
    void AddUpload(int index, std::unique_ptr<CHTTPSpoolFile> file, const std::string& boundary, bool oldFraming,
                   const std::string& peer, std::shared_ptr<CPendingAnswer> answer);

    // The state, queue, free space, reserve and file limit (taken and
    // refused 0); below the reserve when the free space is known and less.
    ArchiveStoreStatus Status() const { return Status(FreeBytes()); }
    // The same with the free bytes the caller measured (FreeBytes) just now.
    ArchiveStoreStatus Status(int64_t freeBytes) const;
    // Pausing stops the packer, not the intake.
    void SetPaused(bool paused);
    void SetNiceJob(int32_t percent) { niceJob = percent; }
    // The bytes the data folder keeps free, as configured now: adds are
    // refused (507) below it.
    void SetDiskReserve(int64_t bytes) { diskReserve = bytes; }
    int64_t DiskReserve() const { return diskReserve; }

    // Where the HTTP layer spools uploads: beside the spool, on its file system.
    std::string UploadFolder() const;
    const ArchiveStoreSettings& Settings() const { return settings; }
    CPackCatalog& Catalog() { return catalog; }
    // The spool's committed batches not yet packed.
    CSpoolIndex& Spool() { return spool; }
    // Whether the spool held batches when the store was opened: batches
    // that may have written to the packs before the index committed them.
    bool SpoolLeftAtOpen() const { return spoolLeftAtOpen; }
    // The message index; opened by the packer before the store is ready.
    CArchiveIndex& Index() { return *index; }
    CLog* Log() const { return log; }
    int SpoolFd() const { return spoolFd; }
    int PacksFd() const { return packsFd; }
    int QuarantineFd() const { return quarantineFd; }
    const CInputFolder& InputFolder(int index) const { return *inputs[index]; }
    // Free bytes of the data folder; kStoreUnread when unknown.
    int64_t FreeBytes() const;
    int32_t NiceJob() const { return niceJob; }

    // Shared with the threads.
    std::atomic<int64_t> queue{0};    // files spooled, not yet in packs
    std::atomic<bool> ready{false};   // the packs are checked
    std::atomic<bool> broken{false};  // the packs or the index cannot be opened
    std::atomic<uint64_t> nextSeq{1}; // of the next spool batch
    // Takes batch number, now durable in the spool with records files, into
    // the queue and Spool(), and tells the packer. Called by the intake.
    void BatchSpooled(uint64_t number, int32_t records);

private:
    ArchiveStoreSettings settings;
    CLog* log = nullptr;
    int dataFd = -1;
    int spoolFd = -1;
    int packsFd = -1;
    int quarantineFd = -1;
    std::atomic<int32_t> niceJob{98};
    std::atomic<int64_t> diskReserve{ArchiveStoreSettings().diskReserve};
    std::unique_ptr<CInputFolder> inputs[2];
    CPackCatalog catalog;
    CSpoolIndex spool;
    bool spoolLeftAtOpen = false;
    std::unique_ptr<CArchiveIndex> index;
    std::unique_ptr<CArchiveIntake> intake;
    std::unique_ptr<CArchivePacker> packer;
};

// The numbers of the files "<n><suffix>" in folderFd, ascending.
std::vector<uint64_t> ListNumberedFiles(int folderFd, const char* suffix);
// The files spool batch number under spoolFd says it holds (its trailer's
// count, unchecked), as the queue counts them; 0 when it cannot be read.
int64_t BatchRecordCount(int spoolFd, uint64_t number);
