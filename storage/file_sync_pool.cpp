#include "storage/file_sync_pool.h"

#include "storage/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Syncs one file (its data) or folder; false when that failed.
bool SyncPath(const std::string& path, bool folder)
{
    int fd = folder ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : OpenStoreFile(path.c_str(), O_RDONLY);
    // A file gone since (moved on, replaced) is the concern of its folder's
    // sync.
    if (fd < 0)
        return !folder && errno == ENOENT;
    bool ok = (folder ? fsync(fd) : fdatasync(fd)) == 0;
    close(fd);
    return ok;
}

// Writes a file's dirty pages to the device and waits for them, without a
// commit or a cache flush; false when that failed or the file is gone.
bool WriteOutPath(const std::string& path)
{
    const int fd = OpenStoreFile(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = sync_file_range(fd, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                        SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    close(fd);
    return ok;
}

}  // namespace

CFileSyncPool::CFileSyncPool() : sync(SyncPath)
{
}

void CFileSyncPool::SetSyncer(Syncer syncer)
{
    std::lock_guard<std::mutex> guard(mutex);
    sync = syncer ? std::move(syncer) : Syncer(SyncPath);
}

CFileSyncPool::~CFileSyncPool()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        ending = true;
    }
    wake.notify_all();
    for (std::unique_ptr<CThread>& worker : workers)
        worker->Stop();
}

CFileSyncPool::Told CFileSyncPool::Finish(const Job& job, bool ok)
{
    if (job.forWait)
        failed = failed || !ok;
    Told told;
    for (const std::shared_ptr<Batch>& batch : job.batches) {
        batch->failed = batch->failed || !ok;
        if (--batch->remaining == 0)
            told.emplace_back(batch, !batch->failed);
    }
    return told;
}

void CFileSyncPool::Carry(const std::shared_ptr<Batch>& batch, bool synced)
{
    if (synced && (batch->then || batch->move)) {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        if (batch->then) {
            BatchStep then = std::move(batch->then);
            batch->then = nullptr;
            synced = then(folders);
        } else {
            MoveStep move = std::move(batch->move);
            batch->move = nullptr;
            synced = move(files, folders);
        }
        if (synced && (!files.empty() || !folders.empty())) {
            std::unique_lock<std::mutex> guard(mutex);
            batch->remaining = files.size() + folders.size();
            QueueOrRun(guard, files, folders, batch);
            return;
        }
    }
    if (BatchDone done = std::move(batch->done)) {
        batch->done = nullptr;
        done(synced);
    }
}

void CFileSyncPool::RunHere(std::deque<Job> jobs)
{
    for (const Job& job : jobs) {
        const bool ok = Run(job);
        Told told;
        {
            std::lock_guard<std::mutex> guard(mutex);
            told = Finish(job, ok);
        }
        for (auto& [batch, synced] : told)
            Carry(batch, synced);
    }
}

