// The spool batch writer.
#include "archivestore/spool_batch_writer.h"

#include "archivestore/crc32c.h"
#include "archivestore/spool_format.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Builds a batch in a part file under tmp/ and gives it its final name only once it is complete
// and synced. Records are written one at a time, by BeginRecord, any number of Append calls and
// EndRecord, through a buffer that is flushed as it fills. The bytes passed to the file plus those
// in the buffer give the current end of the batch, and offsets are counted in that sum. DropRecord
// and DropSince cut the batch back; Discard removes a part file that was not committed.
constexpr size_t kSpoolWriteChunk = 1 << 20;

void PutLittle(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

int WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // write may take only part of the data, so the loop goes on with the rest.
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kStoreIOError;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return kStoreOk;
}

}  // namespace

std::string SpoolRecordName(std::string_view name)
{
    // Both kinds of slash count, so C:\mail\a.txt is kept as a.txt; a name ending in a slash
    // becomes empty.
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    std::string out(name.substr(0, kSpoolMaxName));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

CSpoolBatchWriter::~CSpoolBatchWriter()
{
    Discard();
}

void CSpoolBatchWriter::Discard()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
        // Reached only while the descriptor is open, as after a failed Commit; a successful one
        // has closed it and its batch stays.
        if (!committed)
            unlinkat(spoolFd, partName.c_str(), 0);
    }
}

int CSpoolBatchWriter::Open(int folderFd, uint64_t number)
{
    Discard();
    // The descriptor is borrowed, not duplicated: it must stay open until the batch is committed
    // or discarded.
    spoolFd = folderFd;
    seq = number;
    partName = "tmp/" + std::to_string(seq) + ".part";
    fd = openat(spoolFd, partName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStoreIOError;
    buffer.clear();
    written = recordBytes = 0;
    records = 0;
    trailerCrc = 0;
    inRecord = committed = false;
    return kStoreOk;
}

int CSpoolBatchWriter::Flush()
{
    if (buffer.empty())
        return kStoreOk;
    int rc = WriteAll(fd, buffer.data(), buffer.size());
    written += buffer.size();
    buffer.clear();
    return rc;
}

int CSpoolBatchWriter::BeginRecord(int index, std::string_view name)
{
    if (fd < 0 || inRecord)
        return kStoreIOError;
    std::string kept = SpoolRecordName(name);
    // Counted from the start of the batch, so it holds whether the header is still buffered or
    // already in the file when EndRecord or DropRecord needs it.
    recordStart = written + buffer.size();
    PutLittle(buffer, kSpoolRecordMagic, 4);
    // One byte is kept, so only an index from 0 to 255 comes back unchanged.
    PutLittle(buffer, static_cast<uint8_t>(index), 1);
    PutLittle(buffer, 0, 1);
    PutLittle(buffer, kept.size(), 2);
    PutLittle(buffer, 0, 8);  // the length, patched by EndRecord
    buffer += kept;
    uint8_t indexByte = static_cast<uint8_t>(index);
    recordCrc = Crc32c(0, &indexByte, 1);
    // The CRC takes the name as stored, after SpoolRecordName, since that is what the reader sees.
    recordCrc = Crc32c(recordCrc, kept.data(), kept.size());
    recordBytes = 0;
    inRecord = true;
    return kStoreOk;
}

int CSpoolBatchWriter::Append(const char* data, size_t length)
{
    if (!inRecord)
        return kStoreIOError;
    recordCrc = Crc32c(recordCrc, data, length);
    recordBytes += length;
    // With 700 KiB buffered, a piece of 400 KiB would pass the 1 MiB chunk, so the buffer is
    // flushed and the piece starts a new one. A piece of 2 MiB is written directly, after the
    // flush that keeps the bytes in order.
    if (buffer.size() + length > kSpoolWriteChunk) {
        if (Flush() != kStoreOk)
            return kStoreIOError;
        if (length >= kSpoolWriteChunk) {
            int rc = WriteAll(fd, data, length);
            written += length;
            return rc;
        }
    }
    buffer.append(data, length);
    return kStoreOk;
}

int CSpoolBatchWriter::EndRecord()
{
    if (!inRecord)
        return kStoreIOError;
    inRecord = false;
    std::string length;
    PutLittle(length, recordBytes, 8);
    uint64_t at = recordStart + 8;
    // BeginRecord buffers the header whole and Flush empties the whole buffer, so these 8 bytes
    // are never split between buffer and file. pwrite leaves the file position alone, and later
    // writes go on at the end.
    if (at >= written) {
        std::memcpy(buffer.data() + (at - written), length.data(), 8);
    } else if (pwrite(fd, length.data(), 8, static_cast<off_t>(at)) != 8) {
        return kStoreIOError;
    }
    std::string crc;
    PutLittle(crc, recordCrc, 4);
    buffer += crc;
    // Taken over the CRC's stored bytes, just as ParseSpoolBatch recomputes it.
    trailerCrc = Crc32c(trailerCrc, crc.data(), 4);
    ++records;
    return kStoreOk;
}

int CSpoolBatchWriter::CutTo(uint64_t end)
{
    // The cut lies within the buffer, so the file needs no change.
    if (end >= written) {
        buffer.resize(end - written);
        return kStoreOk;
    }
    buffer.clear();
    // ftruncate does not move the file position; without the seek the next write would leave a gap
    // of zeros.
    if (ftruncate(fd, static_cast<off_t>(end)) != 0 || lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0)
        return kStoreIOError;
    written = end;
    return kStoreOk;
}

int CSpoolBatchWriter::DropRecord()
{
    if (!inRecord)
        return kStoreOk;
    inRecord = false;
    // The count and trailer CRC need no undoing, as only EndRecord advances them.
    return CutTo(recordStart);
}

int CSpoolBatchWriter::DropSince(const Mark& mark)
{
    if (fd < 0 || mark.end > written + buffer.size())
        return kStoreIOError;
    // A record still open is dropped as well, and the count and trailer CRC go back to the mark
    // together with the bytes.
    inRecord = false;
    records = mark.records;
    trailerCrc = mark.trailerCrc;
    return CutTo(mark.end);
}

int CSpoolBatchWriter::Commit()
{
    if (fd < 0 || inRecord)
        return kStoreIOError;
    PutLittle(buffer, kSpoolTrailerMagic, 4);
    PutLittle(buffer, static_cast<uint32_t>(records), 4);
    PutLittle(buffer, trailerCrc, 4);
    PutLittle(buffer, 0, 4);
    // The data is synced before the rename, so that the final name does not appear on disk ahead
    // of its contents.
    if (Flush() != kStoreOk || fdatasync(fd) != 0)
        return kStoreIOError;
    std::string batchName = std::to_string(seq) + ".batch";
    if (renameat(spoolFd, partName.c_str(), spoolFd, batchName.c_str()) != 0)
        return kStoreIOError;
    committed = true;
    close(fd);
    fd = -1;
    // Makes the new name itself durable. If this fails the batch already has its final name, and
    // Discard will not remove it.
    return fsync(spoolFd) == 0 ? kStoreOk : kStoreIOError;
}
