// The shared syncs of a batch of moves.
#include "storage/release_batch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string() + "/";
}

void AddOnce(std::vector<std::string>& list, const std::string& item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

}  // namespace

CReleaseBatch::~CReleaseBatch()
{
    Flush();
    Settle();
}

void CReleaseBatch::CommitFirst(const std::string& temporary, const std::string& path)
{
    commits.emplace_back(temporary, path);
    AddOnce(folders, FolderOf(path));
}

void CReleaseBatch::SyncFirst(const std::string& folder)
{
    AddOnce(folders, folder);
}

void CReleaseBatch::AfterFlush(Flushed told)
{
    if (told)
        tells.push_back(std::move(told));
}

void CReleaseBatch::ReleaseAfter(const std::string& path)
{
    if (!path.empty())
        sources.push_back(path);
}

bool CReleaseBatch::Flush()
{
    std::vector<Flushed> telling;
    telling.swap(tells);
    const bool flushed = FlushFiles();
    for (const Flushed& told : telling)
        told(flushed);
    return !deleteFailed.exchange(false) && flushed;
}

bool CReleaseBatch::FlushFiles()
{
    std::vector<std::pair<std::string, std::string>> committing;
    committing.swap(commits);
    std::vector<std::string> syncing;
    syncing.swap(folders);
    std::vector<std::string> releasing;
    releasing.swap(sources);

    std::vector<std::string> files;
    for (const auto& commit : committing)
        files.push_back(commit.first);
    // One batch of the pool: the files' syncs, the renames on the thread
    // that ran the last of them, then the folders' syncs; this thread waits
    // once for the whole of it. A rename that fails takes the temporary
    // files of the rest along; the folders are synced all the same, for
    // the files renamed before it.
    bool renamed = false, allRenamed = true, synced = false;
    syncs.StartBatchThen(
        files,
        [&](std::vector<std::string>& folderSyncs) {
            renamed = true;
            for (const auto& [temporary, path] : committing) {
                if (!allRenamed || std::rename(temporary.c_str(), path.c_str()) != 0) {
                    allRenamed = false;
                    std::remove(temporary.c_str());
                }
            }
            folderSyncs = syncing;
            return true;
        },
        [&](bool done) { synced = done; });
    syncs.Wait();
    // A file that could not be synced stops the batch before its renames.
    if (!renamed)
        for (const auto& commit : committing)
            std::remove(commit.first.c_str());
    if (!synced || !renamed || !allRenamed)
        return false;
    deletes.StartRemoval(releasing, [this](bool removed) {
        if (!removed)
            deleteFailed = true;
    });
    return true;
}

bool CReleaseBatch::Settle()
{
    deletes.Wait();
    return !deleteFailed.exchange(false);
}
