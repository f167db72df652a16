// The greylist: look-up, addition, merge, expiry and the data file.
#include "smtp/greylist.h"

#include "core/logs/log.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/disk_path.h"
#include "foundation/files/folders.h"
#include "foundation/time/time_clock.h"
#include "platform/environment_number.h"
#include "platform/thread.h"
#include "smtp/greylist_dump.h"
#include "smtp/greylist_encoder.h"
#include "smtp/greylist_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <unistd.h>

namespace {

// The data file holds the addresses of correspondents: the owner alone
// reads it (an existing file's own permissions are kept).
constexpr mode_t kFileMode = 0600;

}  // namespace

CGreylist::CGreylist()
    : entryLimit(PositiveEnvironmentNumber("QUARN_GREYLIST_ENTRY_LIMIT", kEntryLimit)), clock(GetTimeCached)
{
}

CGreylist::~CGreylist()
{
    if (dirty)
        Save();
    mainList.DeleteAll();
    recentList.DeleteAll();
}

void CGreylist::SetPath(const char* newPath)
{
    path = DiskPath(newPath);
}

int CGreylist::Configure(int32_t delaySeconds, int32_t passedLifetimeSeconds, int32_t unpassedLifetimeSeconds,
                         int32_t newOctets, CSZList** scheduleItems)
{
    // The mask must be set before Rekey below, which builds the new keys with it.
    mask = GreylistMaskOfOctets(newOctets);
    delay = delaySeconds;
    passedLifetime = passedLifetimeSeconds;
    unpassedLifetime = unpassedLifetimeSeconds;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        CreateDirectoryTree(path.substr(0, slash).c_str(), 0);
    schedule.Load(scheduleItems, 1);
    // An empty slot makes the next IsScheduled read the new schedule instead of answering from the
    // hour it kept.
    slotFrom = slotUntil = 0;
    if (newOctets != octets) {
        octets = newOctets;
        Rekey();
    }
    return kGreylistOk;
}

// Answers from the hour worked out last while now lies in it, so that localtime_r runs about once
// an hour. On a Wednesday at 14:25:10 the slot is 3 * 24 + 14 = 86, it began 25 * 60 + 10 = 1510
// seconds ago and ends 3600 seconds after its start.
bool CGreylist::IsScheduled(int64_t now)
{
    if (now >= slotFrom && now < slotUntil)
        return slotOn;
    const time_t seconds = static_cast<time_t>(now);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return false;
    slotOn = schedule.slots[local.tm_wday * 24 + local.tm_hour] == 1;
    slotFrom = now - (local.tm_min * 60 + std::min(local.tm_sec, 59));
    slotUntil = slotFrom + 3600;
    return slotOn;
}

// Outside the schedule nothing is looked up or recorded. A known entry decides by its own state
// and the configured times; an unknown one is added and deferred at its first attempt.
int CGreylist::Check(const char* ipText, const char* sender, const char* recipient)
{
    const int64_t now = clock();
    if (!IsScheduled(now))
        return kGreylistNotScheduled;
    FillProbe(ipText, sender, recipient);
    if (CGreylistEntry* found = FindProbe()) {
        dirty = true;
        const int decision = found->Check(now, delay, passedLifetime, unpassedLifetime);
        image.Patch(*found);
        return decision;
    }
    Add(now);
    return kGreylistDefer;
}

// Records no attempt, but it overwrites the shared probe and may sort the lists. The entry stays
// owned by the greylist and its pointer lasts until a sweep deletes it.
const CGreylistEntry* CGreylist::Lookup(const char* ipText, const char* sender, const char* recipient)
{
    FillProbe(ipText, sender, recipient);
    return FindProbe();
}

void CGreylist::FillProbe(const char* ipText, const char* sender, const char* recipient)
{
    probe.Set(GreylistAddressOf(ipText), sender, recipient, mask);
}

void CGreylist::SortList(CExtendibleList<CGreylistEntry>& list) const
{
    if (list.sorted)
        return;
    const uint32_t by = mask;
    std::sort(list.items, list.items + list.count, [by](const CGreylistEntry* a, const CGreylistEntry* b) {
        return CompareGreylistEntries(*a, *b, by) < 0;
    });
    list.sorted = 1;
}

