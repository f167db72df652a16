// The intake thread: each local add becomes one spool batch, written,
// fdatasync'd, renamed into place and its folder fsync'd; only then are
// the sources of local files unlinked and the answer completed. Uploads
// waiting together share one batch and its syncs (up to kIntakeGroupJobs),
// and each is answered once that batch is durable. A refused file makes
// the answer 403, naming the file and why, a data folder below its reserve
// 507, so the client stops posting them again; good files are still taken.
#pragma once

#include "archivestore/spool_batch_writer.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"
#include "platform/thread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <vector>

class CArchiveStore;
class CConfinedFile;
class CHTTPSpoolFile;
class CPendingAnswer;

struct CIntakeJob {
    int index = 0;
    std::vector<ArchiveAddPath> files;       // a local add
    std::unique_ptr<CHTTPSpoolFile> upload;  // or an upload's spooled body
    std::string boundary;
    bool oldFraming = false;
    std::string peer;
    std::shared_ptr<CPendingAnswer> answer;

    CIntakeJob();
    ~CIntakeJob();
};

// Uploads waiting together that share one spool batch, at most.
inline constexpr size_t kIntakeGroupJobs = 8;

class CArchiveIntake {
public:
    explicit CArchiveIntake(CArchiveStore& store);
    CArchiveIntake(const CArchiveIntake&) = delete;
    CArchiveIntake& operator=(const CArchiveIntake&) = delete;
    ~CArchiveIntake();

    void Start();
    // Finishes the jobs queued, then ends the thread.
    void Stop();
    void Submit(std::unique_ptr<CIntakeJob> job);

private:
    void Run(std::stop_token stop);
    // The status of the answer.
    // sources receives the files taken, still open; refused the others.
    int TakeLocal(CIntakeJob& job, std::vector<CConfinedFile>& sources, int64_t& taken,
                  std::vector<ArchiveRefusedFile>& refused);
    // Takes uploads into one batch, committed once for all, and answers
    // each.
    void TakeUploads(std::vector<std::unique_ptr<CIntakeJob>>& uploads);
    // Appends the parts of job's upload to the open batch; the status of its
    // answer, its records dropped again unless 200 or 403.
    int AppendUpload(CIntakeJob& job, int64_t& taken, std::vector<ArchiveRefusedFile>& refused);
    // Completes the answer: the store's status with the files taken and
    // those refused, named, and the free space measured for the add.
    void Answer(CIntakeJob& job, int status, int64_t taken, std::vector<ArchiveRefusedFile> refused);

    CArchiveStore& store;
    // The thread's own, kept from job to job: a megabyte allocated and
    // faulted in again for every request cost more than its parse.
    CSpoolBatchWriter writer;
    std::string readBuffer;
    int64_t freeBytes = -1;  // the data folder's, measured for the add in hand
    std::mutex lock;
    std::condition_variable_any wake;
    std::deque<std::unique_ptr<CIntakeJob>> jobs;  // guarded by lock
    CThread thread{"ArchiveIntake"};
};
