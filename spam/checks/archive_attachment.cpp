/*
 * Opens an attachment's bytes in memory as a zip or RAR, takes the first entry's name and, for a
 * zip only, its bytes up to the limit.
 */
#include "spam/checks/archive_attachment.h"

#include "foundation/files/archive_memory_reader.h"

ArchiveAttachmentResult ReadArchiveAttachment(ArchiveKind kind, const CStr& body, int64_t extractLimit,
                                              ArchiveEntry& entry)
{
    entry.name.clear();
    entry.data.Set(0, "");
    if (body.length <= 0)
        return kArchiveUnreadable;
    CArchiveMemoryReader reader;
    const bool zip = kind == ArchiveKind::Zip;
    if (reader.Open(zip ? ArchiveFormat::Zip : ArchiveFormat::Rar, body.data, static_cast<size_t>(body.length)) !=
            kArchiveMemOk ||
        reader.NextName(entry.name) != kArchiveMemOk)
        return kArchiveUnreadable;
    if (!zip)
        return kArchiveEntryRead;
    switch (reader.ReadData(entry.data, extractLimit)) {
    case kArchiveMemOk:
        // An entry without bytes gives the checks nothing to look at.
        return entry.data.length > 0 ? kArchiveEntryRead : kArchiveUnreadable;
    // Any other failure to read the bytes lands here too, not just size; the name is already known
    // and stays in entry.
    default:
        return kArchiveEntryTooLarge;
    }
}
