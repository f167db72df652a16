// One blob value to bind at the next prepare ($BLOB0, $BLOB1 ...), or one
// open blob of a row for incremental reading and writing.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

struct sqlite3_blob;

class CSQLBlob {
public:
    // Byte count; -1 while not known.
    int32_t size = -1;
    // Set by CSQLDatabase::BlobGet; closed by Close and the destructor.
    sqlite3_blob* handle = nullptr;
    // The bytes to bind; without them a zero-filled blob of size bytes is bound.
    std::unique_ptr<CStr> bytes;

    CSQLBlob() = default;
    // Takes over *data and nulls the caller's pointer.
    explicit CSQLBlob(CStr** data);
    explicit CSQLBlob(int32_t zeroBytes);
    CSQLBlob(const CSQLBlob&) = delete;
    CSQLBlob& operator=(const CSQLBlob&) = delete;
    ~CSQLBlob();

    // Takes handle over, closing any held before; the size becomes unknown.
    void Attach(sqlite3_blob* opened);
    // The size of the open blob (asked once), or the size given.
    int32_t GetSize();
    // Reads up to *count bytes at offset into buffer; *count is cut to what
    // the blob holds from offset. 1 without a handle or when offset is not
    // below the size, else SQLite's code.
    int Read(int32_t offset, void* buffer, int32_t* count);
    // Writes up to *count bytes at offset the same way (a blob never grows).
    // 1 without a handle, for an offset not below the size, or after writing
    // a cut count; else SQLite's code.
    int Write(int32_t offset, const void* data, int32_t* count);
    // Closes the handle when held; the size becomes unknown.
    void Close();

private:
    // The count cut to the blob from offset, or kStorageNotFound when nothing can be read or written.
    int32_t Fit(int32_t offset, int32_t count);
};
