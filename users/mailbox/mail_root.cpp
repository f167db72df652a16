/*
 * Keeps the mailboxes of a mail root in a table that mirrors the directories on disk. Open scans
 * the root and fills the table, which owns the mailboxes, and a map from lower-cased key to
 * mailbox; later calls look a mailbox up in the map and change map, table and disk together under
 * the recursive root lock. Deliver also keeps the table ordered and limits the memory in use.
 * Helpers ending in Locked expect the caller to hold the lock. CompactAll is the one that works on
 * a mailbox with the lock let go, and marks it as visiting meanwhile.
 */
#include "users/mailbox/mail_root.h"

#include "foundation/text/ascii_case.h"
#include "message/mail_address.h"
#include "users/mailbox/mailbox_maintenance.h"
#include "users/mailbox/mailbox_names.h"
#include "users/mailbox/mailbox_result.h"

#include "platform/confined_folder.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// The two outputs are written only on success; an address lacking either part is refused and
// leaves them as they were.
bool SplitAddress(const std::string& address, std::string* domain, std::string* user)
{
    const CMailAddress spec(address);
    if (!spec.HasDomain() || spec.LocalPart().empty() || spec.Domain().empty())
        return false;
    *user = spec.LocalPart();
    *domain = spec.Domain();
    return true;
}

// A directory path without its trailing '/', so that a call on it acts on
// the entry itself (a link), never on what a link points to.
std::string WithoutTrailingSlash(std::string path)
{
    // The size test keeps the file system root: "a/b//" becomes "a/b", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether a directory entry is a real directory, not a link to one.
bool IsPlainDirectory(const std::filesystem::directory_entry& entry)
{
    std::error_code error;
    // is_directory follows links, so a link to a directory passes the first test and is ruled out
    // by the second.
    return entry.is_directory(error) && !entry.is_symlink(error) && !error;
}

// The real directories in folder (links left out); false when the folder
// could not be listed to its end.
bool ListPlainDirectories(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found)
{
    std::error_code error;
    // Stepping with increment(error) avoids an exception. A failed step also ends the loop, so
    // only the error code tells a broken listing from a complete one.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (IsPlainDirectory(*it))
            found.push_back(it->path());
    }
    return !error;
}

// Backslashes are turned first so that ".\mail" is also seen as starting with "./"; it ends as
// "mail/". An empty path stays empty, which Open takes as "keep the current root".
std::string NormalRoot(const std::string& given)
{
    std::string dir = given;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (dir.size() >= 2 && dir[0] == '.' && dir[1] == '/')
        dir.erase(0, 2);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

}  // namespace

CMailRoot::CMailRoot() = default;

CMailRoot::~CMailRoot()
{
    // The listener is told while the mailboxes still exist. The trace is closed last because
    // mailboxes hold a pointer to it until Close has destroyed them.
    if (listener)
        listener->RootDestroyed(*this);
    Close();
    track.Close();
}

std::string CMailRoot::LowerKey(const std::string& domain, const std::string& user)
{
    return AsciiLowerCopy(MakeMailboxKey(domain, user));
}

void CMailRoot::SetCompressFlags(int folders, int inboxAndDrafts)
{
    // The flags are handed over when a mailbox is added, so those already in the table keep the
    // old ones.
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    compress = folders;
    compressInboxDrafts = inboxAndDrafts;
}

void CMailRoot::SetSpecialFolderNames(const std::string& inbox, const std::string& drafts, const std::string& sent)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    inboxName = inbox;
    draftsName = drafts;
    sentName = sent;
}

bool CMailRoot::SetTracking(bool on, const std::string& tracePath)
{
    if (!on) {
        track.Close();
        return true;
    }
    std::error_code error;
    std::filesystem::path parent = std::filesystem::path(tracePath).parent_path();
    // A failure here is not looked at; opening the trace below then decides the result.
    if (!parent.empty())
        std::filesystem::create_directories(parent, error);
    return track.Open(tracePath);
}

