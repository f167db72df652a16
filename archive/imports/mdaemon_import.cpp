// MDaemon folder imports.
#include "archive/imports/mdaemon_import.h"

#include "archive/readers/maildir_envelope.h"
#include "foundation/text/binstr.h"

#include <strings.h>

namespace {

bool ContainsNoCase(const std::string& text, const char* part)
{
    return strcasestr(text.c_str(), part) != nullptr;
}

constexpr int kMaxMDaemonDepth = 32;

void FindMDaemonMailboxes(const CConfinedFolder& root, const std::string& relative, int depth,
                          std::vector<std::string>& found)
{
    std::vector<BeneathEntry> children;
    if (depth > kMaxMDaemonDepth || !ListBeneath(root.Descriptor(), relative, children))
        return;
    bool marks = false;
    bool messages = false;
    for (const BeneathEntry& child : children)
        if (!child.folder) {
            marks = marks || ContainsNoCase(child.name, ".mrk");
            messages = messages || ContainsNoCase(child.name, ".msg");
        }
    if (marks && messages)
        found.push_back(relative);
    for (const BeneathEntry& child : children)
        if (child.folder)
            FindMDaemonMailboxes(root, relative.empty() ? child.name : relative + "/" + child.name, depth + 1, found);
}

}  // namespace

CMDaemonImport::CMDaemonImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "MDaemonImport", "mdaemon", now)
{
}

int32_t CMDaemonImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                        std::vector<std::string>& found)
{
    const size_t before = found.size();
    FindMDaemonMailboxes(root, relative, 0, found);
    return found.size() > before ? kImportOk : kImportNoMailboxes;
}

int32_t CMDaemonImport::ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state)
{
    if (!ContainsNoCase(entry.name, ".msg"))
        return kImportOk;
    CStr raw;
    if (!ReadWhole(walk.root, path, raw))
        return kImportOk;
    std::string name;
    if (NewMessage(state, entry.modified, walk.counter, name) == kImportStoreFull)
        return kImportStoreFull;
    CountPrepared(walk);
    const MailDirEnvelope envelope =
        ScanEnvelopeHeader(std::string_view(raw.data, static_cast<size_t>(raw.length)), {"X-Actual-From:"},
                           {"X-MDaemon-Deliver-To:", "X-MDRcpt-To:", "X-Rcpt-To:"});
    HandOver(walk, name, raw, envelope.sender, envelope.recipients);
    return kImportOk;
}

std::string CMDaemonImport::FolderName(const std::string& folder)
{
    std::string name = folder;
    for (size_t at = 0; (at = name.size() >= 5 ? name.find('.', at) : std::string::npos) != std::string::npos;) {
        if (strncasecmp(name.c_str() + at, ".IMAP", 5) == 0)
            name.erase(at, 5);
        else
            ++at;
    }
    return name;
}
