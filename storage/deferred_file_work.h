// File work the main loop hands to a sync pool in groups: folder syncs and
// file deletes gathered over a short while go to the pool's threads
// together, so that the loop wakes a thread once a group, not once a
// message (a woken thread takes the processor from the loop at once).
#pragma once

#include "storage/file_sync_pool.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class CDeferredFileWork {
public:
    static constexpr size_t kGroup = 32;  // files and folders that make a group
    static constexpr std::chrono::milliseconds kDelay{100};  // the longest the first waits

    // pool is not owned and outlives this.
    explicit CDeferredFileWork(CFileSyncPool& pool) : pool(pool) {}
    CDeferredFileWork(const CDeferredFileWork&) = delete;
    CDeferredFileWork& operator=(const CDeferredFileWork&) = delete;
    // Hands over what is left.
    ~CDeferredFileWork();

    // A folder whose entries are to be synced (once, however often asked
    // within a group).
    void SyncFolder(const std::string& folder);
    // A file to delete; its folder is synced after.
    void Remove(const std::string& path);
    // Hands what was gathered to the pool when a group is full or its first
    // item waited kDelay; with now, at once. The caller calls it often (the
    // relay on every pass of the main loop).
    void Release(bool now = false);
    // Files and folders gathered and not yet handed over.
    size_t Gathered() const { return folders.size() + removals.size(); }

private:
    void Started();

    CFileSyncPool& pool;
    std::vector<std::string> folders;
    std::vector<std::string> removals;
    std::chrono::steady_clock::time_point since;
};
