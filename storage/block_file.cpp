/*
 * Places slots in a file and gathers small writes in memory until they no longer fit, the position
 * is moved, or the file is read, synced or closed. position is where the first buffered byte
 * belongs, so the next write lands at position + buffered. Reads and seeks flush first because
 * they use or change position.
 */
#include "storage/block_file.h"

#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CBlockFile::CBlockFile(const char* path, int32_t slotSize, int64_t slotCount)
    : path(path ? path : ""), slotSize(slotSize > 0 ? slotSize : 1), slotCount(slotCount > 0 ? slotCount : 1)
{
}

CBlockFile::~CBlockFile()
{
    Close();
}

// With 1000 slots of 512 bytes, id 1 maps to 0, id 1000 to 511488 and id 1001 to 0 again, in what
// the owner treats as another file.
int64_t CBlockFile::SlotOffset(uint64_t id, int32_t slotSize, int64_t slotCount)
{
    if (id == 0 || slotCount <= 0)
        return 0;
    return static_cast<int64_t>((id - 1) % static_cast<uint64_t>(slotCount)) * slotSize;
}

int32_t CBlockFile::Create()
{
    if (created)
        return kStorageOk;
    created = true;
    if (access(Path(), F_OK) == 0)
        return kStorageOk;
    int fd = OpenStoreFile(Path(), O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return kBlockCreateFailed;
    // With 512-byte slots and the default limit this is slot 32, so the byte goes to offset 15872.
    // Slots larger than the limit give 0 and the file stays empty.
    int64_t slot = presizeLimit / slotSize;
    if (slot > slotCount)
        slot = slotCount;
    int32_t result = kStorageOk;
    if (slot > 0 && !WriteAllAt(fd, "A", 1, SlotOffset(static_cast<uint64_t>(slot))))
        result = kBlockPresizeFailed;
    close(fd);
    return result;
}

bool CBlockFile::Open(bool readOnly)
{
    if (descriptor >= 0)
        return true;
    descriptor = OpenStoreFile(Path(), readOnly ? O_RDONLY : O_RDWR | O_CREAT);
    position = 0;
    buffered = 0;
    return descriptor >= 0;
}

bool CBlockFile::SeekSlot(uint64_t id)
{
    if (descriptor < 0 || !Flush())
        return false;
    position = SlotOffset(id);
    return true;
}

bool CBlockFile::SeekSlotIfNeeded(uint64_t id)
{
    // With 1024 bytes buffered from position 0 and 512-byte slots, id 3 is already next, so the
    // buffer goes on filling.
    if (descriptor >= 0 && position + buffered == SlotOffset(id))
        return true;
    return SeekSlot(id);
}

int64_t CBlockFile::Write(const void* data, int32_t itemSize, int64_t itemCount)
{
    if (descriptor < 0 || itemSize <= 0 || itemCount <= 0)
        return 0;
    int64_t length = static_cast<int64_t>(itemSize) * itemCount;
    // Data that exactly fills the room left is still buffered. Larger data goes out after the
    // flush, which moves position to where it belongs.
    if (length > kBufferSize - buffered) {
        if (!Flush())
            return 0;
        int64_t written = WriteSomeAt(descriptor, data, length, position);
        if (written < 0)
            return 0;
        position += written;
        return written / itemSize;
    }
    if (!buffer)
        buffer = std::make_unique<char[]>(kBufferSize);
    std::memcpy(buffer.get() + buffered, data, static_cast<size_t>(length));
    buffered += static_cast<int32_t>(length);
    return itemCount;
}

int64_t CBlockFile::Read(void* target, int32_t itemSize, int64_t itemCount)
{
    if (descriptor < 0 || itemSize <= 0 || itemCount <= 0 || !Flush())
        return 0;
    int64_t got = ReadSomeAt(descriptor, target, static_cast<int64_t>(itemSize) * itemCount, position);
    if (got <= 0)
        return 0;
    position += got;
    return got / itemSize;
}

bool CBlockFile::Flush()
{
    if (buffered == 0)
        return true;
    // On failure position and buffered stay as they were, so a later Flush writes the same bytes
    // to the same place.
    if (descriptor < 0 || !WriteAllAt(descriptor, buffer.get(), buffered, position))
        return false;
    position += buffered;
    buffered = 0;
    return true;
}

bool CBlockFile::Sync()
{
    if (descriptor < 0)
        return false;
    return Flush() && fdatasync(descriptor) == 0;
}

void CBlockFile::Close()
{
    if (descriptor < 0)
        return;
    Flush();
    close(descriptor);
    descriptor = -1;
    buffered = 0;
    position = 0;
}
