// The first file inside a zip or RAR attachment, for the attachment checks:
// its name (and, for a zip, its bytes), read from a temporary file of its
// own so that messages checked at the same time never share one.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

// What ReadArchiveAttachment found.
enum ArchiveAttachmentResult : int {
    kArchiveEntryRead = 0,      // the first entry's name (and a zip entry's bytes)
    kArchiveEntryTooLarge = 1,  // a zip entry past the size limit: its name only
    kArchiveUnreadable = 2,     // not an archive of the kind, damaged, or without entries
    kArchiveNoTempFile = 3,     // the temporary file could not be written
};

enum class ArchiveKind { Zip, Rar };

struct ArchiveEntry {
    std::string name;
    CStr data;  // a zip entry's bytes (decompressed); empty for RAR
};

// Writes body to a new temporary file in tempFolder (the system's when
// null; an empty body is unreadable), opens it as an archive of kind and
// reads its first entry into entry: a zip entry's bytes only up to
// extractLimit (larger: kArchiveEntryTooLarge, bytes empty). The temporary
// file is removed.
ArchiveAttachmentResult ReadArchiveAttachment(ArchiveKind kind, const CStr& body, int64_t extractLimit,
                                              const char* tempFolder, ArchiveEntry& entry);
