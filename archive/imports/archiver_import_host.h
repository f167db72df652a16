// The Archiver as the host of its import sources.
#pragma once

#include "archive/imports/import_host.h"

class CArchiver;

class CArchiverImportHost : public CImportHost {
public:
    explicit CArchiverImportHost(CArchiver& owner) : archiver(owner) {}

    int QueueInputForIndex(CThread* thread) override;
    int IsArchiveStoreReady() override;
    int CheckMailbox(const char* mailbox) override;
    int CheckFolder(const char* folder) override;
    int CheckMessage(CEmail& email) override;
    ArchiveExportRules ExportRules() override;
    // Moved, never copied.
    int AddFileToInput(const char* path) override;
    // The store's maxfile from its last answer.
    int64_t StoreFileLimit() override;
    // The folder that holds the Archiver's "archive/".
    std::string WorkingFolder() override;
    void LogText(int type, int level, const std::string& text) override;

private:
    CArchiver& archiver;
};
