// Walks one folder and hands out its entries as file objects: a CStdFile for
// each file and a CDirList for each subfolder, which is walked in turn by
// calling First and Next on it. On top of the walk: counting, visits with a
// callback, totals, copying and moving of trees, deleting by age.
//
// Entries are listed in the file system's order (not sorted). A symbolic
// link is handed out as a file and never walked into, so tree operations
// never leave the tree. The root folder is never walked.
#pragma once

#include "foundation/files/file_object.h"
#include "foundation/files/std_file.h"

#include <cstdint>
#include <dirent.h>
#include <memory>


// List flags: which entries a walk hands out.
enum : int32_t { kListFiles = 1, kListFolders = 2, kListEverything = ~0 };

typedef void (*DirEntryCallback)(CFileObject* entry, void* userData);

class CDirList : public CFileObject {
public:
    CDirList() : CFileObject(kFileObjectFolder) {}
    explicit CDirList(const char* path);
    ~CDirList() override;

    // Keeps path with '/' as separator and one trailing '/'.
    void SetPath(const char* newPath) override;
    // The folder's modification time; withContents also lists every entry
    // ("." and ".." included), adds their number to *count when count is
    // given, and answers the newest of the folder's and the entries' times.
    int64_t GetTime(int withContents, int32_t* count) override;
    // Closes the walk, frees the entries, the path and the mask.
    void Reset() override;
    // Deletes everything below the folder, then the folder; true when the
    // folder was removed.
    bool Delete(int flag) override;
    bool Exists() override;
    // Deletes each entry the walk hands out (files removed, folders with
    // their whole tree); with maxAgeSeconds other than -1 only entries whose
    // modification time lies more than maxAgeSeconds in the past. True.
    virtual bool DeleteEntries(int64_t maxAgeSeconds);
    // CreateDirectoryTree of the path.
    virtual bool Create(int folderMode);

    // SetPath; false (and nothing changes) for a null or empty path.
    bool SetDirectory(const char* newPath);
    // File names must match mask (wildcards '*' and '?', case-insensitive,
    // several patterns joined by " + " must all match); null: every file.
    // Folders are not filtered by it.
    void SetMask(const char* newMask);
    const char* GetMask() const { return mask.data; }
    void SetFlags(int32_t listFlags) { flags = listFlags; }
    int32_t GetFlags() const { return flags; }
    // Entries handed out by the current walk; -1 before the first.
    int32_t EntryCount() const { return entryCount; }

    // Starts a new walk; the first entry that passes the filters, or null.
    CFileObject* First();
    // The next entry, or null at the end (the walk is then closed). Without
    // an open walk, First.
    CFileObject* Next();
    // Entries belong to the walker: the file entry and the folder entry are
    // each one object that the next First or Next reuses, so an entry is
    // used only until then. Giving it back closes what it has open.
    void Release(CFileObject* entry);
    // Closes the open walk; true when none was open or it closed.
    bool Close();

    int32_t CountFiles(int recursive);
    // With recursive, each folder counts 1 plus its own count.
    int32_t CountDirs(int recursive);
    bool IsEmpty();
    // Passes each file to callback; with recursive also the files of every
    // subfolder (walked with this walker's mask). When the walker's flags hand
    // out folders, callback gets the walker itself last, after its contents.
    void ForEachFile(DirEntryCallback callback, void* userData, int recursive);
    // Copies the files of this folder that match mask into targetFolder
    // (created when missing, read-only targets cleared, overwritten). True
    // when every copy succeeded.
    bool CopyMatchingFiles(const char* fileMask, const char* targetFolder);
    // Copies every file of the tree to the same place below targetFolder.
    // False when a copy failed or targetFolder lies inside this tree.
    bool CopyTree(const char* targetFolder, int createFolder, int clearReadOnly, int overwrite,
                  int folderMode);
    // Moves every file of the tree to the same place below targetFolder,
    // replacing what is there; with createFolder, missing folders are made.
    // False when the target folder cannot be made, a move failed, or
    // targetFolder lies inside this tree.
    bool MoveTree(const char* targetFolder, int createFolder, int clearReadOnly, int replace,
                  int folderMode);

private:
    CFileObject* NextFound();
    CFileObject* Convert(const dirent* found);
    bool TargetInsideTree(const char* targetFolder) const;

    int32_t entryCount = -1;
    CStr mask;  // null data: every file
    int32_t flags = kListEverything;
    DIR* search = nullptr;
    std::unique_ptr<CStdFile> fileEntry;    // the entry handed out for files
    std::unique_ptr<CDirList> folderEntry;  // the entry handed out for folders
};

// DeleteEntries (maxAgeSeconds) of a walker over folder.
bool DeleteFilesOlderThan(const char* folder, int64_t maxAgeSeconds);
// Deletes folder with everything below it; false for a null or empty folder
// or when the folder was not removed.
bool DeleteDirectoryTree(const char* folder);
// Total bytes of the files of folder (with recursive, of the tree); newest
// receives the newest modification time of those files and count the number
// of files plus one for each folder walked. Each out-pointer may be null.
int64_t GetDirectoryTotals(const char* folder, int recursive, int64_t* newest, int32_t* count,
                           int64_t* totalBytes);
// A new malloc'd path of the first file in folder whose name matches mask,
// searching subfolders depth first when recurse is set; null when none.
char* FindFileRecursive(const char* mask, const char* folder, int recurse);
