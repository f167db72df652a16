// Folder imports: finding mailboxes below the roots and walking their folders.
#include "archive/imports/folder_import.h"

#include "archive/readers/maildir_source.h"
#include "core/logs/log.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "platform/confined_file.h"


namespace {

// Taken from the maildir reader, which also reads these files, so that the size accepted on
// opening and the reader's own limit cannot drift apart.
constexpr int64_t kMaxFolderMessageFile = CMailDirSource::kMaxMessageSize;

}  // namespace

CFolderImport::CFolderImport(std::unique_ptr<CImportHost> importHost, const char* sourceName, const char* sourceKind,
                             ClockSource now)
    : CArchiveImport(std::move(importHost), sourceName, 0, now), kind(sourceKind)
{
}

int32_t CFolderImport::SetUp(const ArchiveSourceSetUp& setUp)
{
    const int32_t result = SetFolders(setUp.folders, setUp.flags);
    if (result != kImportOk) {
        errorText = "the import's folders could not be made";
        return kSetUpRefused;
    }
    return kSetUpOk;
}

int32_t CFolderImport::SetFolders(const std::vector<std::string>& given, int32_t setUpFlags)
{
    {
        std::lock_guard held(lock);
        roots.clear();
        for (std::string root : given) {
            for (char& c : root)
                if (c == '\\')
                    c = '/';
            // "/srv/mail//" becomes "/srv/mail", so that names built from a root have one form.
            // The size test keeps a root of "/" from being emptied.
            while (root.size() > 1 && root.back() == '/')
                root.pop_back();
            if (!root.empty())
                roots.push_back(root);
        }
        // Tells an import that was never set up from one set up without a usable root:
        // FindMailboxes returns kImportOk for the first and kImportEmptyList for the second.
        rootsGiven = true;
    }
    return Setup(kind, kind, setUpFlags);
}

std::string CFolderImport::MailboxName(const std::string& root, const std::string& relative)
{
    // Leading slashes go, so that root "/srv/mail" gives "/srv/mail/ann" for both "ann" and
    // "/ann". The root itself, as an empty relative path, becomes "/srv/mail/".
    const size_t first = relative.find_first_not_of('/');
    return root + "/" + (first == std::string::npos ? std::string() : relative.substr(first));
}

std::string CFolderImport::Join(const std::string& folder, const std::string& name)
{
    // An empty part adds no slash: "" and "cur" give "cur", not "/cur", which keeps the path
    // relative to the opened root.
    if (folder.empty())
        return name;
    if (name.empty())
        return folder;
    return folder + "/" + name;
}

int32_t CFolderImport::FindMailboxes()
{
    std::vector<std::string> rootList;
    {
        std::lock_guard held(lock);
        if (!rootsGiven)
            return kImportOk;
        rootList = roots;
    }
    if (rootList.empty())
        return kImportEmptyList;
    // Stays like this when no root can be opened; otherwise it is the answer for the last root
    // that could.
    int32_t result = kImportNoMailboxes;
    std::vector<std::string> all;
    std::map<std::string, Place> found;
    for (const std::string& root : rootList) {
        CConfinedFolder folder;
        std::vector<BeneathEntry> probe;
        // The trial listing shows that the folder can be read and not merely opened. A root that
        // fails, such as an unmounted share, is logged and skipped while the others are still
        // searched.
        if (!folder.Open(root, false) || !ListBeneath(folder.Descriptor(), "", probe)) {
            Log(kLogWarning, kLogCritical, "Mail directory '%s' does not exist or is inaccessible at this time",
                root.c_str());
            continue;
        }
        std::vector<std::string> relatives;
        result = FindMailboxesIn(folder, "", relatives);
        for (const std::string& relative : relatives) {
            const std::string name = MailboxName(root, relative);
            // The same root configured twice finds the same mailboxes; the first find stays, so
            // none is listed or imported twice.
            if (found.count(name))
                continue;
            all.push_back(name);
            found[name] = Place{root, std::string(TrimmedView(relative, "/"))};
        }
    }
    {
        // The places are stored before the names are handed on, because ImportMailbox looks a name
        // up here and gives kImportUnreadable for one it does not find.
        std::lock_guard held(lock);
        places = std::move(found);
    }
    SetMailboxes(std::move(all));
    return result;
}

