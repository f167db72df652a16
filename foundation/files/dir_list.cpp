/*
 * Walks a folder with readdir and turns each entry that passes the flags and the mask into one of
 * two reused objects, fileEntry or folderEntry. First opens the walk, NextFound reads on and asks
 * Convert about each entry, and reaching the end closes the walk. Tree operations recurse through
 * folderEntry, so each level of the tree has its own walker and open directory. They work on this
 * object's search, flags and mask: starting one drops a walk already open here, and those that
 * change flags or mask put them back afterwards.
 */
#include "foundation/files/dir_list.h"

#include "foundation/text/binstr_take.h"
#include "foundation/files/disk_path.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/files/std_file.h"
#include "foundation/rules/wildmatch.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCopyFolderMode = 0700;
constexpr int kMoveTreeFolderMode = 0700;

bool IsDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The folder's path with '/' separators and one trailing '/'.
std::string FolderPath(const char* path)
{
    std::string text = DiskPath(path);
    // a\b// becomes a/b/. An empty path becomes "/", which First and Delete refuse.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text != "/")
        text += '/';
    return text;
}

// The entry's name: its path is the walker's path followed by the name (and
// a '/' for a folder).
std::string EntryName(const CFileObject* entry)
{
    std::string name(entry->GetPath());
    // /a/b/c/ must give c; with the last '/' left on, the part after it would be empty.
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// An absolute folder path with "." and ".." folded and a trailing '/'.
std::string NormalFolder(const char* path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(DiskPath(path), error);
    // The folding works on the text alone, so the folder need not exist. An empty result means
    // that no absolute path could be made.
    return error ? std::string() : FolderPath(full.lexically_normal().c_str());
}

}  // namespace

CDirList::CDirList(const char* path) : CFileObject(kFileObjectFolder)
{
    SetPath(path);
}

CDirList::~CDirList()
{
    Reset();
}

void CDirList::SetPath(const char* newPath)
{
    if (!newPath) {
        CFileObject::SetPath(nullptr);
        return;
    }
    CFileObject::SetPath(FolderPath(newPath).c_str());
}

bool CDirList::SetDirectory(const char* newPath)
{
    if (!newPath || !*newPath)
        return false;
    SetPath(newPath);
    return true;
}

void CDirList::SetMask(const char* newMask)
{
    SetCopyOrNull(mask, newMask);
}

void CDirList::Reset()
{
    // flags and entryCount are not touched here, so they outlive a Reset.
    Close();
    fileEntry.reset();
    folderEntry.reset();
    CFileObject::SetPath(nullptr);
    SetMask(nullptr);
}

bool CDirList::Close()
{
    if (!search)
        return true;
    int result = closedir(search);
    // Cleared even when closedir failed, so that a later Reset or the destructor does not close
    // the same listing again.
    search = nullptr;
    return result == 0;
}

bool CDirList::Exists()
{
    return FileReadable(path.data);
}

bool CDirList::Create(int folderMode)
{
    return CreateDirectoryTree(path.data, folderMode);
}

