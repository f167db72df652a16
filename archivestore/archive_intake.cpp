// The intake thread.
#include "archivestore/archive_intake.h"

#include "archivestore/archive_store.h"
#include "archivestore/archive_input_folder.h"
#include "archivestore/pending_answer.h"
#include "archivestore/prepared_file.h"
#include "archivestore/spool_batch_writer.h"
#include "core/logs/log.h"
#include "net/archiveproto/archive_proto.h"
#include "net/multipart_reader.h"
#include "net/http_request.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Also the size of TakeLocal's read buffer: a file of 2.5 MiB is copied in three reads, and the
// plain message check sees at most this much of it.
constexpr size_t kIntakeReadChunk = 1 << 20;

// Writes each part of an upload as a record of the batch; parts larger
// than the limit are dropped and counted as refused.
class CUploadToBatch : public CMultipartSink {
public:
    // The sink borrows the writer, whose batch must be open already, and lives for one upload, so
    // taken and refused count that upload alone.
    CUploadToBatch(CSpoolBatchWriter& writer, int index, int64_t maxFile)
        : writer(writer), index(index), maxFile(maxFile)
    {
    }
    // The record is begun before the part's size is known; EndPart decides whether it stays. The
    // state of the part before is cleared here so that one oversized part does not condemn the
    // next.
    int BeginPart(std::string_view headers) override
    {
        size = 0;
        tooLarge = false;
        fileName.clear();
        MultipartDispositionParam(headers, "filename", fileName);
        return writer.BeginRecord(index, fileName);
    }
    // The size is added up before the test, so a part of exactly maxFile bytes passes. With a
    // limit of 10 and pieces of 6 and 6, the first is appended, the second makes 12 and is
    // skipped. The answer is then still 0, so that the parts after it are read.
    int PartData(const char* data, size_t length) override
    {
        size += static_cast<int64_t>(length);
        if (tooLarge || size > maxFile) {
            tooLarge = true;
            return 0;
        }
        return writer.Append(data, length);
    }
    // Dropping the record also takes back the bytes appended before the limit was passed. If
    // EndRecord fails, the count made just before it does no harm, as AppendUpload passes taken on
    // only for a complete upload.
    int EndPart() override
    {
        if (tooLarge) {
            refused.push_back({fileName, ArchiveRefusal::kTooLarge});
            return writer.DropRecord();
        }
        ++taken;
        return writer.EndRecord();
    }
    int64_t taken = 0;
    std::vector<ArchiveRefusedFile> refused;

private:
    CSpoolBatchWriter& writer;
    int index;
    int64_t maxFile;
    int64_t size = 0;
    bool tooLarge = false;
    std::string fileName;
};

}  // namespace

// Defined here, where CHTTPSpoolFile is complete: the header only declares it, and unique_ptr
// needs the whole type to delete it.
CIntakeJob::CIntakeJob() = default;
CIntakeJob::~CIntakeJob() = default;

CArchiveIntake::CArchiveIntake(CArchiveStore& owner) : store(owner) {}

// Run uses the queue, the writer and the buffer, so the thread must end before they are destroyed.
CArchiveIntake::~CArchiveIntake()
{
    Stop();
}

void CArchiveIntake::Start()
{
    thread.StartBody([this](std::stop_token stop) { Run(stop); });
}

void CArchiveIntake::Stop()
{
    thread.Stop();
}

