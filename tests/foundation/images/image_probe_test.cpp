/*
 * Tests the functions that find an image's type and size from its header bytes. Small builders put
 * together PNG, GIF, BMP and JPEG headers in the byte order of the format, and the tables join,
 * cut or damage them to reach the failure results. The data travels in std::string with explicit
 * lengths where it contains zero bytes, so the size given to a probe is the exact end of the block
 * it may read.
 */
#include "foundation/images/image_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Highest byte first, as PNG stores numbers: 13 becomes 00 00 00 0D.
std::string BigEndian32(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Lowest byte first, as in BMP: 640 is 0x280 and becomes 80 02 00 00. A negative height arrives
// here converted to its two's complement form.
std::string LittleEndian32(uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

uint32_t PngCrc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    // The unsigned type matters: a plain char above 0x7F could be sign-extended and disturb the
    // upper bits of the sum.
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A PNG signature and image header chunk; breakCrc spoils the checksum.
std::string PngHeader(uint32_t width, uint32_t height, bool breakCrc = false)
{
    // The checksum covers the chunk's name and data but not its length field. The data is 4 + 4 +
    // 5 = 13 bytes, which is the length written in front.
    std::string chunk = "IHDR" + BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return kPngSignature + BigEndian32(13) + chunk + BigEndian32(PngCrc32(chunk) ^ (breakCrc ? 1 : 0));
}

// Makes 13 bytes: signature, two 16-bit sizes with the low byte first (320 becomes 40 01), and
// three zeros. The first zero, at index 10, holds the flags and says that no colour table follows.
std::string GifHeader(int width, int height)
{
    return std::string("GIF89a") + static_cast<char>(width) + static_cast<char>(width >> 8) +
           static_cast<char>(height) + static_cast<char>(height >> 8) + std::string("\x00\x00\x00", 3);
}

// Two letters and 16 filler bytes put the width at offset 18 and the height at 22. The height ends
// at byte 26, so data cut to 25 bytes must be refused.
std::string BmpHeader(int32_t width, int32_t height)
{
    return "BM" + std::string(16, '\0') + LittleEndian32(width) + LittleEndian32(height) + std::string(28, '\0');
}

// A JFIF start, an application segment, then the given segments.
std::string Jpeg(const std::string& segments, const char* start = "\xFF\xD8\xFF\xE0")
{
    // The segment's length, 0x0010, counts its own two bytes, so these 16 bytes are the whole
    // segment after the start bytes.
    return std::string(start, 4) + std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16) +
           segments;
}

// The height comes before the width. The length field says 17 although 11 bytes follow the marker,
// so a probe must take the size without asking for the complete segment.
std::string FrameHeader(char marker, int width, int height)
{
    return std::string("\xFF", 1) + marker + std::string("\x00\x11\x08", 3) + static_cast<char>(height >> 8) +
           static_cast<char>(height) + static_cast<char>(width >> 8) + static_cast<char>(width) +
           std::string("\x03\x01\x22\x00", 4);
}

TEST(ImageProbeTest, TypeNames)
{
    EXPECT_STREQ(ImageTypeName(kImageGif), "gif");
    EXPECT_STREQ(ImageTypeName(kImagePng), "png");
    EXPECT_STREQ(ImageTypeName(kImageJpeg), "jpg");
    EXPECT_STREQ(ImageTypeName(kImageBmp), "bmp");
    EXPECT_STREQ(ImageTypeName(kImageTiff), "tif");
    // Unknown numbers, negative ones included, must still give a printable string.
    EXPECT_STREQ(ImageTypeName(5), "???");
    EXPECT_STREQ(ImageTypeName(-1), "???");
}

TEST(ImageProbeTest, DetectImageTypeByFirstBytes)
{
    struct Case {
        std::string data;
        int result;
        int32_t type;
    } cases[] = {
        {PngHeader(1, 1), 0, kImagePng},
        {kPngSignature.substr(0, 7), -1, 0},
        {"BM", 0, kImageBmp},
        {GifHeader(1, 1), 0, kImageGif},
        {GifHeader(1, 1).substr(0, 12), -1, 0},  // a GIF needs its 13 header bytes
        {std::string("\xFF\xD8\xFF\xE0", 4), 0, kImageJpeg},
        {std::string("\xFF\xD8\xFF\xE1", 4), -1, 0},  // EXIF start: not recognised
        {std::string("MM\x00*", 4), 0, kImageTiff},
        {"MM", -1, 0},
        {std::string("II*\x00", 4), -1, 0},  // little-endian TIFF is not recognised
        {"plain text", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        // Preset so that a success which does not store a type is noticed. After a failure the
        // value is not looked at.
        int32_t type = -7;
        EXPECT_EQ(DetectImageType(c.data.size(), c.data.data(), &type), c.result) << c.data;
        if (c.result == 0) {
            EXPECT_EQ(type, c.type) << c.data;
        }
    }
    int32_t type = 0;
    // A null block must be refused even though the size claims 8 bytes.
    EXPECT_EQ(DetectImageType(8, nullptr, &type), -1);
}

TEST(ImageProbeTest, HeaderSizesOfGifBmpAndPng)
{
    // A result of -1 means data that is too short or has the wrong signature, -3 a PNG whose
    // signature is right but whose header is not accepted, and -4 a type whose size cannot be read
    // here.
    struct Case {
        int32_t type;
        std::string data;
        int result;
        int32_t width;
        int32_t height;
    } cases[] = {
        {kImageGif, GifHeader(320, 200), 0, 320, 200},   // exactly 13 bytes: the read may end at the last
        {kImageGif, GifHeader(320, 200).substr(0, 12), -1, 0, 0},
        {kImageGif, "GIF7" + GifHeader(1, 1).substr(4), -1, 0, 0},
        {kImageBmp, BmpHeader(640, 480), 0, 640, 480},
        {kImageBmp, BmpHeader(640, -480), 0, 640, 480},  // stored top row first
        {kImageBmp, BmpHeader(640, 480).substr(0, 25), -1, 0, 0},
        {kImagePng, PngHeader(4000, 3), 0, 4000, 3},
        {kImagePng, PngHeader(4000, 3, true), -3, 0, 0},  // the PNG reader checks the header
        {kImagePng, PngHeader(0, 3), -3, 0, 0},
        {kImagePng, kPngSignature, -3, 0, 0},
        {kImagePng, "GIF89a and more than eight bytes", -1, 0, 0},
        {kImageTiff, std::string("MM\x00*", 4), -4, 0, 0},
        {9, "anything", -4, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = -1, height = -1;
        EXPECT_EQ(GetImageSize(c.type, c.data.size(), c.data.data(), &width, &height), c.result)
            << ImageTypeName(c.type) << " " << c.data.size();
        // The sizes are checked after -3 as well, since that failure must set both to 0. After -1
        // and -4 they are left unchecked.
        if (c.result == 0 || c.result == -3) {
            EXPECT_EQ(width, c.width) << ImageTypeName(c.type);
            EXPECT_EQ(height, c.height) << ImageTypeName(c.type);
        }
    }
    int32_t width, height;
    EXPECT_EQ(GetImageSize(kImageGif, 13, nullptr, &width, &height), -1);
    EXPECT_EQ(GetImageSize(kImageGif, 0, "GIF89a", &width, &height), -1);
}

TEST(ImageProbeTest, JpegFrameSizeFromMarkers)
{
    const std::string comment("\xFF\xFE\x00\x06hello", 9);
    // Markers C0, C1, C2 and CF carry the frame size, and C4 is stepped over by its length. A scan
    // (DA) or the end of the image (D9) stops the search even though a frame header follows. A
    // segment length must cover its own two bytes and stay within the data: 0 fails the first rule
    // and 0x7FFF the second.
    struct Case {
        const char* name;
        std::string data;
        int result;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"baseline", Jpeg(FrameHeader('\xC0', 64, 48)), 0, 64, 48},
        {"progressive after a comment", Jpeg(comment + FrameHeader('\xC2', 1024, 768)), 0, 1024, 768},
        {"fill bytes before the marker", Jpeg("\xFF\xFF" + FrameHeader('\xC1', 3, 2)), 0, 3, 2},
        {"junk up to the marker", Jpeg("junk" + FrameHeader('\xCF', 5, 6)), 0, 5, 6},
        {"C4 is not a frame", Jpeg(std::string("\xFF\xC4\x00\x02", 4) + FrameHeader('\xC0', 7, 8)), 0, 7, 8},
        {"EXIF start", Jpeg(FrameHeader('\xC0', 64, 48), "\xFF\xD8\xFF\xE1"), -1, 0, 0},
        {"scan before any frame", Jpeg(std::string("\xFF\xDA", 2) + FrameHeader('\xC0', 64, 48)), -1, 0, 0},
        {"end of image", Jpeg(std::string("\xFF\xD9", 2) + FrameHeader('\xC0', 64, 48)), -1, 0, 0},
        {"cut in the frame header", Jpeg(FrameHeader('\xC0', 64, 48).substr(0, 7)), -1, 0, 0},
        {"segment longer than the data", Jpeg(std::string("\xFF\xE1\x7F\xFF", 4) + FrameHeader('\xC0', 1, 1)), -1,
         0, 0},
        {"segment length below 2", Jpeg(std::string("\xFF\xE1\x00\x00", 4) + FrameHeader('\xC0', 1, 1)), -1, 0,
         0},
        {"no frame at all", Jpeg(""), -1, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = -1, height = -1;
        EXPECT_EQ(GetImageSize(kImageJpeg, c.data.size(), c.data.data(), &width, &height), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
        }
    }
    // The decoder's probe accepts any start of image, EXIF included.
    const std::string exif = Jpeg(FrameHeader('\xC0', 64, 48), "\xFF\xD8\xFF\xE1");
    int32_t width = 0, height = 0;
    // These are the bytes of the "EXIF start" row, which GetImageSize refuses with -1.
    EXPECT_EQ(GetJpegFrameSize(exif.size(), exif.data(), &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
}

// The probes that bound decoding: the GIF frame a decoder draws, and the
// WBMP header.
TEST(ImageProbeTest, GifFrameAndWbmpSizes)
{
    // The width bytes 20 01 make 0x0120 = 288 and the height bytes 10 00 make 16. The screen size
    // in front is 1 by 1, so a probe that reads the wrong pair is caught.
    const std::string frame("\x2C\x00\x00\x00\x00\x20\x01\x10\x00\x00\x02\x02\x44\x01\x00\x3B", 16);
    // A graphic control extension of 8 bytes and a comment of 10, whose text comes in blocks of 3
    // and 2 bytes closed by a zero. The literal is split because a, b, c, d and e are hex digits
    // and would join the escapes before them.
    const std::string extension("\x21\xF9\x04\x01\x00\x00\x00\x00\x21\xFE\x03" "abc\x02" "de\x00", 18);
    std::string withColours = GifHeader(1, 1);
    // The top bit announces the table and the low three bits, 1, give 2 << 1 = 4 colours. That
    // takes 12 bytes, so the row with 11 is cut.
    withColours[10] = '\x81';  // a global table of 4 colours
    // WBMP numbers carry 7 bits a byte, with the top bit set while more follow: 81 00 is 1 * 128 +
    // 0 = 128. The bytes 9F FF FF FF 7F hold 5 + 28 = 33 significant bits, too many for 32. The
    // GIF frame cut to 8 bytes lacks the high byte of its height.
    struct Case {
        const char* name;
        std::string data;
        bool wbmp;
        int result;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"gif frame", GifHeader(1, 1) + frame, false, 0, 288, 16},
        {"gif after extensions", GifHeader(1, 1) + extension + frame, false, 0, 288, 16},
        {"gif after a colour table", withColours + std::string(12, '\0') + frame, false, 0, 288, 16},
        {"gif colour table cut", withColours + std::string(11, '\0'), false, -1, 0, 0},
        {"gif extension cut", GifHeader(1, 1) + extension.substr(0, 12), false, -1, 0, 0},
        {"gif frame cut", GifHeader(1, 1) + frame.substr(0, 8), false, -1, 0, 0},
        {"gif unknown block", GifHeader(1, 1) + "\x3B", false, -1, 0, 0},
        {"wbmp", std::string("\x00\x00\x81\x00\x05", 5), true, 0, 128, 5},
        {"wbmp extended header", std::string("\x00\x80\x81\x00\x81\x00\x05", 7), true, 0, 128, 5},
        {"wbmp other type", std::string("\x01\x00\x05\x05", 4), true, -1, 0, 0},
        {"wbmp cut", std::string("\x00\x00\x05", 3), true, -1, 0, 0},
        {"wbmp beyond 32 bits", std::string("\x00\x00\x9F\xFF\xFF\xFF\x7F\x01", 8), true, -1, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = -1, height = -1;
        const int result = c.wbmp ? GetWbmpSize(c.data.size(), c.data.data(), &width, &height)
                                  : GetGifFrameSize(c.data.size(), c.data.data(), &width, &height);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
        }
    }
}

TEST(ImageProbeTest, ReadImageBytesStopsAtTheEndOfTheBlock)
{
    const unsigned char block[] = {1, 2, 3, 4, 5};
    size_t position = 1;
    unsigned char out[4] = {};
    // Two items of two bytes from position 1 take the values 2 to 5 and leave the position at the
    // end, where the next read must fail.
    EXPECT_TRUE(ReadImageBytes(block, 5, &position, out, 2, 2));
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 5);
    EXPECT_FALSE(ReadImageBytes(block, 5, &position, out, 1, 1));
    position = 4;
    // One byte is left and two are wanted, so nothing is consumed and the position stays at 4.
    EXPECT_FALSE(ReadImageBytes(block, 5, &position, out, 2, 1));
    EXPECT_EQ(position, 4u);
    position = 9;  // past the end already
    // Even a read of zero items fails from here. Subtracting this position from the size would
    // wrap round to a huge remainder, so the order of the two has to be tested first.
    EXPECT_FALSE(ReadImageBytes(block, 5, &position, out, 1, 0));
    position = 0;
    // The product of SIZE_MAX and 2 does not fit in size_t, so the limit cannot be checked by a
    // plain multiplication.
    EXPECT_FALSE(ReadImageBytes(block, 5, &position, out, SIZE_MAX, 2));  // no overflow
}

}  // namespace
