// The two folders of a component's directory verbs, and where a path from a
// request lies in them: the standard folder (only read) and the custom
// folder (every write goes there).
//
// A path from a request is trusted only after it has been located: '\'
// counts as '/', the path is taken from the working folder when relative and
// "." and ".." segments are folded; it must then lie below one of the folders
// by whole path components ("webx/a" is not inside "web"), and so must the
// part of it that exists on disk once symbolic links are resolved. Segments
// that would still decode to a dot segment, a separator or a NUL
// ("%2e%2e", "%2f", "%5c", "%00") are refused, in case a later layer decodes
// again. Paths compare exactly, as the file systems here do.
//
// A located path has a canonical text: the folder's setting followed by the
// folded part below it. That is the text the directory listing writes for the
// entry, and the text the hidden list holds.
#pragma once

#include <string>

enum class BrowseRoot { None, Standard, Custom };

struct BrowsePath {
    BrowseRoot root = BrowseRoot::None;
    std::string relative;   // below the folder, '/'-separated; empty for the folder itself
    std::string canonical;  // folder setting + "/" + relative
};

class CBrowseFolders {
public:
    // The folder settings as the component holds them ('/' separators); a
    // null or empty custom folder means none.
    CBrowseFolders(const char* standardFolder, const char* customFolder);

    bool HasCustom() const { return !customText.empty(); }

    // Where requested lies; root None when it is outside both folders or
    // not acceptable at all.
    BrowsePath Locate(const char* requested) const;
    // The custom target of a name: a located name keeps its part below its
    // folder; any other name must be a plain relative path, taken as a part
    // below the folders. The result lies in the custom folder (root Custom),
    // or has root None when the name or the result would leave it.
    BrowsePath CustomTarget(const char* name) const;
    // The same for a part already known to be below a folder.
    BrowsePath CustomTargetOf(const std::string& relative) const;
    // The standard form of a path in the custom folder: the same part below
    // the standard folder.
    std::string StandardForm(const BrowsePath& path) const;
    // The canonical text of a part below the standard or custom folder.
    std::string InStandard(const std::string& relative) const;
    std::string InCustom(const std::string& relative) const;

private:
    BrowsePath LocateIn(const std::string& absolute, BrowseRoot root) const;

    std::string standardText;  // settings without trailing separators
    std::string customText;
    std::string standardAbsolute;  // the same, absolute and folded
    std::string customAbsolute;
};

// Whether path equals folder or lies below it, by whole components; both
// absolute and folded, without trailing separators.
bool IsPathWithin(const std::string& path, const std::string& folder);
// The absolute, folded form of a path taken from the working folder, with
// '\' read as '/'; no trailing separator (but "/" for the root).
std::string LexicalAbsolutePath(const std::string& path);
// The path with every symbolic link of its existing part resolved, the rest
// appended; empty when a part exists but cannot be resolved (a dangling or
// looping link, no permission).
std::string ResolveExistingPart(const std::string& absolute);
