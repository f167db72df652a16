/*
 * Decides whether a path from a request lies in the standard or the custom folder, and gives its
 * text there. The path is made absolute and folded, matched against the folders by whole
 * components, then checked again with symbolic links resolved. Each refusal comes back as a
 * BrowsePath with root None and empty texts. The folders' absolute forms are computed once in the
 * constructor, while relative requests are taken from the working folder at each call, so the two
 * agree only while the working folder stays the same.
 */
#include "host/browse_folders.h"

#include "foundation/text/binstr.h"
#include "foundation/files/folders.h"
#include "foundation/files/path_names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace {

// Null gives an empty text, and a lone "/" is kept: "web\sub//" becomes "web/sub", "///" becomes
// "/".
std::string WithoutTrailingSeparators(const char* text)
{
    std::string result(text ? text : "");
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

bool HasControlBytes(const char* text)
{
    // Read as unsigned, since bytes from 0x80 up could otherwise be negative and count as control
    // bytes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F)
            return true;
    }
    return false;
}

// folder + "/" + relative, with every segment of relative checked to stay a
// plain name; empty when one is not.
std::string JoinChecked(const std::string& folder, const std::string& relative)
{
    CStr joined;
    joined.Set(static_cast<int32_t>(folder.size()), folder.data());
    if (!AppendPathInside(joined, static_cast<int32_t>(relative.size()), relative.data(), 0))
        return std::string();
    return std::string(joined.data ? joined.data : "", joined.length);
}

}  // namespace

bool IsPathWithin(const std::string& path, const std::string& folder)
{
    // An empty folder holds nothing, which lets callers pass the absolute form of a folder that is
    // not set.
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    if (path.size() == folder.size())
        return true;
    // The character after the prefix decides: for "/srv/webx" and folder "/srv/web", path[8] is
    // 'x', so the path is outside. The root is its own case because its prefix already ends in the
    // separator.
    return folder == "/" || path[folder.size()] == '/';
}

std::string LexicalAbsolutePath(const std::string& path)
{
    std::string text = path;
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    if (text.empty() || text[0] != '/') {
        char current[PATH_MAX];
        text = std::string(GetCurrentDir(current, sizeof current)) + "/" + text;
    }
    std::vector<std::string> segments;
    size_t start = 0;
    // Each pass takes the text up to the next '/'. "/srv/web/../a//./b" leaves the segments srv, a
    // and b, giving "/srv/a/b". The last segment ends at text.size(), which puts start past the
    // end and stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string segment = text.substr(start, end - start);
        if (segment == "..") {
            // At the root there is nothing to drop, so "/../a" folds to "/a".
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& segment : segments)
        result += "/" + segment;
    return result.empty() ? "/" : result;
}

// Cuts names off the end until something exists, resolves that and puts the names back. If only
// "/srv/web" exists, "/srv/web/new/a.txt" moves "a.txt" and then "new" into rest, and the result
// is the real path of "/srv/web" followed by "/new/a.txt".
std::string ResolveExistingPart(const std::string& absolute)
{
    std::string existing = absolute;
    std::string rest;
    for (;;) {
        struct stat info;
        // lstat also finds a dangling link, so realpath fails on it and the path is refused. With
        // stat the link would look like a missing name and be put back unresolved.
        if (lstat(existing.c_str(), &info) == 0) {
            char* real = realpath(existing.c_str(), nullptr);
            if (!real)
                return std::string();
            std::string resolved(real);
            std::free(real);
            if (rest.empty())
                return resolved;
            return resolved == "/" ? "/" + rest : resolved + "/" + rest;
        }
        // Only a missing part may be cut off; after another error, such as denied access, it is
        // unknown what the name leads to.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::string();
        size_t cut = existing.rfind('/');
        if (cut == std::string::npos || existing == "/")
            return std::string();
        std::string last = existing.substr(cut + 1);
        rest = rest.empty() ? last : last + "/" + rest;
        existing = cut == 0 ? "/" : existing.substr(0, cut);
    }
}

