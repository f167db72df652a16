// MDaemon folder imports.
#include "archive/imports/mdaemon_import.h"

#include "archive/readers/maildir_envelope.h"
#include "foundation/text/binstr.h"
#include "foundation/text/search.h"

#include <strings.h>

CMDaemonImport::CMDaemonImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "MDaemonImport", "mdaemon", now)
{
}

int32_t CMDaemonImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                        std::vector<std::string>& found)
{
    // found may already hold mailboxes from earlier calls; only those added here decide the
    // result.
    const size_t before = found.size();
    VisitFolders(root, relative, [&](const std::string& folder, const std::vector<BeneathEntry>& entries) {
        bool marks = false;
        bool messages = false;
        for (const BeneathEntry& entry : entries)
            if (!entry.folder) {
                // The two marks may come from different files in any order, but both must lie
                // directly in the same folder.
                marks = marks || FindNoCaseFrom(entry.name, ".mrk") != std::string::npos;
                messages = messages || FindNoCaseFrom(entry.name, ".msg") != std::string::npos;
            }
        if (marks && messages)
            found.push_back(folder);
    });
    return found.size() > before ? kImportOk : kImportNoMailboxes;
}

int32_t CMDaemonImport::ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state)
{
    // Other files, the ".mrk" ones among them, report success so that skipping them does not count
    // as a failed import.
    if (FindNoCaseFrom(entry.name, ".msg") == std::string::npos)
        return kImportOk;
    return ImportWholeFile(walk, path, entry, state, [](std::string_view text) {
        return ScanEnvelopeHeader(text, {"X-Actual-From:"}, {"X-MDaemon-Deliver-To:", "X-MDRcpt-To:", "X-Rcpt-To:"});
    });
}

std::string CMDaemonImport::FolderName(const std::string& folder)
{
    // "box.IMAP/sub.imap" becomes "box/sub". After a removal the position stays, since the
    // following text has moved up to it and may begin with ".IMAP" again; any other dot is stepped
    // over. A name under five characters cannot hold the suffix, which ends the search.
    std::string name = folder;
    for (size_t at = 0; (at = name.size() >= 5 ? name.find('.', at) : std::string::npos) != std::string::npos;) {
        if (strncasecmp(name.c_str() + at, ".IMAP", 5) == 0)
            name.erase(at, 5);
        else
            ++at;
    }
    return name;
}