void CMailRoot::AddMailboxLocked(const std::string& domain, const std::string& user, const std::string& directory)
{
    auto mailbox = std::make_unique<CUserMailbox>();
    mailbox->Init(domain, user, directory, compress, compressInboxDrafts);
    mailbox->SetSpecialFolderNames(inboxName, draftsName, sentName);
    mailbox->SetMailRoot(this);
    mailbox->Rules().SetRuleMaker(ruleMaker);
    // The map holds bare pointers. They survive growth and reordering of the table, because those
    // move the owning pointers and not the mailboxes.
    byKey[LowerKey(domain, user)] = mailbox.get();
    table->push_back(std::move(mailbox));
}

int32_t CMailRoot::Open(const std::string& rootDirectory)
{
    std::unique_lock<std::recursive_mutex> hold(rootLock);
    std::string given = NormalRoot(rootDirectory);
    // A different root replaces the open one; the same or an empty path keeps the table and only
    // brings the maintenance thread in line with the setting.
    if (!given.empty() && table && given != root)
        Close();
    if (!table) {
        if (!given.empty())
            root = given;
        std::error_code error;
        if (!std::filesystem::is_directory(root, error))
            std::filesystem::create_directories(root, error);
        // Whether the directory now exists decides, not the error code of the attempt to create
        // it.
        if (!std::filesystem::is_directory(root, error)) {
            StopMaintenanceThread(hold);
            return kMailboxNotCreated;
        }
        table = std::make_unique<std::vector<std::unique_ptr<CUserMailbox>>>();
        if (!AddMailboxesLocked()) {
            // A partly filled table is dropped whole, so that the root never appears open with
            // mailboxes left out. The map goes first since it points into the table.
            byKey.clear();
            table.reset();
            StopMaintenanceThread(hold);
            return kMailboxNotOpen;
        }
    }
    if (!maintenance) {
        StopMaintenanceThread(hold);
    } else if (!maintenanceThread) {
        maintenanceThread = std::make_unique<CMailboxMaintenance>(*this);
        maintenanceThread->Start(this, CMailboxMaintenance::kFirstPassMs);
    }
    return kMailboxOk;
}

bool CMailRoot::AddMailboxesLocked()
{
    // A link below the root is never taken for a domain, letter or mailbox
    // directory.
    std::vector<std::filesystem::path> domains;
    if (!ListPlainDirectories(root, domains))
        return false;
    for (const std::filesystem::path& domain : domains) {
        std::vector<std::filesystem::path> letters;
        if (!ListPlainDirectories(domain, letters))
            return false;
        for (const std::filesystem::path& letter : letters) {
            std::vector<std::filesystem::path> boxes;
            // Only directories with a one-byte name count as letters. For example,
            // "data/mailroot/example.com/a/anna" yields the domain "example.com" and the user
            // "anna"; the letter itself is not kept.
            if (letter.filename().string().size() != 1)
                continue;
            if (!ListPlainDirectories(letter, boxes))
                return false;
            for (const std::filesystem::path& box : boxes)
                AddMailboxLocked(domain.filename().string(), box.filename().string(), box.string());
        }
    }
    return true;
}

void CMailRoot::StopMaintenanceThread(std::unique_lock<std::recursive_mutex>& hold)
{
    // Taking the pointer out under the lock means that a second caller, arriving while the lock is
    // free, finds no thread and does not stop it twice.
    std::unique_ptr<CMailboxMaintenance> thread = std::move(maintenanceThread);
    if (!thread)
        return;
    thread->RequestStop();
    // The pass takes the root lock again after each mailbox, so waiting for it with the lock held
    // would block both sides.
    hold.unlock();
    thread.reset();  // waits for the pass to end
    hold.lock();
}

void CMailRoot::Close()
{
    std::unique_lock<std::recursive_mutex> hold(rootLock);
    // The thread has to end before the table goes, because a pass uses a mailbox pointer while it
    // does not hold the lock.
    StopMaintenanceThread(hold);
    byKey.clear();
    table.reset();
}

bool CMailRoot::IsMaintenanceRunning()
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    return maintenanceThread != nullptr;
}

void CMailRoot::StopMaintenance()
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    // This only asks the thread to stop and does not wait. The object remains, so
    // IsMaintenanceRunning still answers true afterwards.
    if (maintenanceThread)
        maintenanceThread->RequestStop();
}

// Leaves out the link check that GetMailbox makes, so that DeleteMailbox and RenameMailbox can
// find such a mailbox and answer with their own result code.
CUserMailbox* CMailRoot::FindLocked(const std::string& domain, const std::string& user)
{
    if (!table)
        return nullptr;
    auto found = byKey.find(LowerKey(domain, user));
    return found == byKey.end() ? nullptr : found->second;
}

