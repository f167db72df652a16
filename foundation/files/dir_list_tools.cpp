/*
 * Runs whole-folder jobs, each on a local CDirList that closes its walk and frees its entries on
 * return. Deleting and totalling are left to the walker's own methods, the totals being gathered
 * through a callback, while the search walks by hand so that it can stop at the first match.
 */
#include "foundation/files/dir_list.h"

#include "foundation/files/std_file.h"

#include <cstring>

namespace {

struct Totals {
    int64_t newest = 0;
    int32_t count = 0;
    int64_t bytes = 0;
};

void AddToTotals(CFileObject* entry, void* userData)
{
    Totals* totals = static_cast<Totals*>(userData);
    // Counted before the kind is checked, because ForEachFile passes folders too. A folder of
    // three files gives 4, even without recursive, since a new walker's flags include folders.
    ++totals->count;
    if (entry->Kind() != kFileObjectFile)
        return;
    CStdFile* file = static_cast<CStdFile*>(entry);
    totals->bytes += file->GetLength();
    int64_t time = file->GetTime(0, nullptr);
    if (time > totals->newest)
        totals->newest = time;
}

}  // namespace

bool DeleteFilesOlderThan(const char* folder, int64_t maxAgeSeconds)
{
    CDirList walker(folder);
    return walker.DeleteEntries(maxAgeSeconds);
}

bool DeleteDirectoryTree(const char* folder)
{
    if (!folder || !*folder)
        return false;
    CDirList walker(folder);
    return walker.Delete(0);
}

int64_t GetDirectoryTotals(const char* folder, int recursive, int64_t* newest, int32_t* count,
                           int64_t* totalBytes)
{
    Totals totals;
    CDirList walker(folder);
    walker.ForEachFile(AddToTotals, &totals, recursive);
    if (newest)
        *newest = totals.newest;
    if (count)
        *count = totals.count;
    if (totalBytes)
        *totalBytes = totals.bytes;
    return totals.bytes;
}

char* FindFileRecursive(const char* mask, const char* folder, int recurse)
{
    CDirList walker(folder);
    walker.SetMask(mask);
    walker.SetFlags(recurse ? kListEverything : kListFiles);
    for (CFileObject* entry = walker.First(); entry; entry = walker.Next()) {
        char* found = nullptr;
        // The path belongs to the walker's entry and would go with it, so the caller gets a copy.
        // A subfolder listed before a matching file is searched first.
        if (entry->Kind() == kFileObjectFile)
            found = strdup(entry->GetPath());
        else
            found = FindFileRecursive(mask, entry->GetPath(), recurse);
        if (found)
            return found;
    }
    return nullptr;
}