int32_t CFolderImport::ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state)
{
    if (mailbox.empty())
        return kImportNoName;
    Place place;
    {
        std::lock_guard held(lock);
        const auto found = places.find(mailbox);
        if (found == places.end())
            return kImportUnreadable;
        place = found->second;
    }
    CConfinedFolder root;
    std::vector<BeneathEntry> probe;
    if (!root.Open(place.root, false) || !ListBeneath(root.Descriptor(), place.relative, probe))
        return kImportUnreadable;
    Walk walk{root, mailbox, place.relative, to};
    // Taken before the walk, so that a file changed while it runs has a time at or after it and is
    // due on the next visit.
    const time_t start = Now();
    const int32_t result = ImportFolder(walk, "", from, state);
    // A walk that prepared fewer than kHandOverEvery messages does not drain here and leaves its
    // mail in the queue.
    if (walk.counter > kHandOverEvery - 1)
        DrainInput();
    // One message that could not be queued, or a full store, is enough to record 0 instead of the
    // start time, so the mailbox does not count as covered.
    state.completed = result == kImportDone && !walk.incomplete && !walk.full ? static_cast<int32_t>(start) : 0;
    return result;
}

void CFolderImport::ListMessageFiles(Walk& walk, const std::string& folder, const std::vector<BeneathEntry>& children,
                                     std::vector<std::pair<std::string, BeneathEntry>>& files)
{
    // The walk's base is put in front, as the files are later opened from the root and not from
    // the mailbox.
    for (const BeneathEntry& child : children)
        if (!child.folder)
            files.emplace_back(Join(Join(walk.base, folder), child.name), child);
}

void CFolderImport::ListDueFiles(Walk& walk, const std::string& folder, const std::string&,
                                 const std::vector<BeneathEntry>& children, int64_t since, CStatFile&,
                                 std::vector<std::pair<std::string, BeneathEntry>>& due)
{
    std::vector<std::pair<std::string, BeneathEntry>> files;
    ListMessageFiles(walk, folder, children, files);
    for (auto& file : files) {
        const int64_t t = file.second.modified;
        // The range includes its start and excludes its end: with since 100 and to 200, a file
        // changed at 100 is due and one at 200 is not. A bound of 0 is open, and empty files are
        // left out.
        if ((walk.to == 0 || t < walk.to) && (since == 0 || t >= since) && file.second.size > 0)
            due.push_back(std::move(file));
    }
}