int64_t CDirList::GetTime(int withContents, int32_t* count)
{
    if (!path.data || !*path.data)
        return 0;
    int64_t newest = GetPathModifiedTime(path.data);
    if (!withContents)
        return newest;
    // A listing of its own, so that a walk in progress keeps its place. When it cannot be opened,
    // the folder's own time is still answered.
    DIR* listing = opendir(path.data);
    if (!listing)
        return newest;
    while (const dirent* found = readdir(listing)) {
        if (count)
            ++*count;
        struct stat info;
        if (fstatat(dirfd(listing), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_mtim.tv_sec > newest)
            newest = info.st_mtim.tv_sec;
    }
    closedir(listing);
    return newest;
}

CFileObject* CDirList::First()
{
    // The root folder is never walked: a walk may end in deleting entries.
    if (!path.data || !*path.data || std::strcmp(path.data, "/") == 0)
        return nullptr;
    // Without this, a First in the middle of a walk would lose the open directory.
    Close();
    entryCount = 0;
    search = opendir(path.data);
    if (!search)
        return nullptr;
    return NextFound();
}

CFileObject* CDirList::Next()
{
    // At the end of a walk search is null again, so one more call would start over from the first
    // entry. A loop must therefore stop at the first null.
    return search ? NextFound() : First();
}

CFileObject* CDirList::NextFound()
{
    while (const dirent* found = readdir(search)) {
        // Null from Convert means that the entry was filtered out, not that the walk is over.
        if (CFileObject* entry = Convert(found)) {
            ++entryCount;
            return entry;
        }
    }
    Close();
    return nullptr;
}

CFileObject* CDirList::Convert(const dirent* found)
{
    const char* name = found->d_name;
    if (IsDotEntry(name))
        return nullptr;
    bool isFolder = found->d_type == DT_DIR;
    // Some file systems give no type with the entry, so it has to be looked up. The link itself is
    // examined, not what it points to, which keeps a link to a folder from being walked.
    if (found->d_type == DT_UNKNOWN) {
        struct stat info;
        isFolder = fstatat(dirfd(search), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    std::string entryPath = std::string(path.data) + name;
    if (isFolder) {
        if (!(flags & kListFolders))
            return nullptr;
        // The reset also closes a walk the last subfolder left open and clears its mask. That is
        // why the recursive operations hand their mask to each folder entry again.
        if (folderEntry)
            folderEntry->Reset();
        else
            folderEntry = std::make_unique<CDirList>();
        // A value that a caller set on the previous folder entry would otherwise still be in force
        // for this one.
        folderEntry->flags = kListEverything;
        folderEntry->SetPath(entryPath.c_str());
        return folderEntry.get();
    }
    if (!(flags & kListFiles) || (mask.data && !WildMatchAll(mask.data, name, 0)))
        return nullptr;
    if (fileEntry)
        fileEntry->Reset();
    else
        fileEntry = std::make_unique<CStdFile>();
    fileEntry->SetPath(entryPath.c_str());
    return fileEntry.get();
}

void CDirList::Release(CFileObject* entry)
{
    // An object that this walker did not hand out is ignored. A folder entry loses its path here,
    // so read what is needed from it first.
    if (entry && (entry == fileEntry.get() || entry == folderEntry.get()))
        entry->Reset();
}

bool CDirList::DeleteEntries(int64_t maxAgeSeconds)
{
    int64_t cutOff = static_cast<int64_t>(std::time(nullptr)) - maxAgeSeconds;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        // With the clock at 1000000 and an age of 3600 the cut-off is 996400: an entry of 996399
        // goes, one of 996400 stays. A folder is judged by its own time, not by that of its
        // contents. -1 skips the comparison, so entries dated in the future go as well.
        if (maxAgeSeconds == -1 || entry->GetTime(0, nullptr) < cutOff)
            entry->Delete(0);
        Release(entry);
    }
    entryCount = 0;
    return true;
}

bool CDirList::Delete(int)
{
    if (!path.data || !*path.data || std::strcmp(path.data, "/") == 0)
        return false;
    DeleteEntries(-1);
    // DeleteEntries does not report entries it failed to remove, but rmdir refuses a folder that
    // still holds something. Files kept back by this walker's mask or flags make it fail in the
    // same way.
    return rmdir(path.data) == 0;
}

int32_t CDirList::CountFiles(int recursive)
{
    int32_t saved = flags;
    // Without recursive no folders are handed out, so the branch below that descends is not
    // reached.
    flags = recursive ? kListEverything : kListFiles;
    int32_t count = 0;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        if (entry->Kind() == kFileObjectFile) {
            ++count;
        } else {
            CDirList* folder = static_cast<CDirList*>(entry);
            folder->SetMask(mask.data);
            count += folder->CountFiles(recursive);
        }
        Release(entry);
    }
    flags = saved;
    return count;
}

int32_t CDirList::CountDirs(int recursive)
{
    int32_t saved = flags;
    // Files are left out of the walk, so the entries below are all folders. For a, a/b and c the
    // recursive count is 3: a gives 1 plus 1 for b, and c gives 1.
    flags = kListFolders;
    int32_t count = 0;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        ++count;
        if (recursive)
            count += static_cast<CDirList*>(entry)->CountDirs(recursive);
        Release(entry);
    }
    flags = saved;
    return count;
}

bool CDirList::IsEmpty()
{
    // Empty means that nothing passes the flags and the mask. A folder that cannot be opened also
    // answers true.
    CFileObject* entry = First();
    if (!entry)
        return true;
    Release(entry);
    // Otherwise a later Next would go on from the second entry instead of starting a new walk.
    Close();
    return false;
}

