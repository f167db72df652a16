// Maildir tree imports.
#include "archive/imports/maildir_import.h"

#include "archive/readers/maildir_envelope.h"
#include "archive/readers/maildir_names.h"
#include "archive/readers/maildir_source.h"
#include "foundation/text/binstr.h"

namespace {

// The folder that holds folder (both beneath the mailbox; "" for the mailbox).
std::string HolderOf(const std::string& folder)
{
    // "a/b/cur" gives "a/b"; "cur", directly in the mailbox, gives "".
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

CMailDirImport::CMailDirImport(std::unique_ptr<CImportHost> importHost, ClockSource now)
    : CFolderImport(std::move(importHost), "MailDirImport", "maildir", now)
{
}

int32_t CMailDirImport::FindMailboxesIn(const CConfinedFolder& root, const std::string& relative,
                                        std::vector<std::string>& found)
{
    return CMailDirSource::FindMaildirs(root, relative, found) == CMailDirSource::kMailDirOk ? kImportOk
                                                                                            : kImportNoMailboxes;
}

int32_t CMailDirImport::ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state)
{
    // Folders below the mailbox only add to the memories; the call for the mailbox itself starts,
    // saves and clears them.
    if (!folder.empty())
        return CFolderImport::ImportFolder(walk, folder, from, state);
    memories.clear();
    const int32_t result = CFolderImport::ImportFolder(walk, folder, from, state);
    for (auto& [name, memory] : memories) {
        // Listed again after the walk, because a message may have moved from "new" to "cur"
        // meanwhile. Without this its name could be dropped below and the message imported twice.
        ListPresent(walk, memory);
        // Only names both taken and present are saved: taken {a, b, c} with present {b, c, d}
        // saves {b, c}. The name a is forgotten because its file is gone, and d stays due for a
        // later walk.
        std::set<std::string> kept;
        for (const std::string& unique : memory.taken)
            if (memory.present.count(unique))
                kept.insert(unique);
        state.UpdateNames(name, kept);
    }
    memories.clear();
    return result;
}

CMailDirImport::NameMemory& CMailDirImport::MemoryOf(const std::string& name, const CStatFile& state)
{
    auto [found, added] = memories.try_emplace(name);
    // The state is read once per name and walk, so "cur" and "new" of one folder share the same
    // names and time line.
    if (added) {
        found->second.kept = state.LookupNames(name, found->second.taken);
        found->second.since = state.Lookup(name);
    }
    return found->second;
}

void CMailDirImport::ListPresent(const Walk& walk, NameMemory& memory)
{
    for (const std::string& parent : memory.parents) {
        // "new" before "cur": a message moved between the two listings is
        // found in "cur".
        for (const char* sub : {"new", "cur"}) {
            std::vector<BeneathEntry> entries;
            ListBeneath(walk.root.Descriptor(), Join(Join(walk.base, parent), sub), entries);
            for (const BeneathEntry& entry : entries)
                if (!entry.folder && !IsMailDirMetadataFile(entry.name))
                    memory.present.insert(std::string(MailDirUniqueName(entry.name)));
        }
    }
}

void CMailDirImport::ListDueFiles(Walk& walk, const std::string& folder, const std::string& name,
                                  const std::vector<BeneathEntry>& children, int64_t,
                                  CStatFile& state, std::vector<std::pair<std::string, BeneathEntry>>& due)
{
    // ImportFile is not told the folder name, so the files listed here must be imported before
    // another folder is listed.
    current = name;
    NameMemory& memory = MemoryOf(name, state);
    memory.parents.insert(HolderOf(folder));
    std::vector<std::pair<std::string, BeneathEntry>> files;
    ListMessageFiles(walk, folder, children, files);
    for (auto& file : files) {
        const BeneathEntry& entry = file.second;
        if (IsMailDirMetadataFile(entry.name))
            continue;
        std::string unique(MailDirUniqueName(entry.name));
        // Noted before the checks below, so that a file passed over still keeps its remembered
        // name alive.
        memory.present.insert(unique);
        // Empty files and those modified at or after walk.to are not marked as taken, so a later
        // walk looks at them again.
        if (entry.size <= 0 || (walk.to != 0 && entry.modified >= walk.to) || memory.taken.count(unique))
            continue;
        // With a time line of 1000, a file modified at 999 counts as taken and one modified at
        // 1000 is due. A time line of 0 passes nothing over.
        if (!memory.kept && memory.since != 0 && entry.modified < memory.since) {
            memory.taken.insert(std::move(unique));
            continue;
        }
        due.push_back(std::move(file));
    }
}

int32_t CMailDirImport::ImportFile(Walk& walk, const std::string& path, const BeneathEntry& entry, CStatFile& state)
{
    const int32_t result = ImportWholeFile(walk, path, entry, state, ScanMailDirEnvelope);
    // Any other result leaves the name unremembered, so the next walk tries the file again.
    if (result == kImportOk)
        memories[current].taken.insert(std::string(MailDirUniqueName(entry.name)));
    return result;
}

int CMailDirImport::IsMessageFolder(const std::string& folder)
{
    return MailDirIsMessageFolder(folder, Flags() & kMailDirTakeNew);
}

std::string CMailDirImport::FolderName(const std::string& folder)
{
    return MailDirFolderName(folder);
}
