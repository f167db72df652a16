// What the disk says about a path: existence, kind, size, times, the
// read-only mark and the space left on a volume. Paths may use either
// separator. Times are seconds since 1970 (UTC on this platform).
#pragma once

#include <cstdint>

// Mode bits of FileStat: the kind bits are the same as the system's.
constexpr uint32_t kFileModeKindMask = 0xF000;
constexpr uint32_t kFileModeRegular = 0x8000;
constexpr uint32_t kFileModeFolder = 0x4000;

struct FileStat {
    uint32_t mode = 0;
    int64_t size = 0;
    int64_t accessTime = -1;    // -1 when unknown
    int64_t modifiedTime = -1;
    int64_t createdTime = -1;   // the birth time; -1 where the file system keeps none
};

// 0 on success, -1 when the path cannot be examined.
int GetFileStat(const char* path, FileStat* record);
// GetFileStat after removing one trailing separator; -1 for an empty path.
int GetPathStat(const char* path, FileStat* record);

bool FileExists(const char* path);     // files and folders
bool RegularFileExists(const char* path);  // files only
bool FileReadable(const char* path);   // files and folders the process may read
bool IsDirectory(const char* path);
int64_t GetFileLength(const char* path);  // 0 when unknown

// 0 on failure or for an empty path.
int64_t GetFileModifiedTime(const char* path);
int64_t GetPathModifiedTime(const char* path);
int64_t GetPathCreatedTime(const char* path);
// Sets the access and modification times of an existing file; 0 or -1.
int SetFileModifiedTime(const char* path, int64_t time);
// Makes the modification time of an existing, non-empty file now.
bool TouchFile(const char* path);

enum : int {
    kTestOpenOk = 0,
    kTestOpenNotFound = -2,
    kTestOpenAccessDenied = -16,
    kTestOpenInUse = -14,  // another process holds an exclusive lock on it
    kTestOpenFailed = -1,
};
// Opens the existing file for reading without sharing it and closes it again.
int TestFileOpen(const char* path);

// Read-only means no write permission for anyone; clearing it gives the
// owner write permission back. The other permission bits are kept.
bool SetReadOnly(const char* path, int readOnly);
bool IsReadOnly(const char* path);

// Whether the volume keeps file times in UTC. Always true here: the file
// systems of this platform keep times as seconds since 1970 in UTC.
bool HasUTCFileTimes(const char* path);

// Size, used and available space of the volume holding folder, in KB; each
// out-pointer may be null. False when the volume cannot be examined.
bool GetDiskSpaceKB(const char* folder, int64_t* totalKB, int64_t* usedKB, int64_t* availableKB);
