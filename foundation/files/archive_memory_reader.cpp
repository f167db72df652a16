/*
 * Walks an archive in memory through one libarchive handle. After a successful Open, each NextName
 * moves to the next entry and ReadData may follow it once for that entry's bytes. haveEntry
 * enforces this order, and Close resets the whole state for the destructor, a new Open or a failed
 * one.
 */
#include "foundation/files/archive_memory_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>

CArchiveMemoryReader::~CArchiveMemoryReader()
{
    Close();
}

int CArchiveMemoryReader::Open(ArchiveFormat format, const char* data, size_t length)
{
    Close();
    if (!data || length == 0)
        return kArchiveMemFailed;
    handle = archive_read_new();
    if (!handle)
        return kArchiveMemNoMemory;
    if (format == ArchiveFormat::Zip) {
        archive_read_support_format_zip(handle);
    } else {
        archive_read_support_format_rar(handle);
        archive_read_support_format_rar5(handle);
    }
    if (archive_read_open_memory(handle, data, length) == ARCHIVE_OK)
        return kArchiveMemOk;
    // Read before Close, which frees the handle holding the error number.
    const bool noMemory = archive_errno(handle) == ENOMEM;
    Close();
    return noMemory ? kArchiveMemNoMemory : kArchiveMemFailed;
}

int CArchiveMemoryReader::NextName(std::string& name)
{
    if (!handle)
        return kArchiveMemNotOpen;
    // Cleared first, so that ReadData after a failed step finds no entry.
    haveEntry = false;
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(handle, &entry);
    // A warning still delivers a usable entry; every other status ends the walk.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return kArchiveMemNoEntry;
    const char* text = archive_entry_pathname_utf8(entry);
    if (!text)
        text = archive_entry_pathname(entry);
    name.assign(text ? text : "");
    statedSize = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    haveEntry = true;
    return kArchiveMemOk;
}

int CArchiveMemoryReader::ReadData(CStr& data, int64_t limit)
{
    data.Set(0, "");
    if (!handle || !haveEntry)
        return kArchiveMemNotOpen;
    // The data is a stream that can be read once, so a second call for the same entry gets
    // kArchiveMemNotOpen, even after a failure.
    haveEntry = false;
    // CStr lengths are int32_t, so the cap stays below INT32_MAX whatever the caller allows.
    const int64_t cap = std::min<int64_t>(limit, INT32_MAX - 16);
    if (statedSize > cap)
        return kArchiveMemTooLarge;
    char piece[16384];
    // The bytes are counted as they arrive, since the stated size may be unknown or too small.
    // With a limit of 20000, one full piece of 16384 fits, while a second would make 32768 and
    // gives kArchiveMemTooLarge. Exactly limit bytes still pass.
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, piece, sizeof piece);
        if (got == 0)
            return kArchiveMemOk;
        const int32_t before = data.length;
        int result = kArchiveMemOk;
        if (got < 0)
            result = kArchiveMemFailed;
        else if (before + static_cast<int64_t>(got) > cap)
            result = kArchiveMemTooLarge;
        else if (data.AppendRaw(static_cast<int32_t>(got), piece) != before + got)
            result = kArchiveMemNoMemory;
        if (result != kArchiveMemOk) {
            data.Set(0, "");
            return result;
        }
    }
}

void CArchiveMemoryReader::Close()
{
    if (handle)
        archive_read_free(handle);
    handle = nullptr;
    haveEntry = false;
    statedSize = -1;
}