void CDirList::ForEachFile(DirEntryCallback callback, void* userData, int recursive)
{
    if (!callback)
        return;
    int32_t saved = flags;
    if (recursive)
        flags = kListEverything;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        if (entry->Kind() == kFileObjectFile) {
            callback(entry, userData);
        } else if (recursive) {
            CDirList* folder = static_cast<CDirList*>(entry);
            folder->SetMask(mask.data);
            folder->ForEachFile(callback, userData, recursive);
        }
        Release(entry);
    }
    // Restored before the last callback, so that it sees the walker with its own flags. Folder
    // entries list everything, so with recursive each subfolder is passed to the callback too,
    // after its contents.
    flags = saved;
    if (saved & kListFolders)
        callback(this, userData);
}

bool CDirList::CopyMatchingFiles(const char* fileMask, const char* targetFolder)
{
    if (!targetFolder || !*targetFolder)
        return false;
    // A copy is needed because SetMask replaces the string that mask holds.
    CStr savedMask = CopyOrNull(mask.data);
    int32_t savedFlags = flags;
    SetMask(fileMask);
    flags = kListFiles;
    std::string base = FolderPath(targetFolder);
    bool ok = true;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        std::string target = base + EntryName(entry);
        // The copy stands before "&& ok" so that it still runs after an earlier failure; the other
        // way round, the first failure would skip the remaining files.
        ok = CopyFileWithOptions(entry->GetPath(), target.c_str(), 1, 1, 1, kCopyFolderMode) && ok;
        Release(entry);
    }
    SetMask(savedMask.data);
    flags = savedFlags;
    return ok;
}

bool CDirList::TargetInsideTree(const char* targetFolder) const
{
    if (!path.data)
        return false;
    std::string source = NormalFolder(path.data);
    std::string target = NormalFolder(targetFolder);
    // The trailing '/' on both makes this compare whole names: /a/b/ is found at the start of
    // /a/b/c/ but not of /a/bc/. The tree's own folder counts as inside too.
    return !source.empty() && target.compare(0, source.size(), source) == 0;
}

bool CDirList::CopyTree(const char* targetFolder, int createFolder, int clearReadOnly, int overwrite,
                        int folderMode)
{
    // A copy into its own tree would find its copies and never end.
    if (!targetFolder || !*targetFolder || TargetInsideTree(targetFolder))
        return false;
    std::string base = FolderPath(targetFolder);
    int32_t saved = flags;
    flags = kListEverything;
    bool ok = true;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        std::string target = base + EntryName(entry);
        if (entry->Kind() == kFileObjectFile) {
            // No folder is made by the walk itself; createFolder only goes along to CopyTo. An
            // empty subfolder thus leaves nothing at the target.
            ok = static_cast<CStdFile*>(entry)->CopyTo(target.c_str(), createFolder, clearReadOnly,
                                                       overwrite, folderMode) && ok;
        } else {
            CDirList* folder = static_cast<CDirList*>(entry);
            folder->SetMask(mask.data);
            ok = folder->CopyTree(target.c_str(), createFolder, clearReadOnly, overwrite, folderMode) && ok;
        }
        Release(entry);
    }
    flags = saved;
    return ok;
}

bool CDirList::MoveTree(const char* targetFolder, int createFolder, int clearReadOnly, int replace,
                        int folderMode)
{
    if (!targetFolder || !*targetFolder || TargetInsideTree(targetFolder))
        return false;
    // Done before the walk and again for each subfolder, so empty subfolders are made as well. If
    // one cannot be made, its files stay where they are and the rest of the tree still moves.
    if (createFolder && !FileReadable(targetFolder) && !CreateDirectoryTree(targetFolder, folderMode))
        return false;
    std::string base = FolderPath(targetFolder);
    int32_t saved = flags;
    flags = kListEverything;
    bool ok = true;
    for (CFileObject* entry = First(); entry; entry = Next()) {
        std::string target = base + EntryName(entry);
        if (entry->Kind() == kFileObjectFile) {
            ok = static_cast<CStdFile*>(entry)->MoveReplace(target.c_str()) && ok;
        } else {
            CDirList* folder = static_cast<CDirList*>(entry);
            folder->SetMask(mask.data);
            ok = folder->MoveTree(target.c_str(), createFolder, clearReadOnly, replace, kMoveTreeFolderMode) && ok;
        }
        Release(entry);
    }
    // Only files have been moved; the source folders are still there.
    flags = saved;
    return ok;
}
