/*
 * Builds the ordered list of operations that a connection later carries out one by one. The Add
 * methods only append to that list and contact no server. Order matters, because change-folder
 * operations set the remote folder that later relative paths start from.
 */
#include "net/ftp_job.h"

#include <filesystem>
#include <system_error>

CFTPJob::CFTPJob()
{
    endpoint.Set("", 21, 0);
}

std::string CFTPJob::ServerText() const
{
    std::string text = endpoint.host.data ? endpoint.host.data : "";
    if (endpoint.port != 21)
        text += ":" + std::to_string(endpoint.port);
    return text;
}

void CFTPJob::AddUpload(const char* local, const char* remote, int replace, int deleteAfter)
{
    AddOp(std::make_unique<CFTPOp>(kFTPUpload, local, remote, replace, deleteAfter));
}

void CFTPJob::AddDownload(const char* local, const char* remote)
{
    AddOp(std::make_unique<CFTPOp>(kFTPDownload, local, remote, 0, 0));
}

void CFTPJob::AddChangeFolder(const char* remote)
{
    AddOp(std::make_unique<CFTPOp>(kFTPChangeFolder, nullptr, remote, 0, 0));
}

void CFTPJob::AddMakeFolder(const char* remote)
{
    AddOp(std::make_unique<CFTPOp>(kFTPMakeFolder, nullptr, remote, 0, 0));
}

bool CFTPJob::AddFolderUpload(const char* localFolder, const char* remoteFolder, int replace)
{
    // The error code overloads are used so that an unreadable folder gives false instead of an
    // exception. Operations added before a later read error stay in the list.
    std::error_code error;
    std::filesystem::directory_iterator entries(localFolder, error);
    if (error)
        return false;
    std::string remote = remoteFolder ? remoteFolder : "";
    size_t start = 0;
    while (start < remote.size()) {
        size_t end = remote.find('/', start);
        std::string level = remote.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty levels are skipped, so "a//b/" gives make a, change to a, make b, change to b.
        if (!level.empty()) {
            AddMakeFolder(level.c_str());
            AddChangeFolder(level.c_str());
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        std::string name = entry.path().filename().string();
        std::error_code kind;
        if (entry.is_directory(kind)) {
            AddFolderUpload(entry.path().c_str(), name.c_str(), replace);
            AddChangeFolder("..");
        } else if (entry.is_regular_file(kind)) {
            // Uploads use the bare file name because the operations before them have already
            // changed into the folder. Entries that are neither folders nor regular files are left
            // out.
            AddUpload(entry.path().c_str(), name.c_str(), replace, 0);
        }
    }
    return !error;
}
