// The single-instance store's checksum: each piece's last byte is left out,
// the register is not masked. Expected values come from an independent
// implementation of the definition.
#include "storage/bin_checksum.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(BinChecksum, SkipsTheLastByteOfEachPieceAndKeepsThirtyTwoBits)
{
    TempFolder folder;
    struct Case {
        std::string content;
        uint32_t checksum;
    } cases[] = {
        {"", 0},
        {"x", 0},                                // one byte: nothing enters
        {"ab", 0x7C87},                          // the CRC-16 of "a"
        {"123456789X", 0x869031C3},              // low half: the CRC-16 of "123456789"
        {std::string(296, '\0') + std::string("\x08\0\0Z", 4), 0x8189A9A1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = folder.Write("f" + std::to_string(n++), c.content);
        uint32_t value = 1;
        ASSERT_TRUE(FileChecksum(path.c_str(), &value));
        EXPECT_EQ(value, c.checksum) << n;
    }
    // A file of one piece and one byte: the piece's last byte and the lone
    // byte after it are both left out.
    std::string big(kBinChecksumPiece + 1, 'q');
    big[kBinChecksumPiece - 1] = 'r';
    std::string path = folder.Write("big", big);
    uint32_t value = 0;
    ASSERT_TRUE(FileChecksum(path.c_str(), &value));
    EXPECT_EQ(value, BinChecksumUpdate(0, big.data(), kBinChecksumPiece - 1));
    EXPECT_FALSE(FileChecksum(folder.Path("missing").c_str(), &value));
}

// The register taken one byte at a time, straight from the definition.
static uint32_t BytewiseChecksum(uint32_t reg, const std::string& bytes)
{
    for (unsigned char byte : bytes) {
        uint32_t c = (((reg >> 8) ^ byte) & 0xFF) << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        reg = (reg << 8) ^ (c & 0xFFFF);
    }
    return reg;
}

TEST(BinChecksum, BulkStepsEqualTheRegisterByteByByte)
{
    std::string bytes(70000, '\0');
    std::mt19937 random(7);
    for (char& c : bytes)
        c = static_cast<char>(random());
    const size_t lengths[] = {0, 1, 2, 3, 9, 10, 11, 17, 4096, 65534, 70000};
    const uint32_t registers[] = {0, 0xDEADBEEF, 0xFFFF0000};
    for (size_t length : lengths) {
        for (uint32_t reg : registers) {
            for (size_t offset : {size_t{0}, size_t{3}}) {
                const std::string part = bytes.substr(offset, length);
                EXPECT_EQ(BinChecksumUpdate(reg, part.data(), part.size()), BytewiseChecksum(reg, part))
                    << length << " " << reg << " " << offset;
            }
        }
    }
}
