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

void CReleaseBatch::Start()
{
    if (Empty())
        return;
    auto flush = std::make_shared<Running>();
    flush->commits.swap(commits);
    flush->folders.swap(folders);
    flush->sources.swap(sources);
    flush->tells.swap(tells);
    ++started;
    running.push_back(flush);

    std::vector<std::string> files;
    for (const auto& commit : flush->commits)
        files.push_back(commit.first);
    // One batch of the pool: the files' syncs, the renames on the thread
    // that ran the last of them, then the folders' syncs. A rename that
    // fails takes the temporary files of the rest along; the folders are
    // synced all the same, for the files renamed before it.
    Running& carried = *flush;
    syncs.StartBatchThen(
        files,
        [&carried](std::vector<std::string>& folderSyncs) {
            carried.renamed = true;
            for (const auto& [temporary, path] : carried.commits) {
                if (!carried.allRenamed || std::rename(temporary.c_str(), path.c_str()) != 0) {
                    carried.allRenamed = false;
                    std::remove(temporary.c_str());
                }
            }
            folderSyncs = carried.folders;
            return true;
        },
        [this, flush](bool synced) { End(*flush, synced); });
}

void CReleaseBatch::End(Running& flush, bool synced)
{
    // A file that could not be synced stops the batch before its renames.
    if (!flush.renamed)
        for (const auto& commit : flush.commits)
            std::remove(commit.first.c_str());
    flush.flushed = synced && flush.renamed && flush.allRenamed;
    if (flush.flushed)
        deletes.StartRemoval(flush.sources, [this](bool removed) {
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
    while (!running.empty() && running.front()->done.load()) {
        const std::shared_ptr<Running> flush = std::move(running.front());
        running.pop_front();
        --endedFlushes;
        flushed = flushed && flush->flushed;
        for (const Flushed& told : flush->tells)
            told(flush->flushed);
    }
    return !deleteFailed.exchange(false) && flushed;
}

bool CReleaseBatch::Flush()
{
    Start();
    syncs.Wait();
    return Collect();
}

bool CReleaseBatch::Settle()
{
    syncs.Wait();
    deletes.Wait();
    return !deleteFailed.exchange(false);
}
