// Grouped hand-over of folder syncs and deletes to a sync pool.
#include "storage/deferred_file_work.h"

#include <algorithm>

CDeferredFileWork::~CDeferredFileWork()
{
    Release(true);
}

void CDeferredFileWork::Started()
{
    // Both callers add their item first, so a count of 1 means a new group has begun and its
    // waiting time starts here.
    if (Gathered() == 1)
        since = std::chrono::steady_clock::now();
}

void CDeferredFileWork::SyncFolder(const std::string& folder)
{
    if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end())
        return;
    folders.push_back(folder);
    Started();
}

void CDeferredFileWork::Remove(const std::string& path)
{
    if (path.empty())
        return;
    removals.push_back(path);
    Started();
}

void CDeferredFileWork::Release(bool now)
{
    if (Gathered() == 0)
        return;
    if (!now && Gathered() < kGroup && std::chrono::steady_clock::now() - since < kDelay)
        return;
    // Stays empty: this class gathers no files to sync, just folders and removals.
    std::vector<std::string> files;
    pool.StartBatch(files, folders, nullptr);
    pool.StartRemoval(removals, nullptr);
    // Emptying both lists brings Gathered back to 0, so the next item restarts the clock.
    folders.clear();
    removals.clear();
}
