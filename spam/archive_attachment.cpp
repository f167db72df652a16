#include "spam/archive_attachment.h"

#include "foundation/files/rar_reader.h"
#include "foundation/files/temp_file.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/sz_buf.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// Writes all of body to fd and closes it; false when either failed.
bool WriteAndClose(int fd, const CStr& body)
{
    const char* at = body.data;
    int64_t left = body.length;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t written = write(fd, at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        at += ok ? written : 0;
        left -= ok ? written : 0;
    }
    return close(fd) == 0 && ok;
}

ArchiveAttachmentResult ReadZipEntry(const char* path, int64_t extractLimit, ArchiveEntry& entry)
{
    CZipArchive zip;
    if (zip.Open(path, kZipRead) != 0)
        return kArchiveUnreadable;
    zip.SetSizeLimits(extractLimit, extractLimit);
    char* name = nullptr;
    const int read = zip.ReadFirst(&entry.data, &name);
    if (name) {
        entry.name = name;
        std::free(name);
    }
    zip.Close();
    if (read == kZipOk)
        return kArchiveEntryRead;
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
    CStr path;
    const int fd = CreateTempFile(tempFolder, &path);
    if (fd < 0)
        return kArchiveNoTempFile;
    ArchiveAttachmentResult result = kArchiveNoTempFile;
    if (WriteAndClose(fd, body))
        result = kind == ArchiveKind::Zip ? ReadZipEntry(path.data, extractLimit, entry) : ReadRarEntry(path.data, entry);
    unlink(path.data);
    return result;
}
