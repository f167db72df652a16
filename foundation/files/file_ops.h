// Copy, move, rename and delete. Paths may use either separator.
//
// A move that must not replace uses an atomic no-replace rename; a move that
// replaces is one atomic rename, so the target is never missing in between.
// A move to another file system copies and then removes the source.
#pragma once

// Removes the file when it exists; true when it was removed.
bool RemoveFileIfExists(const char* path);
// Removes a file (never a folder); true when removed. renameFirst is kept
// for callers: here a removed name is free at once, even while the file is
// still open elsewhere, so no rename is needed first.
bool DeleteFileSafe(const char* path, int renameFirst);

// Copies source to target with its permissions and modification time.
// createFolder creates the target's folder when missing (permission
// folderMode, or as the umask allows when 0); clearReadOnly makes an existing
// read-only target writable first. Without overwrite an existing target is
// left as it is and that counts as success. False when the copy failed.
bool CopyFileWithOptions(const char* source, const char* target, int createFolder, int clearReadOnly,
                         int overwrite, int folderMode);
// Moves source to target (also across file systems). Without replace an
// existing target is left as it is (the source stays) and that counts as
// success. False when the move failed.
bool MoveFileWithOptions(const char* source, const char* target, int createFolder, int clearReadOnly,
                         int replace);

// Renames without replacing an existing target; nonzero on success.
int RenameFile(const char* oldPath, const char* newPath);
// Moves oldPath over newPath, replacing it in one step; a busy target is
// retried 6 times, 2 ms apart. True on success.
bool MoveFileReplace(const char* oldPath, const char* newPath);
// RenameFile, retried up to 25 more times with 10 ms before each retry.
bool RenameFileRetry(const char* oldPath, const char* newPath);
