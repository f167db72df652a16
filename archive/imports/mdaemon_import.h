// MDaemon folders ("MDaemonImport"): a folder holding a ".mrk" file and
// ".msg" files is a mailbox (its IMAP folders, "<name>.IMAP", mailboxes and
// folders as well); each ".msg" file is a message whose envelope its
// X-Actual-From: and X-MDaemon-Deliver-To: (X-MDRcpt-To:, X-Rcpt-To:)
// lines give.
#pragma once

#include "archive/imports/folder_import.h"

class CMDaemonImport : public CFolderImport {
public:
    explicit CMDaemonImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);

protected:
    int32_t FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                            std::vector<std::string>& found) override;
    int32_t ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state) override;
    // Every ".IMAP" (any case) taken out.
    std::string FolderName(const std::string& folder) override;
};