CBrowseFolders::CBrowseFolders(const char* standardFolder, const char* customFolder)
    : standardText(WithoutTrailingSeparators(standardFolder)),
      customText(WithoutTrailingSeparators(customFolder))
{
    // An empty setting must keep an empty absolute form, because LexicalAbsolutePath would turn it
    // into the working folder.
    if (!standardText.empty())
        standardAbsolute = LexicalAbsolutePath(standardText);
    if (!customText.empty())
        customAbsolute = LexicalAbsolutePath(customText);
}

BrowsePath CBrowseFolders::LocateIn(const std::string& absolute, BrowseRoot root) const
{
    BrowsePath result;
    const std::string& folder = root == BrowseRoot::Custom ? customAbsolute : standardAbsolute;
    const std::string& text = root == BrowseRoot::Custom ? customText : standardText;
    if (folder.empty() || !IsPathWithin(absolute, folder))
        return result;
    // Skips the folder and its separator: with "/srv/web" 9 characters go and "/srv/web/a/b"
    // leaves "a/b". The folder itself leaves an empty part.
    size_t skip = folder == "/" ? 1 : folder.size() + 1;
    std::string relative = absolute.size() > skip ? absolute.substr(skip) : "";
    std::string canonical = JoinChecked(text, relative);
    if (canonical.empty())
        return result;
    // Symbolic links inside the folder must not lead out of it.
    std::string realFolder = ResolveExistingPart(folder);
    // Both sides are resolved; a folder that is itself reached through a link would otherwise not
    // match its own entries.
    std::string realPath = ResolveExistingPart(absolute);
    if (realFolder.empty() || realPath.empty() || !IsPathWithin(realPath, realFolder))
        return result;
    result.root = root;
    result.relative = relative;
    result.canonical = canonical;
    return result;
}

BrowsePath CBrowseFolders::Locate(const char* requested) const
{
    if (!requested || !*requested || HasControlBytes(requested))
        return BrowsePath();
    std::string absolute = LexicalAbsolutePath(requested);
    // The custom folder first: it is the more specific one should it lie
    // inside the standard folder.
    if (!customAbsolute.empty() && IsPathWithin(absolute, customAbsolute))
        return LocateIn(absolute, BrowseRoot::Custom);
    return LocateIn(absolute, BrowseRoot::Standard);
}

BrowsePath CBrowseFolders::CustomTargetOf(const std::string& relative) const
{
    if (customAbsolute.empty())
        return BrowsePath();
    // Folded again after joining, so a part that climbs out with ".." is caught by the check in
    // LocateIn.
    std::string absolute = LexicalAbsolutePath(customAbsolute + "/" + relative);
    return LocateIn(absolute, BrowseRoot::Custom);
}

BrowsePath CBrowseFolders::CustomTarget(const char* name) const
{
    if (!name || !*name || HasControlBytes(name))
        return BrowsePath();
    // A name in one of the folders must be acceptable there.
    std::string absolute = LexicalAbsolutePath(name);
    if (IsPathWithin(absolute, customAbsolute) || IsPathWithin(absolute, standardAbsolute)) {
        BrowsePath located = Locate(name);
        // A refusal is passed on as it is, not tried again as a plain name below the folders.
        return located.root == BrowseRoot::None ? located : CustomTargetOf(located.relative);
    }
    // A name below neither folder is a part below them: relative, and never
    // climbing out.
    std::string part = JoinChecked("", name);
    if (part.empty())
        return BrowsePath();
    return CustomTargetOf(part);
}

std::string CBrowseFolders::StandardForm(const BrowsePath& path) const
{
    // Looks only at the part, not at root: a refused path has an empty part and would yield the
    // standard folder itself.
    return InStandard(path.relative);
}

std::string CBrowseFolders::InStandard(const std::string& relative) const
{
    return relative.empty() ? standardText : standardText + "/" + relative;
}

std::string CBrowseFolders::InCustom(const std::string& relative) const
{
    return relative.empty() ? customText : customText + "/" + relative;
}