bool CMailRoot::LinkFreeLocked(const std::string& directory) const
{
    if (CConfinedFolder::LookBeneath(root, directory) == BeneathKind::kRefused)
        return false;
    // Nor may a folder or file of the mailbox be a link.
    std::error_code error;
    // Looks at the direct entries only. For a directory not made yet the iterator starts at its
    // end and the loop is skipped, which CreateMailbox and RenameMailbox rely on for a new target.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error))
            return false;
    }
    return true;
}

CUserMailbox* CMailRoot::GetMailbox(const std::string& domain, const std::string& user)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    CUserMailbox* mailbox = FindLocked(domain, user);
    // Tested on each lookup and not just in Open, since a link may have been put in place after
    // the scan.
    if (mailbox && !LinkFreeLocked(mailbox->GetDirectory()))
        return nullptr;
    // Lending the trace here also reaches mailboxes that were added before tracking was switched
    // on.
    if (mailbox && track.IsOpen()) {
        track.RewindWhenFull();
        mailbox->SetTrackFile(&track);
    }
    return mailbox;
}

CUserMailbox* CMailRoot::OpenMailbox(const std::string& address)
{
    std::string domain;
    std::string user;
    return SplitAddress(address, &domain, &user) ? GetMailbox(domain, user) : nullptr;
}

int32_t CMailRoot::CreateMailbox(const std::string& domain, const std::string& user)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return kMailboxNotOpen;
    std::string directory = BuildMailboxPath(root, domain, user);
    if (directory.empty())
        return kMailboxBadArgument;
    if (FindLocked(domain, user))
        return kMailboxExists;
    if (!LinkFreeLocked(directory))
        return kMailboxBadArgument;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The error of create_directories is ignored; what now stands at the path decides, and
    // anything but a real folder beneath the root is refused.
    if (CConfinedFolder::LookBeneath(root, directory) != BeneathKind::kFolder)
        return kMailboxNotCreated;
    AddMailboxLocked(domain, user, directory);
    // AddMailboxLocked appends, so the last element is the mailbox just added.
    table->back()->CreateSpecialFolders();
    return kMailboxOk;
}

size_t CMailRoot::PlaceLocked(const CUserMailbox* mailbox) const
{
    auto place = std::find_if(table->begin(), table->end(),
                              [mailbox](const std::unique_ptr<CUserMailbox>& m) { return m.get() == mailbox; });
    // An absent mailbox gives the table's size, which must not reach an erase or be dereferenced;
    // callers pass mailboxes they know to be in the table.
    return static_cast<size_t>(place - table->begin());
}

void CMailRoot::RemoveLocked(CUserMailbox* mailbox)
{
    // The key is built from the mailbox itself, so the map entry has to go before the table
    // destroys the mailbox.
    byKey.erase(LowerKey(mailbox->GetDomain(), mailbox->GetUser()));
    table->erase(table->begin() + static_cast<std::ptrdiff_t>(PlaceLocked(mailbox)));
}

int32_t CMailRoot::DeleteMailbox(const std::string& domain, const std::string& user, bool force)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return kMailboxNotOpen;
    CUserMailbox* mailbox = FindLocked(domain, user);
    if (!mailbox)
        return kMailboxNotFound;
    // Force overrides only IsBusy. A visited or compacting mailbox is refused even then, because
    // CompactAll uses its pointer without holding the root lock.
    if (mailbox == visiting || mailbox->Compaction().IsCompacting(nullptr) || (!force && mailbox->IsBusy()))
        return kMailboxBusy;
    // A copy, because the path is still needed after RemoveLocked has destroyed the mailbox.
    const std::string directory = WithoutTrailingSlash(mailbox->GetDirectory());
    // A link on the way (or in the mailbox's place) stays, and so does what
    // it points to; links inside the tree go as links.
    if (CConfinedFolder::LookBeneath(root, directory) == BeneathKind::kRefused)
        return kMailboxBadArgument;
    mailbox->Leases().ReleaseAllLeases();
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        return kMailboxNotOpen;
    // A mailbox saves itself when destroyed, so this comes before the deletion; the other way
    // round it could write files back into the deleted tree.
    RemoveLocked(mailbox);
    std::filesystem::remove_all(directory, error);
    return kMailboxOk;
}