// Tries the short recent list first, then the main one. In the main list a binary search over the
// bare keys finds the run with the probe's key, and only that run is compared in full: with keys
// 3, 7, 7, 9 and a probe of 7, just items 1 and 2 are searched. This needs the sort order to put
// the key first.
CGreylistEntry* CGreylist::FindProbe()
{
    const uint32_t by = mask;
    auto below = [this, by](const CGreylistEntry* entry, const CGreylistEntry&) {
        return CompareGreylistEntries(*entry, probe, by) < 0;
    };
    auto findIn = [&](CGreylistEntry** from, CGreylistEntry** to) -> CGreylistEntry* {
        CGreylistEntry** at = std::lower_bound(from, to, probe, below);
        return at != to && CompareGreylistEntries(**at, probe, by) == 0 ? *at : nullptr;
    };
    if (recentList.count > 0) {
        SortList(recentList);
        if (CGreylistEntry* found = findIn(recentList.items, recentList.items + recentList.count))
            return found;
    }
    if (mainList.count == 0)
        return nullptr;
    SortList(mainList);
    // The keys alone narrow the search without reading the entries, which
    // lie all over the heap.
    if (!mainKeysFresh) {
        // mainKeys[i] belongs to mainList.items[i], so whatever moves, adds or removes main
        // entries must clear mainKeysFresh.
        mainKeys.resize(static_cast<size_t>(mainList.count));
        for (int32_t i = 0; i < mainList.count; ++i)
            mainKeys[static_cast<size_t>(i)] = mainList.items[i]->key;
        mainKeysFresh = true;
    }
    const auto [first, last] = std::equal_range(mainKeys.begin(), mainKeys.end(), probe.key);
    if (first == last)
        return nullptr;
    return findIn(mainList.items + (first - mainKeys.begin()), mainList.items + (last - mainKeys.begin()));
}

// Expects the probe still filled and not found in either list. New entries go to the recent list
// because inserting shifts the pointers behind it, which is cheap only in a short list.
void CGreylist::Add(int64_t now)
{
    auto* entry = new CGreylistEntry(probe);
    entry->time = static_cast<int32_t>(now);
    entry->attempts = 1;
    entry->passes = 0;
    dirty = true;
    // The recent list stays sorted: the new entry goes where it belongs.
    SortList(recentList);
    const uint32_t by = mask;
    CGreylistEntry** end = recentList.items + recentList.count;
    CGreylistEntry** at = std::lower_bound(recentList.items, end, entry, [by](const CGreylistEntry* a, const CGreylistEntry* b) {
        return CompareGreylistEntries(*a, *b, by) < 0;
    });
    recentList.InsertAt(static_cast<int32_t>(at - recentList.items), entry);
    recentList.sorted = 1;
    if (image.Fresh())
        unplaced.push_back(entry);
    if (recentList.count > kRecentLimit)
        Merge();
}

void CGreylist::Merge()
{
    if (recentList.count > 0) {
        mainKeysFresh = false;
        SortList(recentList);
        // Both parts are sorted runs then, and joining them is cheaper than a full sort: with 1000
        // main and 50 recent entries, items 0 to 999 are merged with 1000 to 1049. An unsorted
        // main list is left to SortList at the end.
        const bool wasSorted = mainList.sorted || mainList.count == 0;
        const int32_t before = mainList.count;
        for (int32_t i = 0; i < recentList.count; ++i)
            mainList.SetAt(-1, recentList.items[i]);
        // The main list owns these entries now, so they are removed and not deleted.
        recentList.RemoveAll();
        if (wasSorted) {
            const uint32_t by = mask;
            std::inplace_merge(mainList.items, mainList.items + before, mainList.items + mainList.count,
                               [by](const CGreylistEntry* a, const CGreylistEntry* b) {
                                   return CompareGreylistEntries(*a, *b, by) < 0;
                               });
            mainList.sorted = 1;
        }
        if (mainList.count > entryLimit)
            Expire(false);
    }
    SortList(mainList);
}

void CGreylist::Expire(bool force)
{
    const int64_t now = clock();
    if (!force && now - lastSweep <= kSweepInterval)
        return;
    lastSweep = now;
    // One pass that keeps the survivors in their order.
    int32_t kept = 0;
    // Survivors move down over the gaps: of five entries with the second and fourth expired, items
    // 0, 2 and 4 end up at 0, 1 and 2, and the order, with it the sorted flag, still holds.
    for (int32_t i = 0; i < mainList.count; ++i) {
        CGreylistEntry* entry = mainList.items[i];
        if (entry->HasExpired(now, passedLifetime, unpassedLifetime)) {
            delete entry;
            dirty = true;
            mainKeysFresh = false;
            // Its record cannot be taken out of the image in place.
            image.MarkStale();
            // Its pointers may include the entry just deleted.
            unplaced.clear();
        } else {
            mainList.items[kept++] = entry;
        }
    }
    std::fill(mainList.items + kept, mainList.items + mainList.count, nullptr);
    mainList.count = kept;
}

void CGreylist::Rekey()
{
    mainKeysFresh = false;
    for (CExtendibleList<CGreylistEntry>* list : {&recentList, &mainList}) {
        for (int32_t i = 0; i < list->count; ++i)
            list->items[i]->SetKey(mask);
        list->sorted = 0;
        SortList(*list);
        if (list->count > 0)
            dirty = true;
    }
}

