// Whole-file reads and writes, with the optional version line of the data
// files: a file may begin with "Ver<major>.<minor>\n"; a file without it is
// version 1.0, and version 1.0 is written without the line.
#pragma once

#include <cstdint>

class CStr;

// The whole file (mode text as for fopen, "rb" by default) in a new CStr that
// the caller owns: empty when the file cannot be read. With major or minor
// given, the version line is parsed into them and left out of the data.
CStr* ReadFileData(const char* path, int32_t* major, int32_t* minor, const char* mode = "rb");

// Reads the whole file into a new malloc'd buffer with a NUL behind the data
// and returns the number of data bytes; 0 and a null buffer for a null or
// empty path, a failed open or read, a file too long for a 32-bit length, or
// a failed allocation. Without a buffer pointer only the version is read.
int32_t ReadFileRaw(const char* path, char** data, int32_t* major, int32_t* minor,
                    const char* mode = "rb");

// Opens with the mode text, writes the version line unless the version is
// 1.0, then the data. Returns the number of data bytes written; 0 (and no
// file touched) for a null or empty path, null data or a length of 0 or
// less, and 0 when the open, a write or the close fails.
int32_t WriteFileData(const char* path, int32_t length, const void* data, const char* mode = "wb",
                      int32_t major = 1, int32_t minor = 0);

// Crc16 and Crc32 (checksum.h) of the whole content; 0 when unreadable.
uint32_t GetFileCrc16(const char* path);
uint32_t GetFileCRC(const char* path);