int32_t CMailRoot::RecreateMailbox(const std::string& domain, const std::string& user)
{
    // Whatever stops the deletion, a missing mailbox included, is reported as kMailboxNotOpen, and
    // nothing is created then.
    if (DeleteMailbox(domain, user, true) != kMailboxOk)
        return kMailboxNotOpen;
    return CreateMailbox(domain, user);
}

int32_t CMailRoot::RenameMailbox(const std::string& domain, const std::string& oldUser, const std::string& newUser)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return kMailboxNotOpen;
    CUserMailbox* old = FindLocked(domain, oldUser);
    if (!old)
        return kMailboxNotFound;
    std::string target = BuildMailboxPath(root, domain, newUser);
    if (target.empty())
        return kMailboxBadArgument;
    // Keys are lower-cased, so renaming "anna" to "Anna" finds the old mailbox itself and ends in
    // kMailboxExists.
    if (FindLocked(domain, newUser))
        return kMailboxExists;
    if (old == visiting || old->Compaction().IsCompacting(nullptr))
        return kMailboxBusy;
    const std::string source = WithoutTrailingSlash(old->GetDirectory());
    // For the source only the way to it matters, as links inside it are copied as links. The
    // target must hold none, or the copy could write through them.
    if (CConfinedFolder::LookBeneath(root, source) == BeneathKind::kRefused || !LinkFreeLocked(target))
        return kMailboxBadArgument;
    old->Leases().ReleaseAllLeases();
    // Has to precede the copy, which picks up the files saved here. The pointer old is invalid
    // from this line on.
    RemoveLocked(old);  // saves and unloads it
    std::error_code error;
    std::filesystem::create_directories(target, error);
    // Links inside the tree are copied as links, never followed.
    std::filesystem::copy(source, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::copy_symlinks,
                          error);
    if (error)
        return kMailboxNotCreated;
    AddMailboxLocked(domain, newUser, target);
    std::filesystem::remove_all(source, error);
    return kMailboxOk;
}

int32_t CMailRoot::CreateMailboxByAddress(const std::string& address)
{
    std::string domain;
    std::string user;
    return SplitAddress(address, &domain, &user) ? CreateMailbox(domain, user) : kMailboxBadArgument;
}

int32_t CMailRoot::DeleteMailboxByAddress(const std::string& address)
{
    std::string domain;
    std::string user;
    // Deletion by address respects a busy mailbox, whereas RecreateMailbox forces its deletion.
    return SplitAddress(address, &domain, &user) ? DeleteMailbox(domain, user, false) : kMailboxBadArgument;
}

int32_t CMailRoot::RecreateMailboxByAddress(const std::string& address)
{
    std::string domain;
    std::string user;
    return SplitAddress(address, &domain, &user) ? RecreateMailbox(domain, user) : kMailboxBadArgument;
}

int32_t CMailRoot::Deliver(const std::string& domain, const std::string& user, CEmail& email)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    CUserMailbox* mailbox = GetMailbox(domain, user);
    // A mailbox that GetMailbox held back because of a link is still in the map, so CreateMailbox
    // answers kMailboxExists and the delivery ends as kMailboxNotFound. After a creation the
    // second lookup also lends the trace.
    if (!mailbox && createOnDelivery && CreateMailbox(domain, user) == kMailboxOk)
        mailbox = GetMailbox(domain, user);
    if (!mailbox)
        return kMailboxNotFound;
    ++deliveries;
    int32_t result = mailbox->DeliverToInbox(email);
    auto place = table->begin() + static_cast<std::ptrdiff_t>(PlaceLocked(mailbox));
    // Moves the mailbox forward past those with fewer deliveries. If the counts are 9, 4, 4 and 5,
    // with this mailbox last, two swaps give 9, 5, 4, 4. Equal counts are not swapped, so ties
    // keep their order.
    while (place != table->begin() && (*(place - 1))->GetDeliveryCount() < mailbox->GetDeliveryCount()) {
        std::iter_swap(place - 1, place);
        --place;
    }
    if (deliveries % kUnloadCheckEvery == 0) {
        int32_t count = 0;
        int64_t memory = 0;
        GetTotals(&count, &memory);
        // Goes from the front of the table and unloads idle mailboxes until the estimate is within
        // the limit, then saves the rest. With 40 MiB loaded and idle mailboxes freeing 5 MiB
        // each, two are unloaded (35, then 30) and those after them are saved. Mailboxes in use
        // are passed over while the estimate is above the limit.
        for (auto& each : *table) {
            if (memory <= kLoadedMemoryLimit) {
                each->SaveAll();
            } else if (each->IsIdle()) {
                int64_t size = each->GetMemorySize();
                each->Unload();
                memory -= size - each->GetMemorySize();
            }
        }
    }
    return result;
}

