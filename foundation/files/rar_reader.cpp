/*
 * Lists the entry names of a RAR archive by stepping one libarchive handle from header to header.
 * Open creates the handle, NextName advances it and Close frees it, with a null handle standing
 * for closed.
 */
#include "foundation/files/rar_reader.h"

#include "foundation/files/disk_path.h"
#include "foundation/text/sz_buf.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>

namespace {

constexpr size_t kReadBlock = 10240;

}  // namespace

CRarReader::~CRarReader()
{
    Close();
}

int CRarReader::Open(const char* path)
{
    Close();
    // Set before the path is tested, so an empty path reports it too.
    openResult = kCannotOpen;
    if (!path || !*path)
        return kRarFailed;
    handle = archive_read_new();
    if (!handle)
        return kRarNoMemory;
    archive_read_support_format_rar(handle);
    archive_read_support_format_rar5(handle);
    if (archive_read_open_filename(handle, DiskPath(path).c_str(), kReadBlock) == ARCHIVE_OK) {
        openResult = kOpenSucceeded;
        return kRarOk;
    }
    // libarchive reports a file it could not open by the system's error
    // number, and a file it cannot read as RAR by a negative or format one.
    const int error = archive_errno(handle);
    // These four numbers mean the system refused the file itself; after other errors the file
    // counts as no archive.
    if (error != ENOENT && error != EACCES && error != EISDIR && error != ENOTDIR)
        openResult = kNotAnArchive;
    // Frees the handle that held the error number, which is why that was copied first.
    Close();
    return error == ENOMEM ? kRarNoMemory : kRarFailed;
}

int CRarReader::NextName(CSZBuf& name)
{
    if (!handle)
        return kRarNotOpen;
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(handle, &entry);
    // A warning still leaves a usable entry, so its name is returned.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return archive_errno(handle) == ENOMEM ? kRarNoMemory : kRarNoEntry;
    const char* text = archive_entry_pathname_utf8(entry);
    if (!text)
        text = archive_entry_pathname(entry);
    name.SetSz(text ? text : "");
    return kRarOk;
}

int CRarReader::Close()
{
    if (!handle)
        return kRarOk;
    const int status = archive_read_free(handle);
    // Nulled so that a second Close, such as the destructor's, does nothing.
    handle = nullptr;
    return status == ARCHIVE_OK ? kRarOk : kRarFatal;
}