int32_t CFolderImport::ImportFolder(Walk& walk, const std::string& folder, int64_t from, CStatFile& state)
{
    // The result speaks for this folder alone and stays like this when it holds no messages or is
    // not allowed. Trouble in sub-folders reaches the caller through walk.incomplete and
    // walk.full.
    int32_t result = kImportNoName;
    std::vector<BeneathEntry> children;
    ListBeneath(walk.root.Descriptor(), Join(walk.base, folder), children);
    if (IsMessageFolder(folder)) {
        const std::string name = folder.empty() ? std::string() : FolderName(folder);
        // The mailbox's top folder starts at the caller's date, while a sub-folder starts at the
        // time recorded for it.
        const int64_t since = folder.empty() ? from : state.Lookup(name);
        if (FolderAllowed(name)) {
            Log(kLogMessage, kLogFull, "%s: Iterating folder '%s'", Name(), name.c_str());
            const time_t start = Now();
            std::vector<std::pair<std::string, BeneathEntry>> files;
            ListDueFiles(walk, folder, name, children, since, state, files);
            const bool incompleteBefore = walk.incomplete;
            // Cleared so that a failure in this folder can be told from an earlier one, then
            // merged back below. If an earlier folder failed and this one did not, its time is
            // still recorded, yet the walk as a whole stays incomplete.
            walk.incomplete = false;
            int64_t imported = 0;
            for (const auto& [path, entry] : files) {
                if (IsStopRequested())
                    break;
                if (ImportFile(walk, path, entry, state) == kImportStoreFull) {
                    walk.full = true;
                    break;
                }
                ++imported;
                PauseAfterMessage();
            }
            const bool incomplete = walk.incomplete || walk.full;
            walk.incomplete = incompleteBefore || walk.incomplete;
            if (IsStopRequested()) {
                // A time of 0 sets no lower bound, so the next visit reads a sub-folder that was
                // stopped halfway from its beginning.
                state.Update(name, 0);
            } else {
                result = kImportDone;
                // After a failure the old time stays, so the files that were due this time are due
                // again.
                if (!incomplete)
                    state.Update(name, start);
                if (imported > 0) {
                    LogImported(imported);
                    PauseAfterFolder();
                }
            }
        }
    }
    // Runs even when this folder was not allowed or held no messages, since those below it are
    // judged by their own names.
    for (const BeneathEntry& child : children) {
        if (IsStopRequested() || walk.full)
            break;
        if (child.folder)
            ImportFolder(walk, Join(folder, child.name), from, state);
    }
    return result;
}

void CFolderImport::VisitFolders(const CConfinedFolder& root, const std::string& relative, const FolderVisit& visit)
{
    struct Walker {
        const CConfinedFolder& root;
        const FolderVisit& visit;
        void In(const std::string& folder, int depth)
        {
            std::vector<BeneathEntry> entries;
            // Depth starts at 0 and is bounded, so a very deep tree cannot exhaust the stack. A
            // folder that cannot be listed is left out with everything below it, and the walk goes
            // on beside it.
            if (depth > kMaxDepth || !ListBeneath(root.Descriptor(), folder, entries))
                return;
            visit(folder, entries);
            for (const BeneathEntry& entry : entries)
                if (entry.folder)
                    In(Join(folder, entry.name), depth + 1);
        }
    } walker{root, visit};
    walker.In(relative, 0);
}

int32_t CFolderImport::ImportWholeFile(Walk& walk, const std::string& path, const BeneathEntry& entry,
                                       CStatFile& state, const EnvelopeReader& envelope)
{
    CConfinedFile file;
    CStr raw;
    // Read before a name is asked for, so a file that cannot be read uses up neither a message
    // name nor a count.
    if (!walk.root.OpenFile(path, kMaxFolderMessageFile, file) ||
        CMailDirSource::ReadMessage(file, raw, nullptr, nullptr) != CMailDirSource::kMailDirOk)
        return kImportFileNotRead;
    std::string name;
    if (NewMessage(state, entry.modified, walk.counter, name) == kImportStoreFull)
        return kImportStoreFull;
    CountPrepared(walk);
    // The view points into raw, so the envelope has to be read before HandOver passes raw to the
    // queue.
    const MailDirEnvelope found = envelope(std::string_view(raw.data, static_cast<size_t>(raw.length)));
    return HandOver(walk, name, raw, found.sender, found.recipients) ? kImportOk : kImportNotQueued;
}

bool CFolderImport::HandOver(Walk& walk, const std::string& name, CStr& raw, const std::string& sender,
                             const std::string& recipients)
{
    if (QueueEmail(name, raw, walk.mailbox, sender, recipients) != kQueueFailed)
        return true;
    // This mark keeps ImportFolder from moving the folder's time on, which is how the message gets
    // another try at the next visit.
    walk.incomplete = true;
    return false;
}

void CFolderImport::CountPrepared(Walk& walk)
{
    ++walk.counter;
    if (walk.counter % kHandOverEvery == 0)
        DrainInput();
}

void CFolderImport::LogImported(int64_t imported)
{
    Log(kLogMessage, kLogFull, "%s: Imported %ld email", Name(), static_cast<long>(imported));
}
