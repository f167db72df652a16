// Reads a committed spool batch: checks its trailer and every record's
// CRC, then lists the records (index, name, bytes) from a read-only map of
// the file.
#pragma once

#include "archivestore/store_result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct SpoolRecord {
    int index = 0;
    std::string_view name;
    std::string_view bytes;
};

class CSpoolBatchReader {
public:
    CSpoolBatchReader() = default;
    CSpoolBatchReader(const CSpoolBatchReader&) = delete;
    CSpoolBatchReader& operator=(const CSpoolBatchReader&) = delete;
    ~CSpoolBatchReader();

    // Maps name under folderFd and checks it: kStoreOk, kStoreIOError when
    // it cannot be read, kStoreCorrupt when a record or the trailer fails.
    int Open(int folderFd, const char* name);
    // Valid until the reader is closed or reopened.
    const std::vector<SpoolRecord>& Records() const { return records; }
    void Close();

private:
    void* map = nullptr;
    size_t mapLength = 0;
    std::vector<SpoolRecord> records;
};

// Checks bytes as a whole batch and lists its records: kStoreOk or
// kStoreCorrupt.
int ParseSpoolBatch(std::string_view bytes, std::vector<SpoolRecord>& records);