// The lock is released before the notification, so the woken thread need not wait for it.
void CArchiveIntake::Submit(std::unique_ptr<CIntakeJob> job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

// Each turn takes either a run of uploads or a single local add, in the order they were queued.
// With upload, upload, local, upload waiting, the turns are two uploads, the local add, then the
// last upload.
void CArchiveIntake::Run(std::stop_token stop)
{
    for (;;) {
        std::unique_ptr<CIntakeJob> job;
        // Uploads queued one after another, taken together.
        std::vector<std::unique_ptr<CIntakeJob>> uploads;
        {
            std::unique_lock<std::mutex> guard(lock);
            // A stop request ends the wait too, but the loop returns only on an empty queue, so
            // jobs queued before the stop are still answered.
            wake.wait(guard, stop, [this] { return !jobs.empty(); });
            if (jobs.empty())
                return;
            // Taking stops at the first local add, so that a later upload does not overtake it.
            while (!jobs.empty() && jobs.front()->upload && uploads.size() < kIntakeGroupJobs) {
                uploads.push_back(std::move(jobs.front()));
                jobs.pop_front();
            }
            if (uploads.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            }
        }
        // Measured once an add: the reserve's check and the answer's figure.
        const int64_t free = store.FreeBytes();
        freeBytes = free;
        const int64_t reserve = store.DiskReserve();
        // A negative figure refuses nothing, and free space equal to the reserve still passes.
        if (free >= 0 && free < reserve) {
            // A local add joins the list so that one loop refuses both kinds. Its files have not
            // been opened yet and stay where they are.
            if (job)
                uploads.push_back(std::move(job));
            for (std::unique_ptr<CIntakeJob>& refusedJob : uploads) {
                if (store.Log())
                    store.Log()->Printf(kLogWarning, kLogCritical,
                                        "Add from %s refused: %lld bytes free, below the reserve of %lld",
                                        refusedJob->peer.c_str(), static_cast<long long>(free),
                                        static_cast<long long>(reserve));
                Answer(*refusedJob, 507, 0, {});
            }
            continue;
        }
        if (!uploads.empty()) {
            TakeUploads(uploads);
            continue;
        }
        int64_t taken = 0;
        std::vector<ArchiveRefusedFile> refused;
        // Closed after the answer: the last close of an unlinked file frees
        // its blocks, work the client need not wait for.
        std::vector<CConfinedFile> sources;
        int status = TakeLocal(*job, sources, taken, refused);
        // Done whatever the status, so TakeLocal can return early without clearing away the batch
        // it had open.
        writer.Discard();
        Answer(*job, status, taken, refused);
    }
}

// Copies the files into one batch, commits it, then deletes the sources. Of three paths with one
// too large, two are taken, one is refused and the status is 403. A 500 comes before the
// deletions, so the sources are all still there and taken stays 0.
int CArchiveIntake::TakeLocal(CIntakeJob& job, std::vector<CConfinedFile>& sources, int64_t& taken,
                              std::vector<ArchiveRefusedFile>& refused)
{
    readBuffer.resize(kIntakeReadChunk);
    bool opened = false;
    const CInputFolder& folder = store.InputFolder(job.index);
    for (const ArchiveAddPath& item : job.files) {
        CConfinedFile file;
        const int found = item.valid ? folder.OpenFile(item.path, store.Settings().maxFile, file) : kStoreRefused;
        if (found != kStoreOk) {
            const ArchiveRefusal reason = found == kStoreTooLarge ? ArchiveRefusal::kTooLarge : ArchiveRefusal::kNotAllowed;
            refused.push_back({item.path, reason});
            if (store.Log())
                store.Log()->Printf(kLogWarning, kLogGeneral, "Refused file from %s (%s): %s", job.peer.c_str(),
                                    ArchiveRefusalName(reason), item.path.c_str());
            continue;
        }
        // The batch is opened at the first file accepted, so a list of nothing but refused paths
        // uses up no batch number.
        if (!opened) {
            if (writer.Open(store.SpoolFd(), store.nextSeq++) != kStoreOk)
                return 500;
            opened = true;
        }
        if (writer.BeginRecord(job.index, file.name) != kStoreOk)
            return 500;
        // At most the size found when the file was opened is copied; bytes added since are left
        // out. An empty file skips the loop and becomes an empty record.
        int64_t copied = 0;
        bool failed = false;
        bool plain = false;
        while (copied < file.size) {
            size_t want = static_cast<size_t>(std::min<int64_t>(file.size - copied, kIntakeReadChunk));
            ssize_t n = read(file.fd, readBuffer.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            // Only the first read is examined, since the kind of file shows at its start; the
            // check applies to the message index alone.
            if (n > 0 && copied == 0 && job.index == kArchiveIndexEml &&
                IsPlainMessage(std::string_view(readBuffer.data(), static_cast<size_t>(n)))) {
                plain = true;
                break;
            }
            // A read of 0 means the file ended before the size it had when opened.
            if (n <= 0 || writer.Append(readBuffer.data(), static_cast<size_t>(n)) != kStoreOk) {
                failed = true;
                break;
            }
            copied += n;
        }
        if (plain) {
            // Left where it is: its sender and recipients are quarn's
            // to find when it imports the folder.
            if (writer.DropRecord() != kStoreOk)
                return 500;
            refused.push_back({item.path, ArchiveRefusal::kNotMessageFile});
            if (store.Log())
                store.Log()->Printf(kLogWarning, kLogGeneral,
                                    "Refused file from %s (%s): %s is a plain message, not a .twml message file",
                                    job.peer.c_str(), ArchiveRefusalName(ArchiveRefusal::kNotMessageFile),
                                    item.path.c_str());
            continue;
        }
        if (failed) {
            // Shortened while being read: left where it is for another try.
            if (writer.DropRecord() != kStoreOk)
                return 500;
            refused.push_back({item.path, ArchiveRefusal::kChanged});
            continue;
        }
        if (writer.EndRecord() != kStoreOk)
            return 500;
        // Added only once its record is ended, so sources matches the batch's records one for one,
        // and nothing else is deleted below.
        sources.push_back(std::move(file));
    }
    // Nothing was taken, so nothing is committed: an empty list gets 200, one with refused files
    // 403.
    if (sources.empty())
        return refused.empty() ? 200 : 403;
    // The commit must come before the deletions: a crash between them leaves a file in both places
    // rather than in neither.
    if (writer.Commit() != kStoreOk)
        return 500;
    store.BatchSpooled(writer.Number(), writer.Records());
    taken = static_cast<int64_t>(sources.size());
    // A name that now refers to another file keeps it.
    for (const CConfinedFile& source : sources)
        source.RemoveIfUnchanged();
    return refused.empty() ? 200 : 403;
}

// The uploads share a batch but not their fate. If the second of three is malformed, its records
// are dropped, the other two are committed together, and the answers are 200, 400 and 200.
void CArchiveIntake::TakeUploads(std::vector<std::unique_ptr<CIntakeJob>>& uploads)
{
    struct Outcome {
        // The default stands for every upload when the batch cannot be opened.
        int status = 500;
        int64_t taken = 0;
        std::vector<ArchiveRefusedFile> refused;
    };
    std::vector<Outcome> outcomes(uploads.size());
    if (writer.Open(store.SpoolFd(), store.nextSeq++) == kStoreOk) {
        for (size_t i = 0; i < uploads.size(); ++i) {
            Outcome& outcome = outcomes[i];
            // Marks where this upload's records begin, so that a failure can take them back
            // without touching those of the uploads before it.
            const CSpoolBatchWriter::Mark mark = writer.Position();
            outcome.status = AppendUpload(*uploads[i], outcome.taken, outcome.refused);
            if (outcome.status != 200 && outcome.status != 403) {
                outcome.taken = 0;
                if (writer.DropSince(mark) != kStoreOk)
                    outcome.status = 500;
            }
        }
        // One sync for them all; none is answered before it.
        if (writer.Records() > 0) {
            if (writer.Commit() == kStoreOk) {
                store.BatchSpooled(writer.Number(), writer.Records());
            } else {
                // Uploads counted as taken now become 500 with no files; one that had already
                // failed keeps its own status.
                for (Outcome& outcome : outcomes)
                    if (outcome.status == 200 || outcome.status == 403)
                        outcome = Outcome{};
            }
        }
    }
    writer.Discard();
    for (size_t i = 0; i < uploads.size(); ++i)
        Answer(*uploads[i], outcomes[i].status, outcomes[i].taken, std::move(outcomes[i].refused));
}

int CArchiveIntake::AppendUpload(CIntakeJob& job, int64_t& taken, std::vector<ArchiveRefusedFile>& refused)
{
    CUploadToBatch sink(writer, job.index, store.Settings().maxFile);
    CMultipartReader reader(job.boundary, job.oldFraming, sink);
    // The reader opens the body by its path, so bytes still in the stdio buffer must reach the
    // file first.
    if (job.upload->file)
        fflush(job.upload->file);
    int result = reader.ReadFile(job.upload->path.data);
    job.upload.reset();
    if (result == kMultipartUnreadable)
        return 500;
    if (result != kMultipartComplete) {
        if (store.Log())
            store.Log()->Printf(kLogWarning, kLogGeneral, "Upload from %s could not be read (%d)", job.peer.c_str(),
                                result);
        // A stopped read is answered 500 like an unreadable body; what remains is laid to the
        // body's framing and answered 400.
        return result == kMultipartStopped ? 500 : 400;
    }
    refused = std::move(sink.refused);
    taken = sink.taken;
    return refused.empty() ? 200 : 403;
}

// Uses the free space Run measured for this add, so Status need not measure it again. The number
// refused is read before the list is moved away.
void CArchiveIntake::Answer(CIntakeJob& job, int status, int64_t taken, std::vector<ArchiveRefusedFile> refused)
{
    ArchiveStoreStatus state = store.Status(freeBytes);
    state.taken = taken;
    state.refused = static_cast<int64_t>(refused.size());
    state.refusedFiles = std::move(refused);
    job.answer->Complete(ArchiveHttpAnswer(status, FormatArchiveStoreStatus(state)));
}
