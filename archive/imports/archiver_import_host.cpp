// The Archiver as the host of its import sources.
#include "archive/imports/archiver_import_host.h"

#include "archive/archiver.h"

#include <string_view>

int CArchiverImportHost::QueueInputForIndex(CThread* thread)
{
    return archiver.HandOver().QueueInputForIndex(thread);
}

int CArchiverImportHost::IsArchiveStoreReady()
{
    return archiver.IsArchiveStoreReady();
}

int CArchiverImportHost::CheckMailbox(const char* mailbox)
{
    return archiver.CheckMailbox(mailbox);
}

int CArchiverImportHost::CheckFolder(const char* folder)
{
    return archiver.CheckFolder(folder);
}

int CArchiverImportHost::CheckMessage(CEmail& email)
{
    return archiver.CheckMessage(email);
}

ArchiveExportRules CArchiverImportHost::ExportRules()
{
    return archiver.ExportRules();
}

int CArchiverImportHost::AddFileToInput(const char* path)
{
    // The false asks for a move, so the file leaves the source's private folder once it is queued.
    return archiver.HandOver().AddFileToInput(path, false);
}

int64_t CArchiverImportHost::StoreFileLimit()
{
    return archiver.StoreFileLimit();
}

std::string CArchiverImportHost::WorkingFolder()
{
    constexpr std::string_view kArchive = "archive/";
    std::string folder = archiver.ArchiveFolder();
    // The length is tested first because the subtraction would wrap around for a shorter folder.
    // "/srv/tw/archive/" becomes "/srv/tw/"; a folder with another ending is returned unchanged.
    if (folder.size() >= kArchive.size() && folder.compare(folder.size() - kArchive.size(), kArchive.size(), kArchive) == 0)
        folder.resize(folder.size() - kArchive.size());
    // "archive/" alone leaves nothing, so "./" stands for the current folder; callers append names
    // such as "data/" directly.
    return folder.empty() ? "./" : folder;
}

void CArchiverImportHost::LogText(int type, int level, const std::string& text)
{
    // Passed as an argument to "%s" because the text may hold percent signs of its own.
    archiver.Log(type, level, "%s", text.c_str());
}
