// The folder index file "refmap.dat": version word (1 or 2), the UID
// validity (version 2 and later only), the next UID, the live records with
// their count, the removed records with their count; every number an
// unsigned 32-bit little-endian word, each record four of them.
//
// Written whole to a temporary name, made durable and renamed over the old
// file, so a crash leaves either the old index or the new one. A change of
// one record's flag byte alone is written in place instead: that one byte,
// made durable, which a crash leaves either old or new.
#pragma once

#include "users/mailfolder/refmap_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SRefMapImage {
    uint32_t version = 2;
    uint32_t uidValidity = 0;
    uint32_t nextUid = 1;
    std::vector<SRefMapRecord> live;
    std::vector<SRefMapRecord> removed;
};

enum class RefMapRead {
    kLoaded,   // the whole file was read
    kMissing,  // no file: a new folder
    kShort,    // the file ends before its counts say: the whole records before the end were kept
};

// Reads the bytes of a refmap file.
RefMapRead ParseRefMap(const char* data, size_t length, SRefMapImage& out);
// The file's bytes in the format above.
std::string EncodeRefMap(const SRefMapImage& image);
// Reads path; kMissing when it cannot be opened.
RefMapRead ReadRefMapFile(const std::string& path, SRefMapImage& out);
// Writes path as described above; false when any step failed (the old file
// is then left as it was).
bool WriteRefMapFile(const std::string& path, const SRefMapImage& image);
// Writes flags as the flag byte of the live record at index in the file at
// path (of that version, with count live records) and makes it durable,
// when the file holds that record there: its UID, entry id, size and
// attributes as record has them. false, the file untouched, when it does
// not (or cannot be read); false too when the write or sync failed.
bool WriteRefMapFlags(const std::string& path, uint32_t version, size_t count, size_t index,
                      const SRefMapRecord& record, uint8_t flags);
