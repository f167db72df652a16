/*
 * Carries files to the archive store in one HTTP POST and settles what becomes of them by the
 * answer. Files travel either as paths in the body or as upload operations, and ListedFiles joins
 * both kinds into one list. A completed request goes through the client's ReadAnswer, which
 * decides whether uploads may be deleted; whatever still exists afterwards is handed back to the
 * client as a new add. A refusal instead reports the refused files by path and requeues nothing.
 */
#include "mailcore/archiveclient/ostrel_add_job.h"

#include "mailcore/archiveclient/ostrel_client.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <unistd.h>

namespace {

bool AddedFileExists(const std::string& path)
{
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

COstrelAddJob::COstrelAddJob(COstrelClient& owner, const std::string& url)
    : CHTTPJob(&owner, url.c_str(), "OstrelAdd", nullptr), client(owner)
{
    request.mode = 2;
    request.SetMethod("POST");
    maxRetries = COstrelClient::kAddRetries;
}

void COstrelAddJob::AddFileParam(const std::string& absolutePath)
{
    std::string item = FormatArchiveAddList({absolutePath});
    request.AppendBody(item.data(), static_cast<int32_t>(item.size()));
    ++bodyFiles;
}

std::vector<std::string> COstrelAddJob::ListedFiles() const
{
    std::vector<std::string> files;
    if (request.body && request.body->length > 0) {
        std::vector<ArchiveAddPath> items;
        ParseArchiveAddList(std::string_view(request.body->data, request.body->length), items);
        for (const ArchiveAddPath& item : items)
            if (item.valid)
                files.push_back(item.path);
    }
    // Operations without a path are skipped, here and in the loops below, as they stand for no
    // file on disk.
    for (int32_t i = 0; i < OpCount(); ++i)
        if (GetOp(i)->path.length > 0)
            files.emplace_back(GetOp(i)->path.data);
    return files;
}

void COstrelAddJob::OnCompleted()
{
    std::string_view answer;
    if (request.responseBody && request.responseBody->data)
        answer = std::string_view(request.responseBody->data, request.responseBody->length);
    if (request.status == 403) {
        // Called for its side effect, the store's file size limit; its result is false for a 403,
        // so the refusal has to be settled before the general check below.
        client.ReadAnswer(request.status, answer);
        SettleRefused(answer);
        return;
    }
    if (!client.ReadAnswer(request.status, answer))
        return;
    // The store holds every section of a ready 200 in its own custody.
    for (int32_t i = 0; i < OpCount(); ++i) {
        CHTTPUploadOp* op = GetOp(i);
        if (op->path.length > 0 && op->status == kJobFinished)
            unlink(op->path.data);
    }
    // Runs after the deletions, so finished uploads no longer exist and only files the store left
    // behind are posted again.
    RequeueExisting();
}

void COstrelAddJob::SettleRefused(std::string_view answer)
{
    ArchiveStoreStatus status;
    if (!ParseArchiveStoreStatus(answer, status))
        return;
    const std::vector<std::string> listed = ListedFiles();
    std::set<std::string> refused;
    for (const ArchiveRefusedFile& entry : status.refusedFiles) {
        // A local add's refusal names the path it was given; an upload's,
        // the file's name.
        auto found = std::find_if(listed.begin(), listed.end(), [&](const std::string& path) {
            // The bare name is compared only when the body lists no files: a local add may hold
            // equal names from different folders, and a match by name could pick the wrong one.
            return path == entry.file || (bodyFiles == 0 && std::filesystem::path(path).filename() == entry.file);
        });
        const std::string path = found != listed.end() ? *found : entry.file;
        // The set reports a file once even if the answer repeats it, and later tells which uploads
        // must stay on disk.
        if (refused.insert(path).second)
            client.OnFileRefused(path, entry.reason, status.maxFile);
    }
    // Every refused file named, the uploads not among them are in the
    // store's custody.
    if (status.refused <= 0 || static_cast<int64_t>(status.refusedFiles.size()) != status.refused)
        return;
    // Reached only with a complete list of refusals: if the answer counts 3 refused files but
    // names 2, nothing is deleted, since the third could be any of the uploads.
    for (int32_t i = 0; i < OpCount(); ++i) {
        CHTTPUploadOp* op = GetOp(i);
        if (op->path.length > 0 && op->status == kJobFinished && !refused.count(op->path.data))
            unlink(op->path.data);
    }
}

void COstrelAddJob::OnFailed(int flag, int code, const char* text)
{
    RequeueExisting();
}

void COstrelAddJob::RequeueExisting()
{
    std::vector<std::string> kept;
    for (const std::string& path : ListedFiles())
        if (AddedFileExists(path))
            kept.push_back(path);
    // Walks backwards so that removing an operation does not shift the indexes still to be
    // visited. The paths in kept were copied before, so they do not depend on the operations.
    for (int32_t i = OpCount() - 1; i >= 0; --i)
        if (GetOp(i)->path.length > 0 && !AddedFileExists(GetOp(i)->path.data))
            RemoveOp(i);
    if (!kept.empty())
        client.RequeueForIndex(kept);
}
