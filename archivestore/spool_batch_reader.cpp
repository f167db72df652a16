// The spool batch reader.
#include "archivestore/spool_batch_reader.h"

#include "archivestore/crc32c.h"
#include "archivestore/spool_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps a batch file read-only and turns it into a list of records after checking it from end to
// end. Open makes the map and passes it to ParseSpoolBatch, which reads the trailer first, then
// walks the records up to it, checking each CRC and finally the count and the CRC over all record
// CRCs. The records are views into the map, so they last only as long as it does.
uint64_t GetLittle(std::string_view bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

int ParseSpoolBatch(std::string_view bytes, std::vector<SpoolRecord>& records)
{
    records.clear();
    // Must come before the subtraction below, which would wrap around for a shorter input.
    if (bytes.size() < static_cast<size_t>(kSpoolTrailerSize))
        return kStoreCorrupt;
    size_t trailer = bytes.size() - kSpoolTrailerSize;
    if (GetLittle(bytes, trailer, 4) != kSpoolTrailerMagic || GetLittle(bytes, trailer + 12, 4) != 0)
        return kStoreCorrupt;
    uint64_t count = GetLittle(bytes, trailer + 4, 4);
    uint32_t expected = static_cast<uint32_t>(GetLittle(bytes, trailer + 8, 4));
    uint32_t crcs = 0;
    size_t at = 0;
    while (at < trailer) {
        // The size test comes first, so that the fields are read only when a whole header lies
        // before the trailer.
        if (trailer - at < static_cast<size_t>(kSpoolRecordHeader) || GetLittle(bytes, at, 4) != kSpoolRecordMagic ||
            bytes[at + 5] != 0)
            return kStoreCorrupt;
        SpoolRecord record;
        record.index = static_cast<uint8_t>(bytes[at + 4]);
        size_t nameLength = GetLittle(bytes, at + 6, 2);
        uint64_t length = GetLittle(bytes, at + 8, 8);
        size_t body = at + kSpoolRecordHeader;
        // Compared by subtracting from the space left, because adding a 64-bit length from the
        // file to an offset could wrap. Each test relies on the one before it, and the last keeps
        // 4 bytes for the record's CRC.
        if (nameLength > trailer - body || length > trailer - body - nameLength ||
            trailer - body - nameLength - length < 4)
            return kStoreCorrupt;
        record.name = bytes.substr(body, nameLength);
        record.bytes = bytes.substr(body + nameLength, length);
        size_t crcAt = body + nameLength + length;
        uint8_t indexByte = static_cast<uint8_t>(record.index);
        // Index byte, name and bytes are fed in the order the writer uses; another order would
        // give another CRC.
        uint32_t crc = Crc32c(0, &indexByte, 1);
        crc = Crc32c(crc, record.name.data(), record.name.size());
        crc = Crc32c(crc, record.bytes.data(), record.bytes.size());
        if (crc != GetLittle(bytes, crcAt, 4))
            return kStoreCorrupt;
        // Running over the stored CRCs in order, this ties the trailer to the sequence of records,
        // which their own CRCs cannot show.
        crcs = Crc32c(crcs, bytes.data() + crcAt, 4);
        records.push_back(record);
        at = crcAt + 4;
    }
    if (records.size() != count || crcs != expected) {
        records.clear();
        return kStoreCorrupt;
    }
    return kStoreOk;
}

CSpoolBatchReader::~CSpoolBatchReader()
{
    Close();
}

void CSpoolBatchReader::Close()
{
    // The views go before the map they point into.
    records.clear();
    if (map)
        munmap(map, mapLength);
    map = nullptr;
    mapLength = 0;
}

int CSpoolBatchReader::Open(int folderFd, const char* name)
{
    Close();
    // O_NOFOLLOW makes the open fail when name itself is a symbolic link.
    int fd = openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return kStoreIOError;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return kStoreIOError;
    }
    // mmap refuses a length of 0, so an empty file is answered here as corrupt and not as a read
    // error.
    if (info.st_size == 0) {
        close(fd);
        return kStoreCorrupt;
    }
    mapLength = static_cast<size_t>(info.st_size);
    map = mmap(nullptr, mapLength, PROT_READ, MAP_PRIVATE, fd, 0);
    // The map stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        // MAP_FAILED is not null, and Close would otherwise try to unmap it.
        map = nullptr;
        mapLength = 0;
        return kStoreIOError;
    }
    return ParseSpoolBatch(std::string_view(static_cast<const char*>(map), mapLength), records);
}
