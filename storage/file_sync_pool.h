// Syncs files and folders on a few threads of its own, so that the syncs
// that wait together reach the device as one flush while the caller works on.
#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <memory>
#include <stop_token>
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
    void Work(std::stop_token stop);

    std::mutex mutex;
    std::condition_variable_any wake;  // work arrived, or the end
    std::condition_variable idle;  // nothing queued or being synced
    std::deque<std::pair<std::string, bool>> queue;  // path, folder
    std::vector<std::unique_ptr<CThread>> workers;
    size_t busy = 0;
    bool failed = false;
};
