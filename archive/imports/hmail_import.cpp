// hMail folder imports.
#include "archive/imports/hmail_import.h"

#include "archive/readers/maildir_envelope.h"
#include "foundation/text/binstr.h"

#include <strings.h>

namespace {

// Finds hMail accounts by where their message files lie and imports each file with an envelope
// taken partly from its path. FindMailboxesIn climbs from a message file to its account folder,
// ListMessageFiles goes one level down from that folder to collect the files, and ImportFile turns
// the path's folder names into the recipient. All three depend on the same depth,
// account/subfolder/file, so a change to one must be matched in the others.
bool IsHMailMessage(const std::string& name)
{
    return name.size() > 4 && (strcasecmp(name.c_str() + name.size() - 4, ".eml") == 0 ||
                               strcasecmp(name.c_str() + name.size() - 4, ".hma") == 0);
}

// "d/a/01" gives "d/a"; a path without "/" gives "", which FindMailboxesIn takes as no account.
std::string ParentOf(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

}  // namespace

CHMailImport::CHMailImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "HMailImport", "hmail", now)
{
}

// A file d/a/01/m.eml is seen while visiting "d/a/01", so "d/a" is added. The accounts come from
// the files alone, so an account folder without messages is not found.
int32_t CHMailImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                      std::vector<std::string>& found)
{
    const size_t before = found.size();
    VisitFolders(root, relative, [&](const std::string& folder, const std::vector<BeneathEntry>& entries) {
        for (const BeneathEntry& entry : entries)
            if (!entry.folder && IsHMailMessage(entry.name)) {
                // The file's grandparent, unless that is the root (or above it).
                const std::string account = ParentOf(folder);
                // An account is met once for each of its subfolders that holds messages, so the
                // search in found keeps it from being listed twice.
                if (!folder.empty() && !account.empty() &&
                    std::find(found.begin(), found.end(), account) == found.end())
                    found.push_back(account);
                // One message file is enough to name the account; the folder's other entries would
                // lead to the same one.
                return;
            }
    });
    return found.size() > before ? kImportOk : kImportNoMailboxes;
}

void CHMailImport::ListMessageFiles(Walk& walk, const std::string& folder, const std::vector<BeneathEntry>& children,
                                    std::vector<std::pair<std::string, BeneathEntry>>& files)
{
    const std::string path = Join(walk.base, folder);
    for (const BeneathEntry& child : children) {
        // Files lying directly in the account folder are not messages of the hMail layout and are
        // passed over.
        if (!child.folder)
            continue;
        const std::string sub = Join(path, child.name);
        std::vector<BeneathEntry> inside;
        ListBeneath(walk.root.Descriptor(), sub, inside);
        for (const BeneathEntry& file : inside)
            if (!file.folder && IsHMailMessage(file.name))
                files.emplace_back(Join(sub, file.name), file);
    }
}

int32_t CHMailImport::ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state)
{
    // The path ends in domain, account, subfolder and file; the root's own
    // path counts as well (an account may lie directly below it).
    std::string full = MailboxName(walk.root.Path(), path);
    // Split at "/", "/r/d/a/01/m.eml" gives "", "r", "d", "a", "01", "m.eml". Counted from the
    // end, the third part is the account and the fourth the domain, so the recipient is a@d. With
    // fewer than four parts it stays empty.
    std::vector<std::string> parts;
    for (size_t start = 0; start <= full.size();) {
        const size_t end = std::min(full.find('/', start), full.size());
        parts.push_back(full.substr(start, end - start));
        start = end + 1;
    }
    std::string recipient;
    if (parts.size() >= 4)
        recipient = parts[parts.size() - 3] + "@" + parts[parts.size() - 4];
    return ImportWholeFile(walk, path, entry, state, [&recipient](std::string_view text) {
        MailDirEnvelope envelope = ScanEnvelopeHeader(text, {"Return-Path:"}, {});
        envelope.recipients = recipient;
        return envelope;
    });
}
