// Maildir trees ("MailDirImport"): a folder holding "cur" or "new" is a
// mailbox (its Maildir++ folders are its folders); the files of "cur", and
// of "new" when archiver:maildirnew is on, are its messages, whose envelope
// the header's Return-Path: and Delivered-To: lines give.
#pragma once

#include "archive/imports/folder_import.h"

class CMailDirImport : public CFolderImport {
public:
    explicit CMailDirImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);

protected:
    int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                            std::vector<std::string>& found) override;
    int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) override;
    int IsMessageFolder(const std::string& folder) override;
    std::string FolderName(const std::string& folder) override;
};
