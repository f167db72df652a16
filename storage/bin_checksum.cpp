#include "storage/bin_checksum.h"

#include "storage/file_io.h"

#include <array>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc16Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        table[i] = c & 0xFFFF;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t BinChecksumUpdate(uint32_t reg, const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        reg = (reg << 8) ^ kCrc16Table[((reg >> 8) ^ bytes[i]) & 0xFF];
    return reg;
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
