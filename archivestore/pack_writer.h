// Appends records to the active pack, each payload compressed by a
// CPackCompressor (pack_compressor.h), its own or the caller's. Appended
// records are gathered in memory (up to a few MiB) and written with the
// sync, which makes them durable; a pack past its size limit is sealed at
// the next Sync and the next number opened.
#pragma once

#include "archivestore/pack_compressor.h"
#include "archivestore/pack_record.h"
#include "archivestore/store_result.h"

#include <cstdint>
#include <string>
#include <string_view>

class CPackWriter {
public:
    CPackWriter();
    CPackWriter(const CPackWriter&) = delete;
    CPackWriter& operator=(const CPackWriter&) = delete;
    ~CPackWriter();

    // Opens pack number under packsFd (not owned) for appending at end,
    // truncating whatever lies beyond it (a batch that never completed).
    // Records of the pack open before that are written first.
    int Open(int packsFd, uint32_t number, uint64_t end, uint64_t sealSize);
    // Appends a record; info (when given) says where it goes.
    int Append(char type, const StoreKey& key, std::string_view raw, PackRecordInfo* info);
    // Appends a record whose payload raw was compressed already into stored.
    int AppendStored(char type, const StoreKey& key, std::string_view raw, const StoredPayload& stored,
                     PackRecordInfo* info);
    // fdatasync; then seals a full pack and opens the next. kStoreOk once
    // every record appended so far is durable.
    int Sync();
    // Sync in two steps: the writing of what was gathered and the
    // fdatasync, which another thread may run while this one appends
    // nothing; then the sealing of a full pack.
    int DataSync();
    int SealIfFull();
    // DataSync in two steps again: Write writes what was gathered, on the
    // appending thread; SyncWritten makes what was written durable, and
    // may run on another thread while this one appends more (it never
    // touches the gathered records), though not while a pack is opened or
    // sealed.
    int Write();
    int SyncWritten() const;
    // The pack has reached its size limit: SealIfFull would open the next.
    bool Full() const { return end >= sealSize; }
    uint32_t Number() const { return number; }
    uint64_t End() const { return end; }

private:
    // Writes the gathered records at their place.
    int WriteGathered();
    int packsFd = -1;
    int fd = -1;
    uint32_t number = 0;
    uint64_t end = 0;
    uint64_t sealSize = 0;
    std::string gathered;  // records from end - gathered.size() on, not yet written
    CPackCompressor compressor;
};

// "<number>.pack".
std::string PackFileName(uint32_t number);
