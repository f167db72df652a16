// Whole-file writes that never leave a damaged file behind: the data goes to
// a temporary file in the target's folder, which then replaces the target in
// one rename. A full disk or a failed write leaves the old file as it was.
#pragma once

#include <cstdint>

// Writes length bytes as the new content of path. An existing target keeps
// its permission bits; a target marked read-only (no write permission bit)
// or that the process may not write is left alone and counts as a failure. Returns the number of bytes
// written, 0 on any failure (null or empty path, null data, length of 0 or
// less, or a failed write, sync or rename); after a failed write, sync or
// rename errno tells why (ENOSPC for a full disk, EROFS, EACCES ...).
int32_t WriteFileReplace(const char* path, int32_t length, const void* data);
