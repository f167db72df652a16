#include "storage/bin_checksum.h"

#include "storage/file_io.h"

#include <array>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// kCrc16Tables[k][i]: the CRC-16 of byte i followed by k zero bytes, so
// that eight bytes enter the CRC in one step of eight look-ups.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Crc16Tables MakeCrc16Tables()
{
    Crc16Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        tables[0][i] = static_cast<uint16_t>(c);
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (size_t i = 0; i < 256; ++i) {
            const uint16_t before = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr Crc16Tables kCrc16Tables = MakeCrc16Tables();

uint32_t ChecksumStep(uint32_t reg, uint8_t byte)
{
    return (reg << 8) ^ kCrc16Tables[0][((reg >> 8) ^ byte) & 0xFF];
}

}  // namespace

// The register's low 16 bits are the CRC-16 of the bytes taken; its upper
// bits are the high bytes of that CRC one and two bytes before the end. So
// all bytes but the last two run through the CRC eight at a time, and the
// last two go through the register as defined, which shifts out whatever
// its upper bits held before them.
uint32_t BinChecksumUpdate(uint32_t reg, const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (length < 2) {
        for (size_t i = 0; i < length; ++i)
            reg = ChecksumStep(reg, bytes[i]);
        return reg;
    }
    const size_t bulk = length - 2;
    uint32_t crc = reg & 0xFFFF;
    size_t i = 0;
    for (; i + 8 <= bulk; i += 8) {
        const uint8_t* b = bytes + i;
        crc = kCrc16Tables[7][b[0] ^ (crc >> 8)] ^ kCrc16Tables[6][b[1] ^ (crc & 0xFF)] ^ kCrc16Tables[5][b[2]] ^
              kCrc16Tables[4][b[3]] ^ kCrc16Tables[3][b[4]] ^ kCrc16Tables[2][b[5]] ^ kCrc16Tables[1][b[6]] ^
              kCrc16Tables[0][b[7]];
    }
    for (; i < bulk; ++i)
        crc = ((crc << 8) ^ kCrc16Tables[0][(crc >> 8) ^ bytes[i]]) & 0xFFFF;
    if (bulk > 0)
        reg = crc;
    reg = ChecksumStep(reg, bytes[bulk]);
    return ChecksumStep(reg, bytes[bulk + 1]);
}

bool FileChecksum(const char* path, uint32_t* out)
{
    int fd = OpenStoreFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    auto piece = std::make_unique<uint8_t[]>(kBinChecksumPiece);
    uint32_t reg = 0;
    int64_t offset = 0;
    bool ok = true;
    for (;;) {
        int64_t got = ReadSomeAt(fd, piece.get(), kBinChecksumPiece, offset);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        reg = BinChecksumUpdate(reg, piece.get(), static_cast<size_t>(got - 1));
        offset += got;
        if (got < kBinChecksumPiece)
            break;
    }
    close(fd);
    if (ok)
        *out = reg;
    return ok;
}
