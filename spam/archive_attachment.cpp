/*
 * Reads the first entry of an archive held in memory by writing it to a temporary file, since the
 * archive readers open paths. ReadArchiveAttachment clears the entry, writes the file, runs the
 * reader for the kind and removes the file again. A ZIP entry yields name and data, a RAR entry
 * only its name.
 */
#include "spam/archive_attachment.h"

#include "foundation/files/file_data.h"
#include "foundation/files/rar_reader.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/sz_buf.h"

#include <cstdlib>
#include <unistd.h>

namespace {

ArchiveAttachmentResult ReadZipEntry(const char* path, int64_t extractLimit, ArchiveEntry& entry)
{
    CZipArchive zip;
    if (zip.Open(path, kZipRead) != 0)
        return kArchiveUnreadable;
    zip.SetSizeLimits(extractLimit, extractLimit);
    char* name = nullptr;
    const int read = zip.ReadFirst(&entry.data, &name);
    // Taken before read is judged, because a name is what separates an entry too large from an
    // unreadable archive.
    if (name) {
        entry.name = name;
        std::free(name);
    }
    zip.Close();
    if (read == kZipOk)
        return kArchiveEntryRead;
    // Drops whatever a failed read left in data.
    entry.data.Set(0, "");
    if (read == kZipShort && !entry.name.empty())
        return kArchiveEntryTooLarge;
    return kArchiveUnreadable;
}

ArchiveAttachmentResult ReadRarEntry(const char* path, ArchiveEntry& entry)
{
    CRarReader rar;
    if (rar.Open(path) != kRarOk)
        return kArchiveUnreadable;
    CSZBuf name;
    const int read = rar.NextName(name);
    rar.Close();
    if (read != kRarOk)
        return kArchiveUnreadable;
    entry.name.assign(name.data ? name.data : "");
    return kArchiveEntryRead;
}

}  // namespace

ArchiveAttachmentResult ReadArchiveAttachment(ArchiveKind kind, const CStr& body, int64_t extractLimit,
                                              const char* tempFolder, ArchiveEntry& entry)
{
    entry.name.clear();
    entry.data.Set(0, "");
    if (body.length <= 0)
        return kArchiveUnreadable;
    CStr path;
    if (!MakeTempFileNameStr(path, tempFolder))
        return kArchiveNoTempFile;
    // Stands when the write comes up short, which is thus reported like a missing temporary file.
    ArchiveAttachmentResult result = kArchiveNoTempFile;
    if (WriteFileData(path.data, body.length, body.data) == body.length)
        result = kind == ArchiveKind::Zip ? ReadZipEntry(path.data, extractLimit, entry) : ReadRarEntry(path.data, entry);
    // Runs after a short write or a failed read too.
    unlink(path.data);
    return result;
}
