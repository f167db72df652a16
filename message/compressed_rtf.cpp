// Decompression of compressed RTF.
#include "message/compressed_rtf.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace rtf {
namespace {

constexpr char kPreset[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// sizeof counts the closing NUL, which the dictionary does not hold. References are absolute
// positions in preset plus output, so a single character too many or too few here would shift
// every one of them.
constexpr size_t kPresetLength = sizeof(kPreset) - 1;
static_assert(kPresetLength == 207);
constexpr size_t kWindow = 4096;

uint32_t ReadLittle32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Decodes the LZFu stream in[0, size) into buffer after the preset; true
// when the raw size was reached.
bool DecodeStream(const unsigned char* in, size_t size, size_t rawSize, std::string& buffer)
{
    // The buffer already holds the preset, so the end is measured from its start: a raw size of 10
    // stops decoding at 217.
    const size_t limit = kPresetLength + rawSize;
    size_t position = 0;
    while (position < size) {
        const unsigned control = in[position++];
        for (int bit = 0; bit < 8; ++bit) {
            if (buffer.size() >= limit)
                return true;
            if (position >= size)
                return false;
            if (!(control & (1u << bit))) {
                buffer.push_back(static_cast<char>(in[position++]));
                continue;
            }
            if (position + 1 >= size)
                return false;
            // A reference is two bytes, high byte first: 12 bits of offset and 4 bits of length
            // less 2. The word 0x0003 gives offset 0 and length 5, which at the start of a stream
            // copies "{\rtf" out of the preset.
            const unsigned word = static_cast<unsigned>(in[position]) << 8 | in[position + 1];
            position += 2;
            const size_t offset = word >> 4;
            const size_t length = (word & 0xF) + 2;
            const size_t write = buffer.size();
            if (offset == write % kWindow)
                return false;  // the end-of-stream reference
            // The buffer position below the write position with the same
            // remainder modulo the window.
            const size_t back = (write - offset) % kWindow;
            // An unsigned difference that wraps still has the right remainder, as 4096 divides the
            // range of size_t. With write 300 and offset 400, back is 3996, which lies before the
            // buffer's start.
            if (back > write)
                return false;
            size_t from = write - back;
            // Copying goes byte by byte because source and target may overlap: with back 1 and
            // length 5 the last byte is repeated five times, each copy reading the one just added.
            for (size_t i = 0; i < length && buffer.size() < limit; ++i)
                buffer.push_back(buffer[from++]);
        }
    }
    // The limit is tested before each item, so a raw size reached by the very last item of the
    // input is noticed only here.
    return buffer.size() >= limit;
}

}  // namespace

int DecompressRTF(int32_t size, const void* bytes, CStr& out)
{
    if (!bytes || size < 16)
        return kRtfNotCompressedRtf;
    const auto* in = static_cast<const unsigned char*>(bytes);
    const uint32_t compressedSize = ReadLittle32(in);
    const uint32_t rawSize = ReadLittle32(in + 4);
    const uint32_t type = ReadLittle32(in + 8);
    // The size field does not count its own four bytes. The sum is taken in 64 bits so that a
    // field near the 32-bit maximum cannot wrap round to a small size.
    if (static_cast<uint64_t>(compressedSize) + 4 != static_cast<uint64_t>(size))
        return kRtfNotCompressedRtf;
    const size_t body = static_cast<size_t>(size) - 16;
    if (type == kUncompressedType) {
        const size_t taken = std::min<size_t>(rawSize, body);
        out.AppendRaw(static_cast<int32_t>(taken), in + 16);
        return taken == rawSize ? kRtfDecompressed : kRtfTruncated;
    }
    if (type != kCompressedType)
        return kRtfNotCompressedRtf;
    // Every 17 input bytes (a control byte and eight references) give at
    // most 136 output bytes.
    const size_t reachable = body / 17 * 136 + 136;
    std::string buffer(kPreset, kPresetLength);
    buffer.reserve(kPresetLength + std::min<size_t>(rawSize, reachable));
    const bool complete = DecodeStream(in + 16, body, rawSize, buffer);
    // The preset served only as dictionary and is left out; this also runs after a failed decode,
    // so the text gained so far is kept.
    out.AppendRaw(static_cast<int32_t>(buffer.size() - kPresetLength), buffer.data() + kPresetLength);
    return complete ? kRtfDecompressed : kRtfTruncated;
}

}  // namespace rtf
