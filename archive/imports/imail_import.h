// IMail folders ("IMailImport"): a folder holding "main.mbx" is a mailbox;
// each "*.mbx" file in it is one folder of messages in mbox form, a message
// beginning at every line that starts with "From ". A message is taken when
// its From line's date is missing or lies after the folder's last import
// and before toDate; its recipient is the header's Delivered-To: (else
// X-Rcpt-To:) value, its sender the From line's.
#pragma once

#include "archive/imports/folder_import.h"

class CIMailImport : public CFolderImport {
public:
    explicit CIMailImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);

protected:
    int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                            std::vector<std::string>& found) override;
    // Splits every ".mbx" file directly in the folder (subfolders are
    // mailboxes of their own when they hold a "main.mbx").
    int32_t ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state) override;
    // Not used: the split does the work.
    int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) override
    {
        return kImportNotUsed;
    }
    // Every ".mbx" taken out.
    std::string FolderName(const std::string& folder) override;

private:
    // Imports the messages of one ".mbx" file; false when a stop ended it.
    void ImportMbx(Walk& walk, const std::string& path, const BeneathEntry& entry, const std::string& name,
                   int64_t since, CStatFile& state);
};
