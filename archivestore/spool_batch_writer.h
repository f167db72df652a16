// Writes one spool batch: records appended to spool/tmp/<seq>.part, then a
// trailer, fdatasync, rename to spool/<seq>.batch and an fsync of the spool
// folder, after which the batch survives any crash.
#pragma once

#include "archivestore/store_result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSpoolBatchWriter {
public:
    CSpoolBatchWriter() = default;
    CSpoolBatchWriter(const CSpoolBatchWriter&) = delete;
    CSpoolBatchWriter& operator=(const CSpoolBatchWriter&) = delete;
    // A batch never committed is removed.
    ~CSpoolBatchWriter();

    // Creates tmp/<seq>.part under the spool folder (spoolFd, not owned).
    int Open(int spoolFd, uint64_t seq);
    // A record of index named name (cut to its last path part, at most 255
    // bytes); its bytes follow through Append.
    int BeginRecord(int index, std::string_view name);
    int Append(const char* data, size_t length);
    int EndRecord();
    // Drops the record begun last.
    int DropRecord();
    // Where the batch stands between records, for DropSince.
    struct Mark {
        uint64_t end = 0;
        int32_t records = 0;
        uint32_t trailerCrc = 0;
    };
    Mark Position() const { return Mark{written + buffer.size(), records, trailerCrc}; }
    // Drops every record begun after mark (taken between records).
    int DropSince(const Mark& mark);
    // Trailer, fdatasync, rename and folder fsync; kStoreOk once durable.
    int Commit();
    // Closes the batch, removing it unless committed. The buffer keeps its
    // room for the next batch.
    void Discard();
    // The number the batch was opened with.
    uint64_t Number() const { return seq; }
    int32_t Records() const { return records; }
    uint64_t RecordBytes() const { return recordBytes; }

private:
    int Flush();
    // Cuts the batch back to end bytes.
    int CutTo(uint64_t end);

    int spoolFd = -1;
    int fd = -1;
    uint64_t seq = 0;
    std::string partName;
    std::string buffer;      // bytes not yet written; its room is kept
    uint64_t written = 0;    // bytes in the file
    uint64_t recordStart = 0;
    uint64_t recordBytes = 0;
    uint32_t recordCrc = 0;
    uint32_t trailerCrc = 0;
    int32_t records = 0;
    bool inRecord = false;
    bool committed = false;
};

// The base name a record keeps of a path or upload name: after its last '/'
// or '\', at most kSpoolMaxName bytes, control characters replaced by '_'.
std::string SpoolRecordName(std::string_view name);
