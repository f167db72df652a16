#include "users/mailbox/user_mailbox.h"

#include "foundation/files/path_names.h"
#include "platform/thread.h"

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

std::vector<CMailFolderStore*> CUserMailbox::NamedFolders()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    std::vector<CMailFolderStore*> out;
    for (auto& folder : *folders) {
        if (!folder->GetName().empty())
            out.push_back(folder.get());
    }
    return out;
}

bool CUserMailbox::NeedsCompaction()
{
    for (CMailFolderStore* folder : NamedFolders()) {
        if (folder->Compaction().NeedsCompaction())
            return true;
    }
    return false;
}

int64_t CUserMailbox::Compact(CThread* thread, bool force)
{
    std::unique_lock<std::recursive_mutex> hold(mailboxLock);
    if (!force && !NeedsCompaction())
        return 0;
    int64_t result = 0;
    LoadFolderList();
    // By place, under the mailbox lock: a place may get a new folder object
    // while the lock is let go, but never the one being compacted.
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

void CUserMailbox::RepairAll()
{
    for (CMailFolderStore* folder : NamedFolders())
        folder->Compaction().Repair();
}

int32_t CUserMailbox::ExportAll(const std::string& path, bool perFolderDirectory, bool asEml, bool cleanNames)
{
    std::string root = path;
    if (!root.empty() && root.back() != '/')
        root += '/';
    int32_t written = 0;
    for (CMailFolderStore* folder : NamedFolders()) {
        std::string target = root;
        if (perFolderDirectory)
            target += ExportSubfolder(folder->GetName(), cleanNames);
        int32_t result = folder->Messages().Export(target, !perFolderDirectory, asEml);
        if (result > 0)
            written += result;
    }
    return written;
}
