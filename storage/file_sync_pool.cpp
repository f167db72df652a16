#include "storage/file_sync_pool.h"

#include "storage/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

}  // namespace

CFileSyncPool::~CFileSyncPool()
{
    for (std::unique_ptr<CThread>& worker : workers)
        worker->RequestStop();
    for (std::unique_ptr<CThread>& worker : workers)
        worker->Stop();
}

void CFileSyncPool::Work(std::stop_token stop)
{
    std::unique_lock<std::mutex> guard(mutex);
    for (;;) {
        wake.wait(guard, stop, [this] { return !queue.empty(); });
        if (queue.empty())
            return;
        auto [path, folder] = std::move(queue.front());
        queue.pop_front();
        ++busy;
        guard.unlock();
        const bool ok = SyncPath(path, folder);
        guard.lock();
        failed = failed || !ok;
        if (--busy == 0 && queue.empty())
            idle.notify_all();
    }
}

void CFileSyncPool::Start(std::vector<std::string>& files, std::vector<std::string>& folders)
{
    std::unique_lock<std::mutex> guard(mutex);
    for (std::string& file : files)
        queue.emplace_back(std::move(file), false);
    for (std::string& folder : folders)
        queue.emplace_back(std::move(folder), true);
    files.clear();
    folders.clear();
    while (workers.size() < std::min(kThreads, queue.size() + busy)) {
        auto worker = std::make_unique<CThread>("FileSync");
        if (worker->StartBody([this](std::stop_token stop) { Work(stop); }) != 1)
            break;
        workers.push_back(std::move(worker));
    }
    if (!workers.empty()) {
        wake.notify_all();
        return;
    }
    // No thread to be had: here and now.
    for (const auto& [path, folder] : queue)
        failed = !SyncPath(path, folder) || failed;
    queue.clear();
}

bool CFileSyncPool::Wait()
{
    std::unique_lock<std::mutex> guard(mutex);
    idle.wait(guard, [this] { return queue.empty() && busy == 0; });
    const bool succeeded = !failed;
    failed = false;
    return succeeded;
}
