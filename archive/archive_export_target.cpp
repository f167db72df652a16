// Export folders and files opened beneath the export folder.
#include "archive/archive_export_target.h"

#include "foundation/files/zip_archive.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "archive/archive_result.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// On Linux a backslash is an ordinary name character, so without this "a\b" would be one step
// instead of two.
std::string Slashed(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The lexical form of a relative path without "." steps and trailing '/'.
std::string Normal(const std::string& path)
{
    // "./export/" becomes "export" and "a/./b/" becomes "a/b". Leading ".." steps survive, as in
    // "../x", so callers still have to check the result.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (!normal.empty() && normal.back() == '/')
        normal.pop_back();
    return normal == "." ? std::string() : normal;
}

// What follows base in path, when path is base or lies below it.
bool Below(const std::string& path, const std::string& base, std::string& rest)
{
    if (base.empty()) {
        rest = path;
        return true;
    }
    if (path == base) {
        rest.clear();
        return true;
    }
    // The character after base must be a slash: with base "export", "export/2024" leaves "2024",
    // but "exports/x" does not match.
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
        rest = path.substr(base.size() + 1);
        return true;
    }
    return false;
}

// Resetting to -1 makes a second call harmless, so the same call serves reopening and the
// destructor.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

CExportTarget::~CExportTarget()
{
    CloseFd(zipFd);
    CloseFd(folderFd);
    CloseFd(rootFd);
}

int CExportTarget::OpenSteps(int root, const std::string& relative)
{
    // Working on a duplicate lets the loop close each descriptor it leaves while root stays open
    // for the caller. The result belongs to the caller, also when relative is empty and the
    // duplicate itself is returned.
    int fd = dup(root);
    if (relative.empty() || fd < 0)
        return fd;
    // For "a/b" the steps are 0 to 1 and 2 to 3; start then becomes 4, past the size of 3, and the
    // loop ends. An empty path must return above, or it would run once with an empty step.
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string step = relative.substr(start, end - start);
        start = end + 1;
        // A name that already exists is accepted here; if it is not a folder, O_DIRECTORY makes
        // the open below fail.
        if (mkdirat(fd, step.c_str(), 0700) != 0 && errno != EEXIST) {
            close(fd);
            return kArchiveFailed;
        }
        const int next = OpenBeneath(fd, step, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return kArchiveFailed;
        fd = next;
    }
    return fd;
}

bool CExportTarget::OpenFolder(const std::string& workingFolder, const std::string& exportFolder,
                               const std::string& path, std::string& error)
{
    CloseFd(folderFd);
    CloseFd(rootFd);
    std::string root = Slashed(exportFolder.empty() ? std::string("./export/") : exportFolder);
    // The two parts are joined without a separator, so workingFolder has to end with a slash.
    if (root.front() != '/')
        root = workingFolder + root;
    CConfinedFolder folder;
    if (!folder.Open(root, true)) {
        error = "the export folder '" + root + "' cannot be opened";
        return false;
    }
    rootPath = folder.Path();
    // The target keeps its own duplicate, so rootFd does not depend on the lifetime of the local
    // folder object.
    rootFd = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);

    std::string given = Slashed(path);
    std::string relative;
    if (given.empty()) {
        relative.clear();
    } else if (given.front() == '/') {
        if (!Below(Normal(given), rootPath, relative)) {
            error = "the path '" + path + "' lies outside the export folder";
            return false;
        }
    } else {
        const std::string normal = Normal(given);
        const std::string base = Normal(Slashed(exportFolder));
        // With the setting "./export/", both "export\2024" and "2024" give "2024". An absolute
        // setting has no relative prefix to strip. The empty test must come first, because front()
        // on an empty string is undefined.
        if (exportFolder.empty() || Slashed(exportFolder).front() == '/' || !Below(normal, base, relative))
            relative = normal;
    }
    // Checked after normalising, since "2024/../../x" only then shows itself as "../x".
    if (!relative.empty() && !IsPlainRelativePath(relative)) {
        error = "the path '" + path + "' lies outside the export folder";
        return false;
    }
    folderFd = OpenSteps(rootFd, relative);
    if (folderFd < 0) {
        error = "the path '" + path + "' cannot be made beneath the export folder";
        return false;
    }
    // The path ends with a slash in both cases; CreateZip and the exporter's log lines append
    // names to it directly.
    folderPath = relative.empty() ? rootPath + "/" : rootPath + "/" + relative + "/";
    return true;
}

// OpenFolder must have succeeded before, because folderFd, rootFd and rootPath are taken from it.
bool CExportTarget::CreateZip(const std::string& zipFile, CZipArchive& zip, std::string& error)
{
    std::string given = Slashed(zipFile.empty() ? std::string("export") : zipFile);
    int base = folderFd;
    std::string relative;
    std::string shown = folderPath;
    if (given.front() == '/') {
        // The export folder itself is refused too, as an empty rest names no file.
        if (!Below(Normal(given), rootPath, relative) || relative.empty()) {
            error = "the zip file '" + zipFile + "' lies outside the export folder";
            return false;
        }
        base = rootFd;
        shown = rootPath + "/";
    } else {
        relative = Normal(given);
    }
    if (!IsPlainRelativePath(relative)) {
        error = "the zip file '" + zipFile + "' lies outside the export folder";
        return false;
    }
    const size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // "mail.tar.zip" splits into "mail.tar" and ".zip". A dot in first place starts no extension,
    // so ".mail" becomes ".mail.zip".
    std::string extension = dot == std::string::npos || dot == 0 ? std::string(".zip") : name.substr(dot);
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    const int parent = OpenSteps(base, folder);
    if (parent < 0) {
        error = "the folder of the zip file '" + zipFile + "' cannot be made";
        return false;
    }
    // Besides releasing an earlier zip file, this sets zipFd to -1, without which the loop below
    // would not run.
    CloseFd(zipFd);
    std::string chosen = name + extension;
    // Tries "mail.zip", "mail_0.zip", "mail_1.zip" and so on. O_EXCL makes testing and creating
    // one step, so an existing file is never opened; an error other than EEXIST ends the search.
    for (long n = 0; zipFd < 0 && n < 100000; ++n) {
        zipFd = OpenBeneath(parent, chosen, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (zipFd < 0 && errno != EEXIST)
            break;
        if (zipFd < 0)
            chosen = name + "_" + std::to_string(n) + extension;
    }
    close(parent);
    zipPath = shown + (folder.empty() ? std::string() : folder + "/") + chosen;
    if (zipFd < 0) {
        error = "the zip file cannot be created";
        return false;
    }
    // The archive opens the very file made above, through its descriptor.
    const std::string opened = "/proc/self/fd/" + std::to_string(zipFd);
    if (zip.Open(opened.c_str(), kZipCreate) != kZipOk) {
        error = "the zip file cannot be written";
        return false;
    }
    return true;
}

int CExportTarget::CreateFile(const std::string& name, const std::string& extension, std::string& chosen) const
{
    // The numbered form is tested, so that the name also holds as a single file name once a
    // counter is added.
    if (folderFd < 0 || !IsSingleFileName(name + "(0)." + extension))
        return kArchiveFailed;
    chosen = name + "." + extension;
    for (long n = 0; n < 100000; ++n) {
        const int fd = OpenBeneath(folderFd, chosen, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Returns on success and on errors that another name would not cure; only a taken name
        // goes on to "name(0)", then "name(1)".
        if (fd >= 0 || errno != EEXIST)
            return fd;
        chosen = name + "(" + std::to_string(n) + ")." + extension;
    }
    return kArchiveFailed;
}
