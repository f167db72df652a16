/*
 * Carries out the verbs that copy, rename and store files, with every write aimed at the custom
 * folder. Paths are first located within the standard and custom folders, and one that lies in
 * neither is refused before anything is written. File copies go through CopyOneFile, folder copies
 * through a directory walk that calls TreeCopy::CopyOne for the files found. The hidden list is
 * changed in memory and then saved, so that it keeps in step with copies and renames.
 */
#include "foundation/files/dir_list.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "net/http_request.h"
#include "host/dir_verbs.h"
#include "host/hidden_list.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"
#include "core/logs/log.h"

#include <cstring>

namespace {

constexpr int kFolderMode = 0700;

// "a/b.html" gives "a"; a name without '/' gives the empty string, which stands for the top
// folder.
std::string FolderOf(const std::string& relative)
{
    size_t cut = relative.rfind('/');
    return cut == std::string::npos ? std::string() : relative.substr(0, cut);
}

std::string LastElement(const std::string& relative)
{
    size_t cut = relative.rfind('/');
    return cut == std::string::npos ? relative : relative.substr(cut + 1);
}

// An empty folder adds no '/', so the result stays a relative path.
std::string Below(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The same file on disk (a copy onto itself would empty it).
bool SameFile(const std::string& a, const std::string& b)
{
    // Links are resolved on both sides, so two spellings of one file compare equal. A path that
    // cannot be resolved never counts as the same.
    std::string first = ResolveExistingPart(LexicalAbsolutePath(a));
    return !first.empty() && first == ResolveExistingPart(LexicalAbsolutePath(b));
}

// Copies the files below a folder of the two folders to the same places
// below a folder in the custom folder. Each file must itself stay inside the
// folders once links are resolved.
struct TreeCopy {
    const CBrowseFolders& folders;
    std::string sourcePrefix;    // the walker's path: source folder and '/'
    std::string targetRelative;  // below the custom folder
    int overwrite;
    std::string skip;            // a file left out; empty for none
    bool ok = true;

    // Static so that ForEachFile can call it with the TreeCopy as its data pointer. The folders
    // reference and the object need to live until the walk ends.
    static void CopyOne(CFileObject* entry, void* data)
    {
        auto* copy = static_cast<TreeCopy*>(data);
        std::string source = entry->GetPath();
        if (source == copy->skip)
            return;
        BrowsePath located = copy->folders.Locate(source.c_str());
        // The source must start with sourcePrefix, as its length is cut off. With the prefix
        // "std/a/" and the target "x", "std/a/b/c.html" goes to "x/b/c.html".
        BrowsePath target =
            copy->folders.CustomTargetOf(Below(copy->targetRelative, source.substr(copy->sourcePrefix.size())));
        // One failure marks the whole copy as failed, but the walk goes on with the remaining
        // files.
        if (located.root == BrowseRoot::None || target.root == BrowseRoot::None ||
            !CopyFileWithOptions(source.c_str(), target.canonical.c_str(), 1, 1, copy->overwrite, kFolderMode))
            copy->ok = false;
    }
};

// Copies the folder that holds the requested path, not the path alone. For the path "a/b/c.html"
// and the name "x/c.html", the files below "a/b" go below "x" in the custom folder.
int32_t CopyFolderToCustom(DirVerbCall& call, const char* requested, const char* name)
{
    BrowsePath path = call.folders.Locate(requested);
    // An empty relative path is the top folder itself, which has no holding folder to copy from.
    if (path.root == BrowseRoot::None || path.relative.empty())
        return kAdminNotAuthorized;
    std::string nameText(name);
    // The part after the last separator is dropped, and either kind of slash counts. A name
    // without one puts the copy directly in the custom folder.
    size_t cut = nameText.find_last_of("/\\");
    BrowsePath target = cut == std::string::npos ? call.folders.CustomTargetOf("")
                                                 : call.folders.CustomTarget(nameText.substr(0, cut).c_str());
    if (target.root == BrowseRoot::None)
        return kAdminNotAuthorized;

    std::string sourceRelative = FolderOf(path.relative);
    std::string source = path.root == BrowseRoot::Custom ? call.folders.InCustom(sourceRelative)
                                                         : call.folders.InStandard(sourceRelative);
    // A folder copied into itself would go on finding its own copies.
    if (IsPathWithin(LexicalAbsolutePath(target.canonical), LexicalAbsolutePath(source)))
        return kAdminCreateFailed;
    // Comes after the check above, so a refused copy leaves no new folder behind.
    if (!CreateDirectoryTree(target.canonical.c_str(), kFolderMode))
        return kAdminCreateFailed;
    CDirList walker(source.c_str());
    walker.SetFlags(kListFiles);
    TreeCopy copy{call.folders, walker.GetPath(), target.relative, 1, std::string()};
    walker.ForEachFile(TreeCopy::CopyOne, &copy, 1);

    std::string copied = Below(target.relative, LastElement(path.relative));
    // The list may hold the file under its custom or its standard path, so both are taken out. The
    // last element comes from the requested path, not from the name.
    Unhide(call.component, call.folders.InCustom(copied));
    Unhide(call.component, call.folders.InStandard(copied));
    SaveHiddenList(call.component);
    return copy.ok ? kAdminSuccess : kAdminCreateFailed;
}

// The file copy behind DIRCOPY and DIRRENAME; target receives where it went.
int32_t CopyOneFile(DirVerbCall& call, const char* requested, const char* name, BrowsePath& target)
{
    // Callers pass query parameters straight through, so an absent one arrives here as null.
    if (!requested || !name)
        return kAdminBadParameter;
    BrowsePath path = call.folders.Locate(requested);
    if (path.root == BrowseRoot::None)
        return kAdminNotAuthorized;
    // Set before the same-file test, because DirRename needs the target even when nothing is
    // copied.
    target = call.folders.CustomTarget(name);
    if (target.root == BrowseRoot::None)
        return kAdminNotAuthorized;
    if (SameFile(path.canonical, target.canonical))
        return kAdminSuccess;
    if (!CopyFileWithOptions(path.canonical.c_str(), target.canonical.c_str(), 1, 1, 1, kFolderMode))
        return kAdminCreateFailed;
    Unhide(call.component, target.canonical);
    SaveHiddenList(call.component);
    return kAdminSuccess;
}

}  // namespace

int32_t CopyFileToCustom(DirVerbCall& call, const char* path, const char* name)
{
    BrowsePath target;
    return CopyOneFile(call, path, name, target);
}

int32_t DirCopy(DirVerbCall& call)
{
    const char* path = call.Param("path");
    const char* name = call.Param("name");
    const char* mode = call.Param("mode");
    if (mode && std::strcmp(mode, "directory") == 0) {
        // Checked here because CopyFolderToCustom builds a string from the name, which must not be
        // null; CopyOneFile makes its own check.
        if (!path || !name)
            return kAdminBadParameter;
        return CopyFolderToCustom(call, path, name);
    }
    return CopyFileToCustom(call, path, name);
}

int32_t DirRename(DirVerbCall& call)
{
    BrowsePath target;
    const char* requested = call.Param("path");
    // The copy comes first, so when it fails the old file is still in place and the list
    // unchanged.
    int32_t code = CopyOneFile(call, requested, call.Param("name"), target);
    if (code != kAdminSuccess)
        return code;
    BrowsePath path = call.folders.Locate(requested);
    // Renaming a file onto itself leaves it where it is.
    if (path.canonical == target.canonical)
        return code;
    std::string hidden = path.canonical;
    // A custom file can be deleted, but a standard file of the same relative path would then take
    // its place under the old name, so that one is hidden. A standard source is never deleted,
    // just hidden.
    if (path.root == BrowseRoot::Custom) {
        DeleteCustomFile(path);
        Unhide(call.component, path.canonical);
        hidden = call.folders.StandardForm(path);
    }
    Hide(call.component, hidden);
    SaveHiddenList(call.component);
    return code;
}

int32_t DirPut(DirVerbCall& call)
{
    if (call.request.GetPartCount() != 1)
        return kAdminBadParameter;
    BrowsePath path;
    if (int32_t code = call.LocatePath(path))
        return code;
    // The upload keeps its relative path but goes to the custom folder, even when the path was
    // found in the standard folder.
    BrowsePath target = call.folders.CustomTargetOf(path.relative);
    if (target.root == BrowseRoot::None)
        return kAdminNotAuthorized;
    CHTTPUpload* upload = call.request.GetPart(0);
    CLog* log = call.component.GetLog();
    if (!upload || !MoveFileWithOptions(upload->path.data, target.canonical.c_str(), 1, 1, 1)) {
        if (log)
            log->Printf(kLogService, kLogDebug, "Failed to store file %s", target.canonical.c_str());
        return kAdminFileNotFound;
    }
    if (log)
        log->Printf(kLogService, kLogDebug, "Stored file %s", target.canonical.c_str());

    const char* mode = call.Param("mode");
    // Equal paths mean the file was already a custom one, and then no other files are brought
    // over.
    if (target.canonical != path.canonical && mode && std::strcmp(mode, "directory") == 0) {
        // The rest of the standard folder follows, so that the whole folder
        // is overridden; files customised before are kept.
        std::string folderRelative = FolderOf(path.relative);
        CDirList walker(call.folders.InStandard(folderRelative).c_str());
        walker.SetFlags(kListFiles);
        // Overwrite is 0 here, unlike in a folder copy. The standard version of the uploaded file
        // is skipped, as its replacement has just been stored.
        TreeCopy copy{call.folders, walker.GetPath(), folderRelative, 0, path.canonical};
        walker.ForEachFile(TreeCopy::CopyOne, &copy, 0);
    }
    return kAdminSuccess;
}
