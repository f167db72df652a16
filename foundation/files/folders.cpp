/*
 * Creates folders and answers questions about path texts. Creation and comparison first convert
 * their input with DiskPath; IsSystemFolder then needs the absolute, folded form from
 * FullDiskPath, while IsSamePath and PathStartsWith use the form from ComparablePath. Two
 * templates hold the work that CBinStr and CSZBuf callers share. Nothing is remembered between
 * calls, but relative paths depend on the process's current folder.
 */
#include "foundation/files/folders.h"

#include "foundation/text/binstr.h"
#include "foundation/files/disk_path.h"
#include "foundation/text/sz_buf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kDefaultFolderMode = 0777;

// Written without trailing slashes, because IsSystemFolder looks for the slash right behind the
// matched name.
const char* const kSystemFolders[] = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
                                      "/libx32", "/proc", "/root", "/run", "/sbin", "/sys", "/usr"};

std::string CurrentFolder()
{
    // The error_code overload reports a failure without throwing.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string();
}

// An absolute form of a disk path with "." and ".." folded.
std::string FullDiskPath(const std::string& path)
{
    std::filesystem::path full(path);
    if (!full.is_absolute())
        full = std::filesystem::path(CurrentFolder()) / full;
    // The folding works on the text alone: the path need not exist, and links are not followed, so
    // "/a/link/../b" becomes "/a/b".
    return full.lexically_normal().string();
}

// '/' separators, one leading "./" removed, a trailing '/'.
std::string ComparablePath(const char* path, bool* hadDotPrefix)
{
    std::string text = DiskPath(path);
    bool dotPrefix = text.compare(0, 2, "./") == 0;
    if (dotPrefix)
        text.erase(0, 2);
    if (hadDotPrefix)
        *hadDotPrefix = dotPrefix;
    // The added slash makes "a" and "a/" equal.
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

bool MakeFolder(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) == 0)
        return true;
    // Another thread or process may have made it in the meantime.
    struct stat info;
    // errno is tested before stat can overwrite it. An existing entry counts only if it is a
    // folder or a link to one.
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

char* GetCurrentDir(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // getcwd also fails when the buffer is too small; the caller then gets an empty text, not
    // undefined contents.
    if (!getcwd(buffer, size))
        buffer[0] = 0;
    return buffer;
}

void GetExecutableFolder(CBinStr& out)
{
    char path[4096];
    // readlink adds no terminator, so the search for the slash is bounded by the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const char* slash = length > 0 ? static_cast<const char*>(memrchr(path, '/', static_cast<size_t>(length))) : nullptr;
    if (!slash) {
        out.Set(0, "");
        return;
    }
    // The slash itself is left out: "/opt/app/run" gives the 8 characters "/opt/app".
    out.Set(static_cast<int32_t>(slash - path), path);
}

bool IsAbsolutePath(const char* path)
{
    return path && (path[0] == '/' || path[0] == '\\');
}

char* MakeFullPath(const char* path)
{
    if (!path)
        return nullptr;
    std::string diskPath = DiskPath(path);
    // Only a relative path goes through FullDiskPath: from "/home/u", "../x" becomes "/home/x". An
    // absolute one is returned as DiskPath gives it.
    std::string full = IsAbsolutePath(path) ? diskPath : FullDiskPath(diskPath);
    return strdup(full.c_str());
}

bool MakeDir(const char* path)
{
    // A folder that already exists gives false here, unlike in CreateDirectoryTree.
    return path && *path && mkdir(DiskPath(path).c_str(), kDefaultFolderMode) == 0;
}

bool CreateDirectoryTree(const char* path, int folderMode)
{
    if (!path)
        return false;
    // The mask keeps the permission bits together with the set-id and sticky bits.
    mode_t mode = folderMode ? static_cast<mode_t>(folderMode) & 07777 : kDefaultFolderMode;
    std::string text = DiskPath(path);
    size_t position = 0;
    while (text.compare(position, 2, "./") == 0)
        position += 2;

    std::string built;
    if (position < text.size() && text[position] == '/')
        built = "/";
    // Stays false when the loop finds no folder name, as for "/".
    bool result = false;
    while (position < text.size()) {
        size_t end = text.find('/', position);
        if (end == std::string::npos)
            end = text.size();
        // An empty piece from a leading or doubled slash is skipped: "/a//b" creates "/a" and then
        // "/a/b".
        if (end > position) {
            built.append(text, position, end - position);
            struct stat info;
            result = stat(built.c_str(), &info) == 0 || MakeFolder(built, mode);
            if (!result)
                return false;
            built += '/';
        }
        position = end + 1;
    }
    return result;
}

namespace {

template <class Text>
void AddTrailingSeparatorTo(Text& path)
{
    for (uint32_t i = 0; path.data && i < static_cast<uint32_t>(path.length); ++i) {
        if (path.data[i] == '\\')
            path.data[i] = '/';
    }
    // The length is tested before the last character is read, so an empty or null text is not
    // indexed at -1.
    if (!path.data || path.length == 0 || path.data[path.length - 1] != '/')
        path.AppendChar('/');
}

template <class Text>
void ExtractFileNameTo(const char* path, Text& out)
{
    std::string text = DiskPath(path);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    size_t slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    // The name is a separate copy by now, so path may point into out's own text.
    out.Set(static_cast<uint32_t>(name.size()), name.data());
}

}  // namespace

void AddTrailingBackslash(CBinStr& path)
{
    AddTrailingSeparatorTo(path);
}

void AddTrailingBackslash(CSZBuf& path)
{
    AddTrailingSeparatorTo(path);
}

bool IsSamePath(const char* a, const char* b)
{
    if (!a || !*a || !b || !*b)
        return false;
    return ComparablePath(a, nullptr) == ComparablePath(b, nullptr);
}

bool PathStartsWith(const char* path, const char* prefix, int32_t length)
{
    if (!path || !prefix)
        return false;
    bool prefixHadDot = false;
    std::string pathText = ComparablePath(path, nullptr);
    std::string prefixText = ComparablePath(prefix, &prefixHadDot);
    // The caller counted the "./" that has been removed: "./ab" with length 4 compares just "ab".
    // A length one beyond the prefix includes the added slash, so "ab" with length 3 matches
    // "ab/c" but not "abc".
    if (prefixHadDot)
        length -= 2;
    if (length <= 0)
        return true;
    return std::strncmp(pathText.c_str(), prefixText.c_str(), static_cast<size_t>(length)) == 0;
}

bool IsSystemFolder(const char* path)
{
    if (!path || !*path)
        return false;
    std::string full = FullDiskPath(DiskPath(path));
    // A trailing slash would hide that a folder lies directly below the root; the root keeps its
    // only one.
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    // The root and every folder directly below it (/home, /var, /tmp ...).
    if (full.rfind('/') == 0)
        return true;
    for (const char* folder : kSystemFolders) {
        size_t length = std::strlen(folder);
        // The match must end at a segment border: "/usr/share" matches "/usr", but "/usrlocal/x"
        // does not.
        if (full.compare(0, length, folder) == 0 && (full.size() == length || full[length] == '/'))
            return true;
    }
    return false;
}

void ExtractFileName(const char* path, CBinStr& out)
{
    ExtractFileNameTo(path, out);
}

void ExtractFileName(const char* path, CSZBuf& out)
{
    ExtractFileNameTo(path, out);
}
