// One file of fixed-size slots addressed by 64-bit slot ids (from 1), with a
// 64 KB write buffer that turns writes in ascending slot order into one
// sequential stream. Which file holds an id is the owner's business; this
// object maps an id to its offset within the file.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

class CBlockFile {
public:
    static constexpr int32_t kBufferSize = 64 * 1024;
    static constexpr int32_t kDefaultPresize = 16384;

    // path: the file; slotSize: bytes per slot; slotCount: slots per file.
    CBlockFile(const char* path, int32_t slotSize, int64_t slotCount);
    CBlockFile(const CBlockFile&) = delete;
    CBlockFile& operator=(const CBlockFile&) = delete;
    ~CBlockFile();

    // The byte offset of a slot id within its file: ((id - 1) mod slot count)
    // x slot size. Id 0 is never used and maps to offset 0.
    static int64_t SlotOffset(uint64_t id, int32_t slotSize, int64_t slotCount);
    int64_t SlotOffset(uint64_t id) const { return SlotOffset(id, slotSize, slotCount); }

    // Once per object: kStorageOk when the file exists; otherwise creates it,
    // writes the one byte "A" at the slot of id min(slot count, pre-size
    // limit / slot size) and closes it (kBlockPresizeFailed when that write
    // fails, kBlockCreateFailed when the file cannot be created). Later calls
    // answer kStorageOk.
    int32_t Create();
    // Opens the file for reading and writing, creating it when missing, or
    // with readOnly for reading alone; true when open afterwards.
    bool Open(bool readOnly = false);
    bool IsOpen() const { return descriptor >= 0; }

    // Flushes the buffer and moves to the slot's offset; false when closed.
    bool SeekSlot(uint64_t id);
    // As SeekSlot, but nothing happens when the buffered writes already end
    // at the slot's offset.
    bool SeekSlotIfNeeded(uint64_t id);
    // Appends itemCount items of itemSize bytes to the buffer; data that does
    // not fit in the room left is written directly after flushing. Answers
    // the items written (0 when closed).
    int64_t Write(const void* data, int32_t itemSize, int64_t itemCount);
    // Flushes the buffer, reads at the position and advances it; answers the
    // whole items read (0 when closed).
    int64_t Read(void* buffer, int32_t itemSize, int64_t itemCount);
    // Writes the buffered bytes; false when that failed.
    bool Flush();
    // Flushes and makes the written bytes durable (fdatasync); false on failure.
    bool Sync();
    // Flushes and closes the descriptor.
    void Close();

    const char* Path() const { return path.data ? path.data : ""; }
    int32_t SlotSize() const { return slotSize; }
    int64_t SlotCount() const { return slotCount; }
    int64_t Position() const { return position + buffered; }
    void SetPresizeLimit(int64_t bytes) { presizeLimit = bytes; }

private:
    CStr path;
    int32_t slotSize;
    int64_t slotCount;
    int descriptor = -1;
    int64_t position = 0;            // file offset where the buffered bytes start
    bool created = false;            // Create has run
    std::unique_ptr<char[]> buffer;  // allocated at the first write
    int32_t buffered = 0;
    int64_t presizeLimit = kDefaultPresize;
};
