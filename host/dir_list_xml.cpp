/*
 * Builds an XML listing of a folder tree. Open stores masks, flags and depth limit and clears the
 * output; GetXML then walks the tree through the virtual Walk and appends the collected text to
 * the caller's buffer. WalkTree tests folders and files against the masks and hands what they
 * admit to the virtual Item and EndFolder, so a derived class can treat entries differently from
 * the direct writing done here.
 */
#include "host/dir_list_xml.h"

#include "foundation/files/disk_path.h"
#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "foundation/files/path_names.h"
#include "foundation/text/split.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/text/string_trim.h"
#include "host/browse_folders.h"
#include "core/xml/xml_writer.h"
#include "host/host_result.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

void SplitMasks(CXSZList& list, const char* text)
{
    list.Empty();
    if (text && *text)
        TokenizeIntoList(list, text, static_cast<int32_t>(std::strlen(text)), ",", "\"", 1, 1, 0);
    // "*.html, *.htm" means the same as "*.html,*.htm".
    for (int32_t i = 0; i < list.count; ++i) {
        // The trimmed text gets its own string first, because SetTextAt replaces the item it was
        // taken from.
        const std::string mask(TrimmedView(list.items[i] ? list.items[i] : "", " "));
        list.SetTextAt(i, mask.c_str());
    }
}

// An empty list matches nothing, and a null item is skipped. A lone "*" matches every path without
// asking WildMatch.
bool AnyMaskMatches(const CXSZList& masks, const char* path)
{
    for (int32_t i = 0; i < masks.count; ++i) {
        const char* mask = masks.items[i];
        if (mask && (std::strcmp(mask, "*") == 0 || WildMatch(mask, path, 0)))
            return true;
    }
    return false;
}

void WriteAttribute(CStr& out, const char* name, const char* value)
{
    XMLWriteAttribute(out, -1, name, -1, value ? value : "");
}

void WriteNumber(CStr& out, const char* name, int64_t value)
{
    CStr number;
    number.AppendInt64(value);
    WriteAttribute(out, name, number.data);
}

}  // namespace

int CDirListXML::Open(const char* folder, int32_t listFlags, const char* folderMaskText, const char* fileMaskText,
                      const char* exclusionMaskText, int32_t depthLimit)
{
    // Fails before any member is touched, so an earlier listing stays as it was.
    if (!folder || !*folder)
        return kServiceFailed;
    root = std::make_unique<CDirList>(folder);
    flags = listFlags;
    maxDepth = depthLimit;
    depth = 0;
    SplitMasks(fileMasks, fileMaskText);
    SplitMasks(exclusionMasks, exclusionMaskText);
    folderMask = folderMaskText ? folderMaskText : "";
    output.Set(0, "");
    return 0;
}

int CDirListXML::GetXML(CStr& out, int rebuild)
{
    // A walk that listed nothing leaves the length at 0, so the next call walks again.
    if (root && (rebuild || output.length == 0)) {
        Walk(*root);
        Finish();
    }
    out.Append(output.length, output.data);
    return 0;
}

bool CDirListXML::FolderMaskAdmits(const char* path) const
{
    // An empty mask admits no folder, but the walk still enters the folder and lists its files.
    return !folderMask.empty() && (folderMask == "*" || WildMatch(folderMask.c_str(), path, 0));
}

bool CDirListXML::FileListed(const char* path) const
{
    // An exclusion wins over a file mask, and without file masks no file is listed.
    return fileMasks.count > 0 && !AnyMaskMatches(exclusionMasks, path) && AnyMaskMatches(fileMasks, path);
}

void CDirListXML::Walk(CDirList& folder)
{
    WalkRoot(folder);
}

void CDirListXML::WalkRoot(CDirList& folder)
{
    // Must be set before the walk, since LeadsOutside compares link targets with it.
    realRoot = ResolveExistingPart(LexicalAbsolutePath(folder.GetPath()));
    WalkTree(folder);
}

bool CDirListXML::LeadsOutside(const char* path) const
{
    struct stat info;
    // lstat looks at the link itself rather than its target, so ordinary entries leave here
    // without the cost of resolving paths.
    if (lstat(DiskPath(path).c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return false;
    std::string target = ResolveExistingPart(LexicalAbsolutePath(path));
    // A link whose target cannot be resolved counts as leading outside.
    return target.empty() || !IsPathWithin(target, realRoot);
}

void CDirListXML::WalkTree(CDirList& folder)
{
    // With maxDepth 1 the root's files are listed at depth 0, while its subfolders arrive at depth
    // 1 and return here, before their own item is written.
    if (depth >= maxDepth)
        return;
    if (FolderMaskAdmits(folder.GetPath()))
        Item(&folder);
    ++depth;
    for (CFileObject* entry = folder.First(); entry; entry = folder.Next()) {
        bool inside = !LeadsOutside(entry->GetPath());
        if (inside && entry->Kind() == kFileObjectFolder)
            WalkTree(*static_cast<CDirList*>(entry));
        else if (inside && FileListed(entry->GetPath()))
            Item(entry);
        // The entry comes back only after the recursion and Item are done with it and its path.
        folder.Release(entry);
    }
    --depth;
    // The same test as before the loop, so EndFolder is called for the folders that Item was
    // called for.
    if (FolderMaskAdmits(folder.GetPath()))
        EndFolder(&folder);
}

void CDirListXML::Item(CFileObject* entry)
{
    WriteItem(entry);
}

void CDirListXML::EndFolder(CFileObject* /*folder*/)
{
    if (flags & kNested)
        output.AppendSz("</item>\r\n");
}

std::string CDirListXML::PartOf(const char* path) const
{
    const char* base = root ? root->GetPath() : nullptr;
    size_t length = base ? std::strlen(base) : 0;
    // With the root path "web/", "web/a/b.html" gives "a/b.html"; a path that does not start with
    // the root's is returned whole.
    if (path && length && std::strncmp(path, base, length) == 0)
        return path + length;
    return path ? path : "";
}

void CDirListXML::WriteItem(CFileObject* entry)
{
    bool isFolder = entry->Kind() == kFileObjectFolder;
    if (!(flags & (isFolder ? kFolderItems : kFileItems)))
        return;
    const char* path = entry->GetPath();
    output.AppendSz("<item");
    WriteAttribute(output, "type", isFolder ? "dir" : "file");
    if (isFolder && (flags & kFolderSize))
        WriteAttribute(output, "size", "0");
    if (!isFolder && (flags & kFileSize))
        WriteNumber(output, "size", GetFileLength(path));
    if (!isFolder && (flags & kExtension)) {
        char* extension = GetFileExtension(path);
        WriteAttribute(output, "ext", extension);
        std::free(extension);
    }
    if (flags & kPath) {
        char* full = (flags & kFullPath) ? MakeFullPath(path) : nullptr;
        // Without an absolute path, whether not asked for or not obtained, the path as listed is
        // written; freeing null does nothing.
        WriteAttribute(output, "path", full ? full : path);
        std::free(full);
    }
    if (flags & kPart)
        WriteAttribute(output, "part", PartOf(path).c_str());
    if (flags & kName) {
        CStr name;
        ExtractFileName(path, name);
        WriteAttribute(output, "name", name.data);
    }
    if (flags & kModifiedTime)
        WriteNumber(output, "mutc", entry->GetTime(0, nullptr));
    // Has to run while the start tag is still open, as it adds attributes to it.
    ExtraAttributes(entry);
    // A nested folder's element stays open for its contents; EndFolder writes the end tag.
    output.AppendSz(isFolder && (flags & kNested) ? ">" : "/>");
}
