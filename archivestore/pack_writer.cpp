// The pack writer.
#include "archivestore/pack_writer.h"

#include "archivestore/crc32c.h"
#include "archivestore/pack_format.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zstd.h>

namespace {

constexpr int kPackZstdLevel = 3;

void PutPackLittle(char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

struct CPackWriter::Compressor {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~Compressor() { ZSTD_freeCCtx(context); }
};

std::string PackFileName(uint32_t number)
{
    return std::to_string(number) + ".pack";
}

CPackWriter::CPackWriter() : compressor(std::make_unique<Compressor>()) {}

CPackWriter::~CPackWriter()
{
    if (fd >= 0)
        close(fd);
}

int CPackWriter::Open(int folderFd, uint32_t packNumber, uint64_t packEnd, uint64_t sealAt)
{
    if (fd >= 0)
        close(fd);
    packsFd = folderFd;
    number = packNumber;
    end = packEnd;
    sealSize = sealAt;
    fd = openat(packsFd, PackFileName(number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStoreIOError;
    if (ftruncate(fd, static_cast<off_t>(end)) != 0 || fsync(fd) != 0)
        return kStoreIOError;
    return fsync(packsFd) == 0 ? kStoreOk : kStoreIOError;
}

int CPackWriter::Append(char type, const StoreKey& key, std::string_view raw, PackRecordInfo* info)
{
    if (fd < 0)
        return kStoreIOError;
    size_t bound = ZSTD_compressBound(raw.size());
    scratch.resize(bound);
    size_t packed = ZSTD_compressCCtx(compressor->context, scratch.data(), bound, raw.data(), raw.size(), kPackZstdLevel);
    uint8_t codec = kCodecZstd;
    std::string_view stored(scratch.data(), ZSTD_isError(packed) ? 0 : packed);
    if (ZSTD_isError(packed) || packed >= raw.size()) {
        codec = kCodecRaw;
        stored = raw;
    }
    char header[kPackRecordHeader];
    PutPackLittle(header, kPackRecordMagic, 4);
    header[4] = type;
    header[5] = static_cast<char>(codec);
    PutPackLittle(header + 6, 0, 2);
    std::memcpy(header + 8, key.data(), 32);
    PutPackLittle(header + 40, raw.size(), 8);
    PutPackLittle(header + 48, stored.size(), 8);
    PutPackLittle(header + 56, 0, 4);
    uint32_t crc = Crc32c(0, header, sizeof header);
    crc = Crc32c(crc, stored.data(), stored.size());
    char trailer[kPackRecordTrailer];
    PutPackLittle(trailer, crc, 4);
    struct iovec parts[3] = {{header, sizeof header},
                             {const_cast<char*>(stored.data()), stored.size()},
                             {trailer, sizeof trailer}};
    size_t total = sizeof header + stored.size() + sizeof trailer;
    ssize_t n = pwritev(fd, parts, 3, static_cast<off_t>(end));
    if (n != static_cast<ssize_t>(total))
        return kStoreIOError;
    if (info) {
        info->type = type;
        info->codec = codec;
        info->key = key;
        info->rawLength = raw.size();
        info->storedLength = stored.size();
        info->offset = end;
    }
    end += total;
    return kStoreOk;
}

int CPackWriter::Sync()
{
    if (fd < 0 || fdatasync(fd) != 0)
        return kStoreIOError;
    if (end < sealSize)
        return kStoreOk;
    return Open(packsFd, number + 1, 0, sealSize);
}
