#include "users/mailbox/mailbox_compaction.h"

#include "foundation/files/path_names.h"
#include "platform/thread.h"
#include "users/mailbox/user_mailbox.h"

namespace {

// A folder name as a relative path below the export folder: with clean, one
// file name; otherwise its '/' or '\' parts each made a safe file name, so
// "." and ".." parts cannot lead out of the export folder.
std::string ExportSubfolder(const std::string& name, bool clean)
{
    std::string out;
    std::string part;
    auto flush = [&out, &part]() {
        if (part.empty())
            return;
        SanitizeFileNameIn(part.data(), static_cast<int32_t>(part.size()), 1, 1, 1);
        out += (out.empty() ? "" : "/") + part;
        part.clear();
    };
    for (char c : name) {
        if (!clean && (c == '/' || c == '\\'))
            flush();
        else
            part += c;
    }
    flush();
    return out.empty() ? std::string("_") : out;
}

}  // namespace

bool CMailboxCompaction::NeedsCompaction()
{
    for (CMailFolderStore* folder : mailbox.NamedFolders()) {
        if (folder->Compaction().NeedsCompaction())
            return true;
    }
    return false;
}

int64_t CMailboxCompaction::Compact(CThread* thread, bool force)
{
    std::unique_lock<std::recursive_mutex> hold(mailbox.mailboxLock);
    if (!force && !NeedsCompaction())
        return 0;
    int64_t result = 0;
    mailbox.LoadFolderList();
    // By place, under the mailbox lock: a place may get a new folder object
    // while the lock is let go, but never the one being compacted.
    const auto& folders = mailbox.folders;
    for (size_t n = 0; folders && n < folders->size(); ++n) {
        if (thread && thread->IsStopRequested())
            break;
        CMailFolderStore* folder = (*folders)[n].get();
        if (folder->GetName().empty())
            continue;
        compacting = folder;
        hold.unlock();
        result = folder->Compaction().Compact(thread, force);
        if (thread)
            thread->Wait(100);
        hold.lock();
    }
    compacting = nullptr;
    if (thread)
        thread->Wait(200);
    return result;
}

void CMailboxCompaction::RepairAll()
{
    for (CMailFolderStore* folder : mailbox.NamedFolders())
        folder->Compaction().Repair();
}

int32_t CMailboxCompaction::ExportAll(const std::string& path, bool perFolderDirectory, bool asEml, bool cleanNames)
{
    std::string root = path;
    if (!root.empty() && root.back() != '/')
        root += '/';
    int32_t written = 0;
    for (CMailFolderStore* folder : mailbox.NamedFolders()) {
        std::string target = root;
        if (perFolderDirectory)
            target += ExportSubfolder(folder->GetName(), cleanNames);
        int32_t result = folder->Messages().Export(target, !perFolderDirectory, asEml);
        if (result > 0)
            written += result;
    }
    return written;
}

bool CMailboxCompaction::IsCompacting(const CMailFolderStore* folder)
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    return folder ? compacting == folder : compacting != nullptr;
}

std::string CMailboxCompaction::CompactingFolderName()
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    if (compacting && mailbox.folders) {
        for (auto& folder : *mailbox.folders) {
            if (folder.get() == compacting)
                return folder->GetName();
        }
    }
    return std::string();
}
