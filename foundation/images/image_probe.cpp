// Image type detection and header size probes.
#include "foundation/images/image_probe.h"
#include "foundation/foundation_result.h"

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Start-of-image marker FF D8 followed at once by the APP0 marker FF E0. DetectImageType and
// GetImageSize both compare against it, so a JPEG that opens with another segment, such as FF E1,
// is turned down by both.
constexpr unsigned char kJfifStart[] = {0xFF, 0xD8, 0xFF, 0xE0};

bool ReadByte(const unsigned char* block, size_t size, size_t* position, unsigned char* out)
{
    return ReadImageBytes(block, size, position, out, 1, 1);
}

// The bytes widen to int before the shift, so the result is 0 to 65535 and never negative: 2C 01
// gives 300.
int32_t LittleEndian16(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

// A 16-bit value in either byte order.
bool Read16(const unsigned char* block, size_t size, size_t* position, bool bigEndian, int32_t* out)
{
    unsigned char bytes[2];
    if (!ReadImageBytes(block, size, position, bytes, 1, 2))
        return false;
    *out = bigEndian ? bytes[0] << 8 | bytes[1] : LittleEndian16(bytes);
    return true;
}

int32_t LittleEndian32(const unsigned char* bytes)
{
    // The top byte is cast before its shift because a value of 0x80 or more moved up 24 bits does
    // not fit a signed int.
    uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

// Skips a GIF extension's data sub-blocks, up to the empty one.
bool SkipGifSubBlocks(const unsigned char* block, size_t size, size_t* position)
{
    // Each sub-block is a length byte and that many data bytes. The jump may carry the position
    // past the end of the block; the next ReadByte then fails, so the jump needs no check of its
    // own.
    for (;;) {
        unsigned char length;
        if (!ReadByte(block, size, position, &length))
            return false;
        if (length == 0)
            return true;
        *position += length;
    }
}

// A WBMP multi-byte integer: 7 bits a byte, high bit set on all but the last.
bool ReadWbmpInteger(const unsigned char* block, size_t size, size_t* position, uint32_t* value)
{
    *value = 0;
    // Five groups of seven bits are enough for 32 bits; a fifth byte that still has its high bit
    // set ends in failure. 81 00 reads as 1, then 1 << 7 | 0 = 128.
    for (int i = 0; i < 5; i++) {
        unsigned char byte;
        // The value is tested before the shift, since anything above UINT32_MAX >> 7 would lose
        // its top bits.
        if (!ReadByte(block, size, position, &byte) || *value > (UINT32_MAX >> 7))
            return false;
        *value = *value << 7 | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// C4, C8 and CC lie inside the range but are not frame headers: they mark Huffman tables, a
// reserved code and arithmetic coding conditions.
bool IsStartOfFrame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reports the logical screen size, which can differ from that of the first frame. GetGifFrameSize
// also uses it as its check that the first 13 bytes are present.
int GifSize(const unsigned char* block, size_t size, int32_t* width, int32_t* height)
{
    unsigned char header[13];
    size_t position = 0;
    if (!ReadImageBytes(block, size, &position, header, 1, sizeof header) ||
        std::memcmp(header, "GIF8", 4) != 0)
        return kImageFailed;
    *width = LittleEndian16(header + 6);
    *height = LittleEndian16(header + 8);
    return 0;
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The image header chunk that follows the signature, checked as a PNG reader
// checks it (length, type, checksum, dimensions of 1 to 2^31 - 1) but
// without needing the rest of the file.
int PngSize(const unsigned char* block, size_t size, int32_t* width, int32_t* height)
{
    if (size < 8 || png_sig_cmp(block, 0, 8) != 0)
        return kImageFailed;
    // Length, type, 13 data bytes and checksum. Width therefore sits at offset 8, height at 12 and
    // the checksum at 21.
    unsigned char chunk[4 + 4 + 13 + 4];
    size_t position = 8;
    // The read must come first in this chain, because chunk holds nothing until it succeeds. The
    // checksum covers type and data, 17 bytes, but not the length field.
    const bool valid = ReadImageBytes(block, size, &position, chunk, 1, sizeof chunk) &&
                       BigEndian32(chunk) == 13 && std::memcmp(chunk + 4, "IHDR", 4) == 0 &&
                       crc32(0, chunk + 4, 4 + 13) == BigEndian32(chunk + 21);
    // Zero stands for an invalid chunk here, so the single test below catches both a damaged
    // header and a bad dimension.
    const uint32_t columns = valid ? BigEndian32(chunk + 8) : 0;
    const uint32_t rows = valid ? BigEndian32(chunk + 12) : 0;
    if (columns == 0 || rows == 0 || columns > INT32_MAX || rows > INT32_MAX) {
        *width = 0;
        *height = 0;
        return kImageBadHeader;
    }
    *width = static_cast<int32_t>(columns);
    *height = static_cast<int32_t>(rows);
    return 0;
}

// Reads just far enough to reach the height at offset 22. INT32_MIN has no positive counterpart in
// 32 bits, so it becomes INT32_MAX instead of going through std::abs.
int BmpSize(const unsigned char* block, size_t size, int32_t* width, int32_t* height)
{
    unsigned char header[26];
    size_t position = 0;
    if (!ReadImageBytes(block, size, &position, header, 1, sizeof header) || header[0] != 'B' ||
        header[1] != 'M')
        return kImageFailed;
    *width = LittleEndian32(header + 18);
    // A negative height marks a bitmap stored top row first.
    const int32_t rows = LittleEndian32(header + 22);
    *height = rows == INT32_MIN ? INT32_MAX : std::abs(rows);
    return 0;
}

}  // namespace

bool ReadImageBytes(const unsigned char* block, size_t size, size_t* position, void* out,
                    size_t itemSize, size_t count)
{
    // The position is compared first so that size - *position cannot wrap; callers rely on this
    // when they skip ahead unchecked. Dividing the remainder avoids an overflow in itemSize *
    // count: with size 10, position 8 and three one-byte items, 3 > 2 refuses the read.
    if (!block || *position > size || (itemSize != 0 && count > (size - *position) / itemSize))
        return false;
    const size_t bytes = itemSize * count;
    if (bytes != 0)
        std::memcpy(out, block + *position, bytes);
    *position += bytes;
    return true;
}

const char* ImageTypeName(int32_t type)
{
    // Indexed by the image type values, so the order must follow the enum, and kImageTiff must
    // remain the last entry for the range test.
    static const char* const kNames[] = {"gif", "png", "jpg", "bmp", "tif"};
    return type >= 0 && type <= kImageTiff ? kNames[type] : "???";
}

int DetectImageType(size_t size, const void* data, int32_t* type)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        return kImageFailed;
    // Each test checks the size before touching the bytes. The signatures all differ in their
    // first byte, so at most one can match. A match does not promise a readable header: "BM" alone
    // counts as a BMP here but fails in BmpSize.
    if (size >= 8 && png_sig_cmp(bytes, 0, 8) == 0)
        *type = kImagePng;
    else if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        *type = kImageBmp;
    else if (size >= 13 && std::memcmp(bytes, "GIF8", 4) == 0)
        *type = kImageGif;
    else if (size >= 4 && std::memcmp(bytes, kJfifStart, 4) == 0)
        *type = kImageJpeg;
    else if (size >= 3 && bytes[0] == 'M' && bytes[1] == 'M')
        *type = kImageTiff;
    else
        return kImageFailed;
    return 0;
}

int GetJpegFrameSize(size_t size, const void* data, int32_t* width, int32_t* height)
{
    const auto* block = static_cast<const unsigned char*>(data);
    // The two start-of-image bytes are skipped without being looked at. From there the loop goes
    // from marker to marker by segment length until it meets a frame header.
    size_t position = 2;
    for (;;) {
        unsigned char byte = 0;
        do {
            if (!ReadByte(block, size, &position, &byte))
                return kImageFailed;
        } while (byte != 0xFF);
        // A marker may be preceded by several FF fill bytes; the first byte that is not FF is the
        // marker code.
        while (byte == 0xFF) {
            if (!ReadByte(block, size, &position, &byte))
                return kImageFailed;
        }
        const unsigned char marker = byte;
        // After end of image or start of scan no frame header is expected, and scan data cannot be
        // walked by segment lengths.
        if (marker == 0xD9 || marker == 0xDA)
            return kImageFailed;
        int32_t length = 0;
        if (IsStartOfFrame(marker)) {
            position += 3;  // segment length and sample precision
            // The frame header stores the height before the width.
            int32_t rows = 0, columns = 0;
            if (!Read16(block, size, &position, true, &rows) ||
                !Read16(block, size, &position, true, &columns))
                return kImageFailed;
            *height = rows;
            *width = columns;
            return 0;
        }
        // The length counts its own two bytes, so 00 10 leaves 14 to skip. Below 2 the subtraction
        // would go negative and become a huge size_t.
        if (!Read16(block, size, &position, true, &length) || length < 2)
            return kImageFailed;
        position += static_cast<size_t>(length - 2);
    }
}

int GetImageSize(int32_t type, size_t size, const void* data, int32_t* width, int32_t* height)
{
    const auto* block = static_cast<const unsigned char*>(data);
    if (!block || size == 0)
        return kImageFailed;
    switch (type) {
    case kImageGif:
        return GifSize(block, size, width, height);
    case kImagePng:
        return PngSize(block, size, width, height);
    case kImageJpeg:
        // GetJpegFrameSize does not check the start itself. The dimensions are cleared before the
        // call, so a JPEG without a frame header reports 0 by 0.
        if (size < 4 || std::memcmp(block, kJfifStart, 4) != 0)
            return kImageFailed;
        *width = 0;
        *height = 0;
        return GetJpegFrameSize(size, block, width, height);
    case kImageBmp:
        return BmpSize(block, size, width, height);
    default:
        return kImageNotSupported;
    }
}

int GetGifFrameSize(size_t size, const void* data, int32_t* width, int32_t* height)
{
    const auto* block = static_cast<const unsigned char*>(data);
    int32_t screenWidth, screenHeight;
    if (!block || GifSize(block, size, &screenWidth, &screenHeight) != 0)
        return kImageFailed;
    size_t position = 13;
    // The low three bits n stand for 2^(n+1) colours of three bytes each: n = 7 gives 3 << 8 = 768
    // bytes. GifSize has already shown that byte 10 exists.
    if (block[10] & 0x80)  // a global colour table follows
        position += 3u << ((block[10] & 7) + 1);
    for (;;) {
        unsigned char introducer;
        if (!ReadByte(block, size, &position, &introducer))
            return kImageFailed;
        // 2C starts an image descriptor, whose size fields are little-endian. Of the other
        // introducers only 21, an extension, is skipped; the trailer or anything else ends the
        // search as a failure.
        if (introducer == 0x2C) {
            position += 4;  // left and top
            return Read16(block, size, &position, false, width) &&
                           Read16(block, size, &position, false, height)
                       ? 0
                       : kImageFailed;
        }
        position++;  // the extension's label
        if (introducer != 0x21 || !SkipGifSubBlocks(block, size, &position))
            return kImageFailed;
    }
}

int GetWbmpSize(size_t size, const void* data, int32_t* width, int32_t* height)
{
    const auto* block = static_cast<const unsigned char*>(data);
    size_t position = 0;
    uint32_t type, columns, rows;
    if (!ReadWbmpInteger(block, size, &position, &type) || type != 0)
        return kImageFailed;
    unsigned char header;
    // The fixed header field continues for as long as the high bit is set; its contents are not
    // used.
    do {
        if (!ReadByte(block, size, &position, &header))
            return kImageFailed;
    } while (header & 0x80);
    // ReadWbmpInteger accepts the full unsigned 32-bit range, so values that would turn negative
    // in the int32_t results are refused here.
    if (!ReadWbmpInteger(block, size, &position, &columns) || !ReadWbmpInteger(block, size, &position, &rows) ||
        columns > INT32_MAX || rows > INT32_MAX)
        return kImageFailed;
    *width = static_cast<int32_t>(columns);
    *height = static_cast<int32_t>(rows);
    return 0;
}