void CMailRoot::GetTotals(int32_t* count, int64_t* memory)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    int64_t sum = 0;
    if (table) {
        for (auto& mailbox : *table)
            sum += mailbox->GetMemorySize();
    }
    if (count)
        *count = table ? static_cast<int32_t>(table->size()) : 0;
    if (memory)
        *memory = sum;
}

// Only the loaded contents go; the mailboxes stay in the table and can be found as before.
// Addresses are appended to names, which is not cleared first.
void CMailRoot::UnloadIdle(std::vector<std::string>* names)
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return;
    for (auto& mailbox : *table) {
        if (!mailbox->IsIdle())
            continue;
        mailbox->Unload();
        if (names)
            names->push_back(mailbox->GetAddress());
    }
}

bool CMailRoot::NeedsMaintenance()
{
    if (!maintenance)
        return false;
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    if (!table)
        return false;
    for (auto& mailbox : *table) {
        if (mailbox->Compaction().NeedsCompaction())
            return true;
        if (mailbox->IsIdle())
            mailbox->Unload();
    }
    return false;
}

int64_t CMailRoot::CompactAll(CThread* thread, bool force)
{
    std::unique_lock<std::recursive_mutex> hold(rootLock);
    if (!maintenance || !table)
        return 0;
    int64_t result = 0;
    // By position: a mailbox may leave the table while the lock is let go,
    // but never the one visited.
    for (size_t n = 0; n < table->size(); ++n) {
        if (thread && thread->IsStopRequested())
            break;
        CUserMailbox* mailbox = (*table)[n].get();
        // Worked out while the lock is still held, since the check reads the root path; the answer
        // is used after the lock is let go.
        const bool linkFree = LinkFreeLocked(mailbox->GetDirectory());
        // Set before the lock is released: from then on DeleteMailbox and RenameMailbox refuse
        // this mailbox, which keeps the pointer valid.
        visiting = mailbox;
        hold.unlock();
        if (linkFree && !mailbox->IsBusy())
            result += mailbox->Compaction().Compact(thread, force);
        // Waiting without the lock lets deliveries and lookups through between two mailboxes.
        if (thread)
            thread->Wait(100);
        hold.lock();
        // Finds the mailbox again, as its position may have changed. If it was at 3 and an earlier
        // one was deleted, n becomes 2 and the loop goes on with 3, its follower.
        n = PlaceLocked(mailbox);
    }
    visiting = nullptr;
    return result;
}

int32_t CMailRoot::CompactMailbox(const std::string& address, bool force)
{
    if (address.empty() || address == "all") {
        // Held for the whole run, so no mailbox can leave the table and visiting is not needed;
        // other calls on the root wait until the last one is done.
        std::lock_guard<std::recursive_mutex> hold(rootLock);
        if (table) {
            for (auto& mailbox : *table)
                if (LinkFreeLocked(mailbox->GetDirectory()))
                    mailbox->Compaction().Compact(nullptr, force);
        }
        return kMailboxAll;
    }
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    // Takes the root lock a second time, which the recursive mutex allows. A malformed address
    // gives null as well and is reported as kMailboxNotFound.
    CUserMailbox* mailbox = OpenMailbox(address);
    if (!mailbox)
        return kMailboxNotFound;
    if (mailbox->IsBusy())
        return kMailboxBusy;
    mailbox->Compaction().Compact(nullptr, force);
    return kMailboxOk;
}

std::vector<std::string> CMailRoot::ListMailboxes()
{
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    std::vector<std::string> names;
    if (table) {
        for (auto& mailbox : *table)
            names.push_back(mailbox->GetAddress());
    }
    return names;
}
