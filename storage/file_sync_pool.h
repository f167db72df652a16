// Syncs files and folders on a few threads of its own, so that the syncs
// that wait together reach the device as one flush while the caller works on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CFileSyncPool {
public:
    static constexpr size_t kThreads = 8;  // the most the pool keeps

    CFileSyncPool() = default;
    CFileSyncPool(const CFileSyncPool&) = delete;
    CFileSyncPool& operator=(const CFileSyncPool&) = delete;
    // Waits for the syncs under way and ends the threads.
    ~CFileSyncPool();

    // Starts syncing the data of files and the entries of folders, and
    // empties both lists. Threads are made when first needed; when none can
    // be had the syncs run here and now.
    void Start(std::vector<std::string>& files, std::vector<std::string>& folders);
    // Waits until every sync started so far has run: true when each one
    // succeeded since the last Wait (a file gone since counts as synced).
    bool Wait();

private:
    void Work();

    std::mutex mutex;
    std::condition_variable wake;  // work arrived, or the end
    std::condition_variable idle;  // nothing queued or being synced
    std::deque<std::pair<std::string, bool>> queue;  // path, folder
    std::vector<std::thread> workers;
    size_t busy = 0;
    bool failed = false;
    bool ending = false;
};
