// Opening and closing archives, and writing entries.
#include "foundation/files/zip_archive.h"

#include "foundation/files/disk_path.h"
#include "foundation/files/file_handle.h"
#include "foundation/files/file_info.h"
#include "platform/single_lock.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kCopyPiece = 262144;

// The zip format's date: local time to two seconds, from 1980 to 2107.
uint32_t DosDate(int64_t time)
{
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local {};
    if (!localtime_r(&seconds, &local) || local.tm_year < 80)
        return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    const uint32_t year = std::min(local.tm_year - 80, 127);
    return (year << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
           (static_cast<uint32_t>(local.tm_min) << 5) | (static_cast<uint32_t>(local.tm_sec) / 2);
}

}  // namespace

// A writer that was not closed explicitly is still finished here, but the result of Close is lost;
// call Close directly to learn whether the archive was completed.
CZipArchive::~CZipArchive()
{
    Close();
}

int CZipArchive::Open(const char* path, int mode)
{
    if (writer)
        return kZipOk;
    // With a reader already open this block is skipped and mode is ignored. A null path, an
    // unknown mode or a failed zipOpen64 leaves both handles null, which the last line turns into
    // kZipEntryFailed.
    if (!reader && path) {
        const std::string diskPath = DiskPath(path);
        if (mode == kZipRead) {
            reader = unzOpen64(diskPath.c_str());
            if (!reader)
                return kZipOpenFailed;
            extracted = 0;
        } else if (mode == kZipCreate || mode == kZipAppend) {
            writer = zipOpen64(diskPath.c_str(), mode == kZipCreate ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
        }
    }
    comment.Set(0, nullptr);
    return writer || reader ? kZipOk : kZipEntryFailed;
}

int CZipArchive::Close()
{
    int result = 1;
    if (writer) {
        // Ending the open entry through CloseEntry also resets entryDate; otherwise a writer
        // opened later on this object would seem to have an entry open from the start.
        if (entryDate)
            CloseEntry();
        if (zipClose(writer, comment.length > 0 ? comment.data : nullptr) != ZIP_OK)
            result = kZipNotOpen;
        // The handle is dropped even when zipClose failed, because minizip has released it by
        // then.
        writer = nullptr;
    }
    if (reader) {
        unzClose(reader);
        reader = nullptr;
    }
    return result;
}

// Starts an entry in the writer, which the caller has checked to be open. zip64 has to be settled
// here, before any data, because it affects the header written ahead of the entry's bytes.
int CZipArchive::OpenNewEntry(const char* nameInZip, uint32_t dosDate, const char* entryComment, int storeOnly,
                              int zip64)
{
    if (!nameInZip || !*nameInZip)
        return kZipEntryFailed;
    zip_fileinfo info {};
    info.dosDate = dosDate;
    const int method = storeOnly ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip64(writer, nameInZip, &info, nullptr, 0, nullptr, 0, entryComment, method,
                              Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK)
        return kZipEntryFailed;
    return kZipOk;
}

// Feeds minizip in pieces because its length parameter is an unsigned int while length has 64
// bits. 600,000 bytes go out as 262,144, 262,144 and 75,712. A length of 0 writes nothing and
// counts as success.
int CZipArchive::WriteBytes(const void* bytes, int64_t length)
{
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        const unsigned piece = static_cast<unsigned>(std::min<int64_t>(length, kCopyPiece));
        if (zipWriteInFileInZip(writer, next, piece) != ZIP_OK)
            return kZipNotOpen;
        next += piece;
        length -= piece;
    }
    return kZipOk;
}

int CZipArchive::AddFile(const char* nameInZip, const char* diskPath, const char* entryComment, int storeOnly)
{
    // Held until the entry is closed: a minizip writer has one current entry, so a second thread
    // starting its own in between would mix up the data.
    CSingleLock guard(&lock, 1);
    if (!writer)
        return kZipNotOpen;
    // The file is opened first, so an unreadable file leaves no empty entry.
    CFileHandle file;
    if (!diskPath || IsDirectory(diskPath) || !file.OpenIndex(diskPath, kOpenRead))
        return kZipNoEntry;
    const int64_t size = GetStreamLength(file.stream);
    // 0xFFFFFFFF is itself the mark for "see the zip64 field" in the 32-bit size fields, so a file
    // of exactly that size already needs zip64.
    const int zip64 = size >= 0xFFFFFFFFLL ? 1 : 0;
    if (OpenNewEntry(nameInZip, DosDate(GetFileModifiedTime(diskPath)), entryComment, storeOnly, zip64) != kZipOk)
        return kZipEntryFailed;
    std::vector<char> piece(kCopyPiece);
    int result = kZipOk;
    for (;;) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), file.stream);
        if (got == 0) {
            if (std::ferror(file.stream))
                result = kZipNotOpen;
            break;
        }
        if (WriteBytes(piece.data(), static_cast<int64_t>(got)) != kZipOk) {
            result = kZipNotOpen;
            break;
        }
    }
    // Runs after a failed read or write too, so that the writer is not left inside this entry; the
    // error already noted in result stays.
    if (zipCloseFileInZip(writer) != ZIP_OK)
        result = kZipNotOpen;
    return result;
}

int CZipArchive::AddData(const char* nameInZip, const CStr& data, const char* entryComment, int storeOnly)
{
    CSingleLock guard(&lock, 1);
    if (!writer)
        return kZipNotOpen;
    if (OpenNewEntry(nameInZip, DosDate(std::time(nullptr)), entryComment, storeOnly, 0) != kZipOk)
        return kZipEntryFailed;
    int result = WriteBytes(data.data, data.length);
    if (zipCloseFileInZip(writer) != ZIP_OK)
        result = kZipNotOpen;
    return result;
}

int CZipArchive::OpenEntry(const char* nameInZip)
{
    if (!writer)
        return kZipNotOpen;
    const uint32_t date = DosDate(std::time(nullptr));
    if (OpenNewEntry(nameInZip, date, nullptr, 0, 0) != kZipOk)
        return kZipEntryFailed;
    entryDate = date;
    return kZipOk;
}

// entryDate serves as the state flag: without a successful OpenEntry before it, or after
// CloseEntry, the data is refused.
int CZipArchive::WriteEntry(const CStr& data)
{
    if (!writer || !entryDate)
        return kZipNotOpen;
    return WriteBytes(data.data, data.length);
}

int CZipArchive::CloseEntry()
{
    if (!writer)
        return kZipNotOpen;
    if (!entryDate)
        return kZipOk;
    // Cleared before the close, so a failed close is reported once and a second call finds no
    // entry open.
    entryDate = 0;
    return zipCloseFileInZip(writer) == ZIP_OK ? kZipOk : kZipNotOpen;
}

void CZipArchive::SetSizeLimits(int64_t newEntryLimit, int64_t newTotalLimit)
{
    if (newEntryLimit > 0)
        entryLimit = newEntryLimit;
    if (newTotalLimit > 0)
        totalLimit = newTotalLimit;
}
