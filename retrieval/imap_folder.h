// The folders of an IMAP account as LIST and LSUB answers name them: the
// name (UTF-8) with its attribute bits and special-use kind, and the list
// a job collects them in.
#pragma once

#include "foundation/containers/extendible_list.h"
#include "foundation/text/sz_buf.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// Attribute bits 0-7 of a folder's flags.
enum EmailFolderFlag : int32_t {
    kFolderSubscribed = 0x1,
    kFolderNonExistent = 0x2,
    kFolderMarked = 0x4,
    kFolderRemote = 0x8,
    kFolderNoInferiors = 0x10,
    kFolderHasChildren = 0x20,
    kFolderHasNoChildren = 0x40,
    kFolderNoSelect = 0x80,
};

// The special-use kind in bits 8-11 of a folder's flags.
enum EmailFolderKind : int32_t {
    kFolderKindShift = 8,
    kFolderKindMask = 0xF00,
    kFolderKindInbox = 1,
    kFolderKindSent = 2,
    kFolderKindTrash = 4,
    kFolderKindJunk = 5,
    kFolderKindDrafts = 6,
    kFolderKindFlagged = 7,
    kFolderKindAll = 8,
    kFolderKindArchive = 9,
    kFolderKindChats = 10,
};

class CEmailFolder {
public:
    CSZBuf name;
    int32_t flags = 0;

    CEmailFolder(const char* name, int32_t flags) : name(name), flags(flags) {}
    int32_t Kind() const { return (flags & kFolderKindMask) >> kFolderKindShift; }
};

// Folders in the order first listed, found by name without regard to
// case through an index, so that a long listing costs no quadratic time.
class CEmailFolderList {
public:
    // Bound of the list: a server listing more folders is cut there.
    static constexpr int32_t kMaxFolders = 100000;

    CEmailFolderList() = default;
    CEmailFolderList(const CEmailFolderList&) = delete;
    CEmailFolderList& operator=(const CEmailFolderList&) = delete;
    ~CEmailFolderList();

    int32_t Count() const { return folders.count; }
    CEmailFolder* At(int32_t index) const { return folders.GetAt(index); }

    // The folder whose name equals name without regard to case, or null.
    CEmailFolder* Find(const char* name) const;
    // A folder already in the list (by Find) gets flags added (its kind
    // stays when it has one); otherwise
    // a new one is appended. Null past kMaxFolders.
    CEmailFolder* Add(const char* name, int32_t flags);
    // Deletes every folder.
    void Clear();

private:
    CExtendibleList<CEmailFolder> folders;
    std::unordered_map<std::string, int32_t> byName;  // ASCII-lower-cased name to index
};
