// Whole-buffer reads and writes at an offset, and opening store files, for
// the block files, the B-tree, the entry store and their write journal.
// Interrupted system calls are retried.
#pragma once

#include <cstdint>
#include <string>

// open() with close-on-exec and mode 0600 for created files; kStorageFailed on failure.
int OpenStoreFile(const char* path, int flags);
// Writes all length bytes at offset; false on any failure.
bool WriteAllAt(int fd, const void* data, int64_t length, int64_t offset);
// Writes at offset until done or an error: the bytes written, kStorageFailed when none.
int64_t WriteSomeAt(int fd, const void* data, int64_t length, int64_t offset);
// Reads at offset until length bytes or the end of the file: the bytes read,
// kStorageFailed on an error.
int64_t ReadSomeAt(int fd, void* buffer, int64_t length, int64_t offset);
// The whole file into out; false when it cannot be opened or read.
bool ReadStoreFile(const char* path, std::string& out);
// fsync of the folder that holds path, so a created or removed name is
// durable; false on failure.
bool SyncParentFolder(const char* path);
// Little-endian numbers in byte buffers.
void PutLE32(uint8_t* at, uint32_t value);
void PutLE64(uint8_t* at, uint64_t value);
uint32_t GetLE32(const uint8_t* at);
uint64_t GetLE64(const uint8_t* at);
