// Folder listings as XML: one <item> element per listed file or folder, with
// the attributes that the flags choose. CMergedDirListXML lists a standard
// folder together with an override folder whose files replace those of the
// standard folder under the same relative path, sorted by that path, and
// marks the paths of a disabled list with enable="off". The administration
// tool browses a component's folders through it.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/files/dir_list.h"
#include "foundation/containers/xsz_list.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class CFileObject;

class CDirListXML {
public:
    enum : int32_t {
        kFolderItems = 0x1,
        kFileItems = 0x2,
        kFolderSize = 0x4,     // folder items get size="0"
        kFileSize = 0x8,
        kModifiedTime = 0x10,  // mutc: seconds since 1970 UTC
        kName = 0x20,          // the last path component
        kExtension = 0x40,     // files only
        kPath = 0x80,          // the path as listed
        kFullPath = 0x100,     // with kPath: the absolute path
        kPart = 0x200,         // the path below the listed folder
        kNested = 0x1000,      // folder items enclose their contents
    };
    static constexpr int32_t kDefaultDepth = 99;

    CDirListXML() = default;
    CDirListXML(const CDirListXML&) = delete;
    CDirListXML& operator=(const CDirListXML&) = delete;
    virtual ~CDirListXML() = default;

    // Sets the folder, the flags, the folder mask and the file and exclusion
    // masks (each split at ',' with '"' quoting) and starts a new listing.
    // Folders at maxDepth are not entered. kServiceOk; kServiceFailed for an empty folder.
    int Open(const char* folder, int32_t flags, const char* folderMask, const char* fileMasks,
             const char* exclusionMasks, int32_t maxDepth);
    // Appends the listing to out, walking the folder first when rebuild is
    // set or nothing is listed yet. 0.
    int GetXML(CStr& out, int rebuild);

protected:
    // Lists the tree of folder (WalkTree).
    virtual void Walk(CDirList& folder);
    virtual void Finish() {}
    virtual void Item(CFileObject* entry);
    virtual void EndFolder(CFileObject* folder);
    virtual void ExtraAttributes(CFileObject* /*entry*/) {}
    // The entry's path below the listed folder.
    virtual std::string PartOf(const char* path) const;

    // WalkTree of a listed root.
    void WalkRoot(CDirList& folder);
    // Lists folder itself when the folder mask admits it, its files that the
    // masks admit and, below the maximum depth, its subfolders in turn.
    // Symbolic links that lead out of the listed root are left out.
    void WalkTree(CDirList& folder);
    // Writes one <item> element by the flags.
    void WriteItem(CFileObject* entry);
    bool FolderMaskAdmits(const char* path) const;
    bool FileListed(const char* path) const;
    bool LeadsOutside(const char* path) const;

    int32_t flags = 0;
    int32_t depth = 0;
    int32_t maxDepth = kDefaultDepth;
    CXSZList fileMasks;
    CXSZList exclusionMasks;
    std::string folderMask;
    std::unique_ptr<CDirList> root;
    std::string realRoot;  // the root being walked, links resolved
    CStr output;
};

class CMergedDirListXML : public CDirListXML {
public:
    // kServiceOk; kServiceFailed for an empty path, which leaves no override folder.
    int SetOverrideFolder(const char* path);
    // Replaces the disabled paths by those of list; null changes nothing. 0.
    int SetDisabledList(const CXSZList* list);

protected:
    void Walk(CDirList& folder) override;
    void Finish() override;
    void Item(CFileObject* entry) override;
    void EndFolder(CFileObject* /*folder*/) override {}
    void ExtraAttributes(CFileObject* entry) override;
    std::string PartOf(const char* path) const override;

private:
    enum : int32_t { kCollectedFile = 1, kCollectedFolder = 2, kFromOverride = 16 };

    std::unique_ptr<CDirList> overrideFolder;
    std::map<std::string, int32_t> collected;  // relative part -> kind and origin
    std::set<std::string> disabled;
};
