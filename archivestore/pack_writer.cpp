// The pack writer.
#include "archivestore/pack_writer.h"

#include "archivestore/crc32c.h"
#include "archivestore/pack_format.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Gathered records are written once they reach this size, sync or not.
constexpr size_t kGatherLimit = 8 << 20;

// Writes the low bytes of value, least significant first: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutPackLittle(char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string PackFileName(uint32_t number)
{
    return std::to_string(number) + ".pack";
}

CPackWriter::CPackWriter() = default;

CPackWriter::~CPackWriter()
{
    if (fd >= 0) {
        // Written but not synced: records that must be durable need a Sync before the writer goes.
        WriteGathered();
        close(fd);
    }
}

int CPackWriter::Open(int folderFd, uint32_t packNumber, uint64_t packEnd, uint64_t sealAt)
{
    if (fd >= 0) {
        // Gathered records belong to the old pack, so they must go out while fd and end still
        // describe it.
        int rc = WriteGathered();
        close(fd);
        fd = -1;
        if (rc != kStoreOk)
            return rc;
    }
    packsFd = folderFd;
    number = packNumber;
    end = packEnd;
    sealSize = sealAt;
    fd = openat(packsFd, PackFileName(number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStoreIOError;
    if (ftruncate(fd, static_cast<off_t>(end)) != 0 || fsync(fd) != 0)
        return kStoreIOError;
    // The folder is synced as well, so that the directory entry of a newly created pack lasts.
    return fsync(packsFd) == 0 ? kStoreOk : kStoreIOError;
}

int CPackWriter::Append(char type, const StoreKey& key, std::string_view raw, PackRecordInfo* info)
{
    if (fd < 0)
        return kStoreIOError;
    return AppendStored(type, key, raw, compressor.Compress(raw), info);
}

int CPackWriter::AppendStored(char type, const StoreKey& key, std::string_view raw, const StoredPayload& payload,
                              PackRecordInfo* info)
{
    if (fd < 0)
        return kStoreIOError;
    uint8_t codec = payload.codec;
    // With kCodecRaw the stored bytes come from raw itself and payload.bytes is not read.
    std::string_view stored = codec == kCodecRaw ? raw : std::string_view(payload.bytes);
    char header[kPackRecordHeader];
    PutPackLittle(header, kPackRecordMagic, 4);
    header[4] = type;
    header[5] = static_cast<char>(codec);
    // The header array starts uninitialised, so its spare bytes are set to zero here and at 56;
    // the checksum covers them too.
    PutPackLittle(header + 6, 0, 2);
    std::memcpy(header + 8, key.data(), 32);
    PutPackLittle(header + 40, raw.size(), 8);
    PutPackLittle(header + 48, stored.size(), 8);
    PutPackLittle(header + 56, 0, 4);
    // The checksum runs over the header and on over the stored bytes, so a record can be checked
    // without decompressing it.
    uint32_t crc = Crc32c(0, header, sizeof header);
    crc = Crc32c(crc, stored.data(), stored.size());
    char trailer[kPackRecordTrailer];
    PutPackLittle(trailer, crc, 4);
    gathered.append(header, sizeof header);
    gathered.append(stored);
    gathered.append(trailer, sizeof trailer);
    if (info) {
        info->type = type;
        info->codec = codec;
        info->key = key;
        info->rawLength = raw.size();
        info->storedLength = stored.size();
        // Here end is still where this record starts. It counts gathered records too, so an offset
        // is handed out before its bytes are in the file.
        info->offset = end;
    }
    end += sizeof header + stored.size() + sizeof trailer;
    return gathered.size() >= kGatherLimit ? WriteGathered() : kStoreOk;
}

int CPackWriter::WriteGathered()
{
    // As end includes what is gathered, end 1000 with 300 bytes gathered means writing from 700.
    uint64_t at = end - gathered.size();
    std::string_view rest(gathered);
    while (!rest.empty()) {
        ssize_t n = pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(at));
        if (n <= 0)
            return kStoreIOError;
        rest.remove_prefix(static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    // Cleared only after everything is written. After a failure the buffer stays whole, and a
    // further call on the same pack starts again from the same place.
    gathered.clear();
    return kStoreOk;
}

int CPackWriter::Sync()
{
    // The sync comes first because SealIfFull closes the old pack through Open, which writes
    // gathered records but does not sync them.
    return DataSync() == kStoreOk ? SealIfFull() : kStoreIOError;
}

int CPackWriter::DataSync()
{
    return fd >= 0 && WriteGathered() == kStoreOk && fdatasync(fd) == 0 ? kStoreOk : kStoreIOError;
}

int CPackWriter::Write()
{
    return fd >= 0 ? WriteGathered() : kStoreIOError;
}

int CPackWriter::SyncWritten() const
{
    return fd >= 0 && fdatasync(fd) == 0 ? kStoreOk : kStoreIOError;
}

int CPackWriter::SealIfFull()
{
    if (!Full())
        return kStoreOk;
    // The next pack starts at 0 with the same limit; Open cuts off whatever a file of that number
    // already held.
    return Open(packsFd, number + 1, 0, sealSize);
}
