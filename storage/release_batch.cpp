// The shared syncs of a batch of moves.
#include "storage/release_batch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

std::string ParentFolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string() + "/";
}

// Folders are compared as text, so "a/b" and "a/b/" would count as two.
void AddFolderOnce(std::vector<std::string>& list, const std::string& item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

}  // namespace

// The callbacks of both pools use this object, so flushes and removals must be through before its
// members go.
CReleaseBatch::~CReleaseBatch()
{
    Flush();
    Settle();
}

// Commits gather in one group until ReleaseAfter names its source and closes it.
CReleaseBatch::Group& CReleaseBatch::OpenGroup()
{
    if (!groupOpen)
        groups.emplace_back();
    groupOpen = true;
    return groups.back();
}

void CReleaseBatch::CommitFirst(const std::string& temporary, const std::string& path)
{
    OpenGroup().commits.emplace_back(temporary, path);
    AddFolderOnce(folders, ParentFolderOf(path));
}

void CReleaseBatch::SyncFirst(const std::string& folder)
{
    AddFolderOnce(folders, folder);
}

void CReleaseBatch::AfterFlush(Flushed told)
{
    if (told)
        tells.push_back(std::move(told));
}

void CReleaseBatch::ReleaseAfter(const std::string& path)
{
    if (path.empty())
        return;
    // Without commits before it, this makes a group of a source alone, which is removed once the
    // flush succeeds.
    OpenGroup().source = path;
    groupOpen = false;
    ++waiting;
}

void CReleaseBatch::Start()
{
    if (Empty())
        return;
    auto flush = std::make_shared<Running>();
    flush->groups.swap(groups);
    flush->folders.swap(folders);
    flush->tells.swap(tells);
    groupOpen = false;
    waiting = 0;
    ++started;
    // Listed before the batch starts, because with no files or no thread to be had End runs inside
    // StartBatchThen.
    running.push_back(flush);

    std::vector<std::string> files;
    for (const Group& group : flush->groups)
        for (const auto& commit : group.commits)
            files.push_back(commit.first);
    // One batch of the pool: the files' syncs, the renames on the thread
    // that ran the last of them, then the folders' syncs, for every file
    // renamed, whichever group failed.
    Running& carried = *flush;
    syncs.StartBatchThen(
        files,
        [&carried](std::vector<std::string>& folderSyncs) {
            RenameGroups(carried);
            folderSyncs = carried.folders;
            // Failed renames are recorded in allRenamed instead of failing the step, so the
            // folders of the files that did move are still synced.
            return true;
        },
        [this, flush](bool synced) { End(*flush, synced); });
}

void CReleaseBatch::RenameGroups(Running& flush)
{
    flush.renamed = true;
    for (const Group& group : flush.groups) {
        bool whole = true;
        for (const auto& [temporary, path] : group.commits) {
            // If the second of three renames fails, the first file stays in place, the second and
            // third temporaries are removed and the source is kept. Other groups go on.
            if (!whole || std::rename(temporary.c_str(), path.c_str()) != 0) {
                whole = false;
                std::remove(temporary.c_str());
            }
        }
        flush.allRenamed = flush.allRenamed && whole;
        if (whole && !group.source.empty())
            flush.released.push_back(group.source);
    }
}

void CReleaseBatch::End(Running& flush, bool synced)
{
    // A file that could not be synced stops the batch before its renames.
    if (!flush.renamed)
        for (const Group& group : flush.groups)
            for (const auto& commit : group.commits)
                std::remove(commit.first.c_str());
    // Runs on the thread that ended the batch. The result is stored before done is set, because
    // Collect reads it as soon as it sees done.
    flush.flushed = synced && flush.renamed && flush.allRenamed;
    // The folders synced, the sources whose copies are all in place go,
    // whether or not another group's rename failed.
    if (synced && flush.renamed)
        deletes.StartRemoval(flush.released, [this](bool removed) {
            if (!removed)
                deleteFailed = true;
        });
    flush.done = true;
    ++endedFlushes;
    if (ended)
        ended();
}

bool CReleaseBatch::Collect()
{
    bool flushed = true;
    // Stops at the first flush still running, so callbacks are told in the order of the starts, on
    // the thread that calls Collect.
    while (!running.empty() && running.front()->done.load()) {
        const std::shared_ptr<Running> flush = std::move(running.front());
        running.pop_front();
        --endedFlushes;
        flushed = flushed && flush->flushed;
        for (const Flushed& told : flush->tells)
            told(flush->flushed);
    }
    // The exchange comes first so that a failed removal is cleared, and reported once, even when a
    // flush failed too.
    return !deleteFailed.exchange(false) && flushed;
}

bool CReleaseBatch::Flush()
{
    Start();
    // The pool counts as busy until End has returned, so Collect finds this flush done. Removals
    // may still be running.
    syncs.Wait();
    return Collect();
}

bool CReleaseBatch::Settle()
{
    // End starts the removals from the syncing thread, so waiting for deletes first could miss
    // some. Finished flushes stay for Collect.
    syncs.Wait();
    deletes.Wait();
    return !deleteFailed.exchange(false);
}
