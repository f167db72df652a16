/*
 * Holds either what is to be bound or an open SQLite blob handle, where a size of -1 means that
 * the handle must still be asked. Read and Write both pass through Fit, which limits them to the
 * bytes there are.
 */
#include "storage/sql_blob.h"

#include "storage/sql_result.h"
#include "storage/storage_result.h"

#include <sqlite3.h>

CSQLBlob::CSQLBlob(CStr** data)
{
    if (data && *data) {
        bytes.reset(*data);
        *data = nullptr;
        size = bytes->length;
    }
}

CSQLBlob::CSQLBlob(int32_t zeroBytes) : size(zeroBytes) {}

CSQLBlob::~CSQLBlob()
{
    Close();
}

void CSQLBlob::Attach(sqlite3_blob* opened)
{
    Close();
    handle = opened;
    size = -1;
}

int32_t CSQLBlob::GetSize()
{
    if (handle && size == -1)
        size = sqlite3_blob_bytes(handle);
    return size;
}

int32_t CSQLBlob::Fit(int32_t offset, int32_t count)
{
    const int32_t total = GetSize();
    if (!handle || offset < 0 || count < 0 || offset >= total)
        return kStorageNotFound;
    // Compared with total - offset because offset + count could overflow: size 10, offset 8 and
    // count 5 give 2.
    return count < total - offset ? count : total - offset;
}

int CSQLBlob::Read(int32_t offset, void* buffer, int32_t* count)
{
    const int32_t fit = count ? Fit(offset, *count) : -1;
    if (fit < 0)
        return kSqlError;
    *count = fit;
    return sqlite3_blob_read(handle, buffer, fit, offset);
}

int CSQLBlob::Write(int32_t offset, const void* data, int32_t* count)
{
    const int32_t fit = count ? Fit(offset, *count) : -1;
    if (fit < 0)
        return kSqlError;
    // Taken before *count is overwritten: when 2 of 5 bytes fit, they are written, *count becomes
    // 2 and the answer is still kSqlError.
    const bool cut = fit < *count;
    *count = fit;
    const int result = sqlite3_blob_write(handle, data, fit, offset);
    return cut && result == SQLITE_OK ? kSqlError : result;
}

void CSQLBlob::Close()
{
    if (handle)
        sqlite3_blob_close(handle);
    handle = nullptr;
    size = -1;
}