int CGreylist::Save()
{
    if (!dirty)
        return kGreylistOk;
    // The file is written from the main list alone, so the recent entries have to join it first.
    Merge();
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    CAtomicFile file;
    // A fixed temporary name: what a save that died left is replaced, never
    // piled up.
    if (!file.Begin(path, kFileMode, leaf + ".tmp"))
        return kGreylistFileError;
    const bool written = WriteFile(file);
    // The new file is synced before it takes the old one's name, so that the
    // name holds one whole file or the other whatever happens; the folder
    // is not synced: a rename lost with the power leaves the previous save.
    if (!written || !file.Commit(kAtomicSyncData | kAtomicKeepMode | kAtomicHoldReplaced))
        return kGreylistFileError;
    CloseAside(file.TakeReplaced());
    // Reached only after the commit; a failed save leaves dirty set and the next one tries again.
    dirty = false;
    return kGreylistOk;
}

// Writes the kept image when it is fresh, after adding the entries it lacks, and encodes the whole
// list otherwise.
bool CGreylist::WriteFile(CAtomicFile& file)
{
    if (image.Fresh()) {
        for (CGreylistEntry* entry : unplaced) {
            if (!image.Append(*entry))
                break;
        }
        unplaced.clear();
    }
    if (image.Fresh())
        return file.Write(image.Bytes());
    // Every entry encoded, a few pieces ahead of the writes; the pieces
    // and the places the encoder notes make the image again.
    image.Restart();
    bool written = true;
    CGreylistEncoder encoder(mainList.items, mainList.count);
    for (std::string_view piece = encoder.Next(); written && !piece.empty(); piece = encoder.Next()) {
        written = file.Write(piece);
        image.AppendPiece(piece);
    }
    // The loop stopped partway, so the image lacks the rest. A failed write of a fresh image above
    // leaves it whole and usable for the next try.
    if (!written)
        image.MarkStale();
    return written;
}

// Closing the last descriptor of a replaced file can make the file system free its blocks, which
// takes time for a large file; a thread does it so that the saver need not wait.
void CGreylist::CloseAside(int fd)
{
    if (fd < 0)
        return;
    // The previous one has long finished.
    if (closing)
        closing->Join();
    closing = std::make_unique<CThread>("greylist close");
    if (!closing->StartBody([fd](std::stop_token) { close(fd); }))
        close(fd);
}

int CGreylist::Load()
{
    bool damaged = false;
    mainKeysFresh = false;
    // The file's records join the lists: the next save encodes them all.
    image.MarkStale();
    unplaced.clear();
    {
        CGreylistFileReader reader;
        if (!reader.Open(path))
            return kGreylistFileError;
        // With the wrong magic no record is read, the file is set aside and the load still counts
        // as done, so the greylist begins without it.
        damaged = !reader.ReadMagic();
        for (int32_t taken = 0; !damaged && taken < entryLimit; ++taken) {
            auto entry = std::make_unique<CGreylistEntry>();
            if (!reader.Next(*entry))
                break;
            entry->SetKey(mask);
            mainList.SetAt(-1, entry.release());
        }
    }
    if (damaged)
        SetAside();
    // Cleared before the sweep, which sets dirty again when it removes an entry and the file so
    // needs rewriting.
    dirty = false;
    Expire(true);
    SortList(mainList);
    return kGreylistOk;
}

void CGreylist::SetAside()
{
    const time_t now = static_cast<time_t>(clock());
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside;
    int renamed = -1;
    // Never over an earlier damaged file.
    for (int n = 0; n < 100; ++n) {
        // The first name tried ends in the stamp, the next ones add -1, -2 and so on up to -99;
        // only a name already taken leads to another try.
        aside = path + ".bad-" + stamp + (n > 0 ? "-" + std::to_string(n) : "");
        renamed = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (renamed == 0 || errno != EEXIST)
            break;
    }
    if (!log)
        return;
    if (renamed == 0)
        log->Printf(kLogWarning, kLogGeneral, "Greylist file %s is not a greylist: set aside as %s", path.c_str(),
                    aside.c_str());
    else
        log->Printf(kLogWarning, kLogGeneral, "Greylist file %s is not a greylist and could not be set aside: %s",
                    path.c_str(), std::strerror(errno));
}

int CGreylist::WriteText()
{
    // Merging first gives one sorted list to print. An empty list writes nothing, so an earlier
    // text file stays as it was.
    Merge();
    if (mainList.count == 0)
        return kGreylistOk;
    std::string text;
    for (int32_t i = 0; i < mainList.count; ++i)
        AppendGreylistDumpLine(text, *mainList.items[i]);
    return WriteFileAtomic(path + ".txt", text, kFileMode, kAtomicSyncAll | kAtomicKeepMode) ? kGreylistOk
                                                                                              : kGreylistFileError;
}

int64_t CGreylist::GetMemoryUsage() const
{
    int64_t total =
        static_cast<int64_t>(sizeof *this + path.capacity()) + image.MemoryUsage() + probe.ReportedSize();
    // An entry is in just one of the two lists, so none is counted twice.
    for (const CExtendibleList<CGreylistEntry>* list : {&recentList, &mainList}) {
        for (int32_t i = 0; i < list->count; ++i)
            total += list->items[i]->ReportedSize();
    }
    return total;
}
