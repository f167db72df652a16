// Folders and path texts. On disk the separator is '/'; a '\' in a path from
// input counts as a separator and is converted. Folder paths end with '/'.
// Paths name files exactly: comparisons are case-sensitive, as the file
// systems of this platform are.
#pragma once

#include <cstddef>
#include <cstdint>

class CBinStr;
class CSZBuf;

// The process's current folder (no trailing '/'); "" when it cannot be told.
// Returns buffer.
char* GetCurrentDir(char* buffer, size_t size);
// The folder of the running program's file, without a trailing '/'; ""
// when it cannot be told.
void GetExecutableFolder(CBinStr& out);
// True for a path that begins with a separator.
bool IsAbsolutePath(const char* path);
// A new malloc'd absolute path (the caller frees it): an absolute path is
// copied, a relative one is joined to the current folder; separators become
// '/' and "." and ".." segments are folded away. Null for a null path.
char* MakeFullPath(const char* path);

// Creates one folder (permission as the umask allows); true on success.
bool MakeDir(const char* path);
// Creates every missing folder of path (leading "./" ignored). Folders are
// made with permission folderMode (the umask applies), or as the umask allows
// when folderMode is 0. True when the whole tree exists afterwards; false for
// a null path or one without any folder name, and at the first folder that
// cannot be created.
bool CreateDirectoryTree(const char* path, int folderMode);

// Turns every '\' into '/' and appends '/' unless the text already ends with
// one (an empty text becomes "/").
void AddTrailingBackslash(CBinStr& path);
void AddTrailingBackslash(CSZBuf& path);

// Both paths with '/' as separator, a leading "./" removed and a trailing '/'
// added, compared exactly. False when either is null or empty.
bool IsSamePath(const char* a, const char* b);
// Whether the first length characters of path and prefix match, both
// prepared as for IsSamePath (length shrinks by 2 when the prefix loses a
// leading "./").
bool PathStartsWith(const char* path, const char* prefix, int32_t length);
// True for the root, every folder directly below it (/home, /var, /tmp ...),
// and the folders of the operating system (/bin, /boot, /dev, /etc, /lib*,
// /proc, /root, /run, /sbin, /sys, /usr) with everything below them; callers
// refuse to delete or move such folders. Relative paths are taken from the
// current folder and "." and ".." are folded first.
bool IsSystemFolder(const char* path);

// The last segment of path that has at least one character, without
// trailing separators ("a/b/" gives "b").
void ExtractFileName(const char* path, CBinStr& out);
void ExtractFileName(const char* path, CSZBuf& out);