void CFileSyncPool::Work()
{
    std::unique_lock<std::mutex> guard(mutex);
    for (;;) {
        // A sleeper rises only for a wake handed out (or the end), and
        // sleeps again when a busy thread took the job meanwhile.
        while (queue.empty()) {
            if (ending)
                return;
            ++sleeping;
            wake.wait(guard, [this] { return wakes > 0 || ending; });
            --sleeping;
            if (wakes > 0)
                --wakes;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        ++busy;
        guard.unlock();
        const bool ok = Run(job);
        guard.lock();
        Told told = Finish(job, ok);
        if (!told.empty()) {
            // Still counted busy: a step's folders are queued before Wait
            // can see the pool idle.
            guard.unlock();
            for (auto& [batch, synced] : told)
                Carry(batch, synced);
            guard.lock();
        }
        if (--busy == 0 && queue.empty())
            idle.notify_all();
    }
}

bool CFileSyncPool::Run(const Job& job)
{
    if (job.writeOut)
        return WriteOutPath(job.path);
    if (job.removals.empty())
        return sync(job.path, job.folder);
    std::vector<std::string> folders;
    for (const std::string& path : job.removals) {
        std::remove(path.c_str());
        std::string folder = std::filesystem::path(path).parent_path().string() + "/";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    bool ok = true;
    for (const std::string& folder : folders)
        ok = sync(folder, true) && ok;
    return ok;
}

bool CFileSyncPool::Staff(size_t added)
{
    while (workers.size() < std::min(kThreads, queue.size() + busy)) {
        auto worker = std::make_unique<CThread>("FileSync");
        if (worker->StartBody([this](std::stop_token) { Work(); }) != 1)
            break;
        workers.push_back(std::move(worker));
    }
    if (workers.empty())
        return false;
    // One sleeper per new job, and none already woken: the others would only
    // wake to find the queue taken, and a busy thread takes the next job
    // without sleeping.
    for (size_t woken = std::min(added, sleeping - wakes); woken > 0; --woken) {
        ++wakes;
        wake.notify_one();
    }
    return true;
}

bool CFileSyncPool::Queue(std::vector<std::string>& files, std::vector<std::string>& folders,
                          const std::shared_ptr<Batch>& batch)
{
    const size_t before = queue.size();
    auto waiters = [&batch] { return batch ? std::vector<std::shared_ptr<Batch>>{batch} : std::vector<std::shared_ptr<Batch>>{}; };
    for (std::string& file : files)
        queue.push_back(Job{std::move(file), false, !batch, waiters(), {}});
    for (std::string& folder : folders) {
        // A sync of this folder that has not begun yet begins after the
        // caller's changes to it, so it serves them too: under load many
        // hand-offs share one folder sync instead of queueing one each.
        auto waiting = std::find_if(queue.begin(), queue.end(),
                                    [&folder](const Job& job) { return job.folder && job.path == folder; });
        if (waiting == queue.end()) {
            queue.push_back(Job{std::move(folder), true, !batch, waiters(), {}});
        } else if (batch) {
            waiting->batches.push_back(batch);
        } else {
            waiting->forWait = true;
        }
    }
    files.clear();
    folders.clear();
    return Staff(queue.size() - before);
}

void CFileSyncPool::StartRemoval(std::vector<std::string>& files, BatchDone done)
{
    if (files.empty()) {
        if (done)
            done(true);
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->remaining = 1;
    batch->done = std::move(done);
    Job job;
    job.removals.swap(files);
    job.batches.push_back(batch);
    std::unique_lock<std::mutex> guard(mutex);
    queue.push_back(job);
    if (Staff(1))
        return;
    // No thread to be had: here and now, told outside the lock.
    queue.pop_back();
    guard.unlock();
    const bool ok = Run(job);
    if (batch->done)
        batch->done(ok);
}

void CFileSyncPool::Start(std::vector<std::string>& files, std::vector<std::string>& folders)
{
    std::unique_lock<std::mutex> guard(mutex);
    QueueOrRun(guard, files, folders, nullptr);
}

void CFileSyncPool::StartBatch(std::vector<std::string>& files, std::vector<std::string>& folders, BatchDone done)
{
    StartStaged(files, folders, nullptr, std::move(done));
}

void CFileSyncPool::StartBatchThen(std::vector<std::string>& files, BatchStep then, BatchDone done)
{
    std::vector<std::string> folders;
    StartStaged(files, folders, std::move(then), std::move(done));
}

void CFileSyncPool::StartWrittenThenSync(std::vector<std::string>& files, MoveStep then, BatchDone done)
{
    auto batch = std::make_shared<Batch>();
    batch->remaining = files.size();
    batch->move = std::move(then);
    batch->done = std::move(done);
    if (files.empty()) {
        Carry(batch, true);
        return;
    }
    std::unique_lock<std::mutex> guard(mutex);
    const size_t before = queue.size();
    for (std::string& file : files) {
        Job job;
        job.path = std::move(file);
        job.batches.push_back(batch);
        job.writeOut = true;
        queue.push_back(std::move(job));
    }
    files.clear();
    if (Staff(queue.size() - before))
        return;
    // No thread to be had: here and now, batches carried outside the lock.
    std::deque<Job> jobs = std::move(queue);
    queue.clear();
    guard.unlock();
    RunHere(std::move(jobs));
}

void CFileSyncPool::StartStaged(std::vector<std::string>& files, std::vector<std::string>& folders, BatchStep then,
                                BatchDone done)
{
    auto batch = std::make_shared<Batch>();
    batch->remaining = files.size() + folders.size();
    batch->then = std::move(then);
    batch->done = std::move(done);
    if (batch->remaining == 0) {
        Carry(batch, true);
        return;
    }
    std::unique_lock<std::mutex> guard(mutex);
    QueueOrRun(guard, files, folders, batch);
}

void CFileSyncPool::QueueOrRun(std::unique_lock<std::mutex>& guard, std::vector<std::string>& files,
                               std::vector<std::string>& folders, const std::shared_ptr<Batch>& batch)
{
    if (Queue(files, folders, batch))
        return;
    // No thread to be had: here and now, batches carried outside the lock.
    std::deque<Job> jobs = std::move(queue);
    queue.clear();
    guard.unlock();
    RunHere(std::move(jobs));
}

bool CFileSyncPool::Wait()
{
    std::unique_lock<std::mutex> guard(mutex);
    idle.wait(guard, [this] { return queue.empty() && busy == 0; });
    const bool succeeded = !failed;
    failed = false;
    return succeeded;
}
