// Pack scanning and reading.
#include "archivestore/pack_reader.h"

#include "archivestore/crc32c.h"
#include "archivestore/pack_format.h"
#include "archivestore/pack_writer.h"
#include "archivestore/store_result.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

namespace {

// Puts the lowest byte first whatever the machine's byte order: 4F 53 50 31 gives 0x3150534F. The
// cast through uint8_t stops bytes of 0x80 and above from being sign-extended into the higher
// bits.
uint64_t GetPackLittle(const char* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    return value;
}

// pread may return fewer bytes than asked, so it is repeated from where it stopped, and again
// after an interrupting signal. Reaching the end of the file early counts as failure.
bool ReadExactly(int fd, char* out, size_t length, uint64_t offset)
{
    while (length > 0) {
        ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The calling thread's decompression context, kept between records.
ZSTD_DCtx* ThreadDecompressor()
{
    // Made at a thread's first use and freed when the thread ends. It is null when zstd could not
    // create it, which the caller checks.
    thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    return context.get();
}

// Reads and checks the record at offset of a file of fileSize bytes; with
// a place, the decompressed bytes go where it says.
int ReadRecordAt(int fd, uint64_t fileSize, uint64_t offset, const PayloadPlace* place, PackRecordInfo& info,
                 std::string& stored)
{
    char header[kPackRecordHeader];
    // The caller must pass an offset below fileSize, or this subtraction would wrap. Fewer than 64
    // bytes cannot hold even a record with no payload.
    if (fileSize - offset < static_cast<uint64_t>(kPackRecordHeader + kPackRecordTrailer))
        return kStoreCorrupt;
    if (!ReadExactly(fd, header, sizeof header, offset))
        return kStoreIOError;
    if (GetPackLittle(header, 4) != kPackRecordMagic)
        return kStoreCorrupt;
    info.type = header[4];
    info.codec = static_cast<uint8_t>(header[5]);
    std::memcpy(info.key.data(), header + 8, 32);
    info.rawLength = GetPackLittle(header + 40, 8);
    info.storedLength = GetPackLittle(header + 48, 8);
    info.offset = offset;
    uint64_t room = fileSize - offset - kPackRecordHeader - kPackRecordTrailer;
    // Checked before the length is used to size the buffer, so a damaged length cannot ask for
    // more than the file holds. In a file of 1000 bytes with a record at 900, room is 1000 - 900 -
    // 64 = 36, and a stored length of 37 is corrupt.
    if (info.storedLength > room)
        return kStoreCorrupt;
    // Stored bytes and checksum are read together; the checksum is the last four bytes of the
    // buffer.
    stored.resize(info.storedLength + kPackRecordTrailer);
    if (!ReadExactly(fd, stored.data(), stored.size(), offset + kPackRecordHeader))
        return kStoreIOError;
    // The sum runs over the header and then on over the stored bytes, so damage to the key or the
    // lengths shows as well.
    uint32_t crc = Crc32c(0, header, sizeof header);
    crc = Crc32c(crc, stored.data(), info.storedLength);
    if (crc != GetPackLittle(stored.data() + info.storedLength, 4))
        return kStoreCorrupt;
    // Without a place the record is accepted on its checksum alone; codec, raw length and
    // compressed frame are not examined.
    if (!place)
        return kStoreOk;
    // A raw payload must have equal raw and stored lengths, which also bounds the copy below; any
    // other codec must be zstd.
    if (info.codec == kCodecRaw ? info.rawLength != info.storedLength : info.codec != kCodecZstd)
        return kStoreCorrupt;
    char* payload = (*place)(info.rawLength);
    if (!payload)
        return kStoreIOError;
    if (info.codec == kCodecRaw) {
        std::memcpy(payload, stored.data(), info.storedLength);
        return kStoreOk;
    }
    ZSTD_DCtx* context = ThreadDecompressor();
    if (!context)
        return kStoreIOError;
    // A frame that would exceed rawLength gives a zstd error, and a shorter one fails the length
    // comparison. The payload may be partly written by then, so it counts only on kStoreOk.
    size_t got = ZSTD_decompressDCtx(context, payload, info.rawLength, stored.data(), info.storedLength);
    if (ZSTD_isError(got) || got != info.rawLength)
        return kStoreCorrupt;
    return kStoreOk;
}

// A place that puts the payload in text.
PayloadPlace InString(std::string& text)
{
    // Holds a reference, so text must outlive the returned place. For length 0, data() is still
    // not null, so an empty payload is not taken for a refusal.
    return [&text](uint64_t length) {
        text.resize(length);
        return text.data();
    };
}

// A pack file opened to read (regular, no link followed), its size in size;
// kStoreUnread when it cannot be.
int OpenPack(int packsFd, uint32_t number, uint64_t& size)
{
    int fd = openat(packsFd, PackFileName(number).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return kStoreUnread;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return kStoreUnread;
    }
    // The size is taken once, so records appended after this are not seen through this descriptor.
    size = static_cast<uint64_t>(info.st_size);
    return fd;
}

}  // namespace

// Visits records in file order and stops at the first that fails, returning its result; validEnd
// is then the end of the last good record. Stored lengths of 100 and 200 put it at 164 and then
// 428. An empty pack gives kStoreOk with validEnd 0.
int ScanPack(int packsFd, uint32_t number, bool wantPayload,
             const std::function<void(const PackRecordInfo&, const std::string&)>& visit, uint64_t& validEnd)
{
    validEnd = 0;
    uint64_t size = 0;
    int fd = OpenPack(packsFd, number, size);
    if (fd < 0)
        return kStoreIOError;
    std::string payload, stored;
    const PayloadPlace place = InString(payload);
    int result = kStoreOk;
    while (validEnd < size) {
        PackRecordInfo info;
        int rc = ReadRecordAt(fd, size, validEnd, wantPayload ? &place : nullptr, info, stored);
        if (rc != kStoreOk) {
            result = rc;
            break;
        }
        // payload is reused for the next record, so a visitor must copy what it wants to keep; it
        // stays empty when wantPayload is false.
        visit(info, payload);
        validEnd += kPackRecordHeader + info.storedLength + kPackRecordTrailer;
    }
    close(fd);
    return result;
}

int ReadPackRecord(int packsFd, uint32_t number, uint64_t offset, PackRecordInfo& info, std::string& raw)
{
    return ReadPackRecordInto(packsFd, number, offset, info, InString(raw));
}

int ReadPackRecordInto(int packsFd, uint32_t number, uint64_t offset, PackRecordInfo& info,
                       const PayloadPlace& place)
{
    uint64_t size = 0;
    int fd = OpenPack(packsFd, number, size);
    if (fd < 0)
        return kStoreNotFound;
    std::string stored;
    // The offset test keeps the size subtraction in ReadRecordAt from wrapping; an offset at or
    // past the end is reported as not found, like a pack that cannot be opened.
    int rc = offset < size ? ReadRecordAt(fd, size, offset, &place, info, stored) : kStoreNotFound;
    close(fd);
    return rc;
}
