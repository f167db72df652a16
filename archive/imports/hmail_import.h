// hMail folders ("HMailImport"): "<root>/<domain>/<account>/<xx>/<file>.eml"
// (or ".hma"); each account folder is one mailbox, whose messages lie in
// its two-character subfolders. The recipient is the account's address
// (account@domain, from the path), the sender the header's Return-Path:.
#pragma once

#include "archive/imports/folder_import.h"

class CHMailImport : public CFolderImport {
public:
    explicit CHMailImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);

protected:
    int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                            std::vector<std::string>& found) override;
    // The ".eml" and ".hma" files of the folder's direct subfolders.
    void ListMessageFiles(Walk& walk, const std::string& folder, const std::vector<BeneathEntry>& children,
                          std::vector<std::pair<std::string, BeneathEntry>>& files) override;
    int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) override;
};
