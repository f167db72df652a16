// The first file inside a zip or RAR attachment, for the attachment checks:
// its name (and, for a zip, its bytes), read from the attachment's bytes in
// memory.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

// What ReadArchiveAttachment found.
enum ArchiveAttachmentResult : int {
    kArchiveEntryRead = 0,      // the first entry's name (and a zip entry's bytes)
    kArchiveEntryTooLarge = 1,  // a zip entry past the size limit, or whose bytes cannot be read: its name only
    kArchiveUnreadable = 2,     // not an archive of the kind, damaged, or without entries
};

enum class ArchiveKind { Zip, Rar };

struct ArchiveEntry {
    std::string name;
    CStr data;  // a zip entry's bytes (decompressed); empty for RAR
};

// Reads body (an empty one is unreadable) as an archive of kind and its
// first entry into entry: a zip entry's bytes only up to extractLimit
// (larger: kArchiveEntryTooLarge, bytes empty); a zip entry without bytes is
// unreadable, its name kept.
ArchiveAttachmentResult ReadArchiveAttachment(ArchiveKind kind, const CStr& body, int64_t extractLimit,
                                              ArchiveEntry& entry);
