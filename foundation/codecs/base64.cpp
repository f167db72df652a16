/*
 * Encodes and decodes Base64 through tables built at compile time. The public functions come in
 * two forms, one returning a malloc buffer and one appending to a CBinStr, and both run the same
 * EncodeInto and DecodeInto. Those two do no bounds checks, so their callers must size the output
 * first, with one more byte for the closing NUL.
 */
#include "foundation/codecs/base64.h"

#include "foundation/text/binstr.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of three, so a full line ends on a whole group and padding can appear only at the end
// of the data.
constexpr int32_t kBytesPerLine = 51;  // 68 characters

constexpr std::array<int8_t, 256> MakeValueTable()
{
    // Three kinds of entry: 0 to 63 for the alphabet, -1 for '=', which takes a place in a group,
    // and -2 for characters the decoder skips.
    std::array<int8_t, 256> table{};
    for (auto& value : table)
        value = -2;
    for (int i = 0; i < 64; i++)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['='] = -1;
    return table;
}

constexpr std::array<int8_t, 256> kValue = MakeValueTable();

// The value of a character already shifted to its place in a group of four
// (place 0 the highest); a character outside the alphabet sets bit 24.
constexpr uint32_t kNotInGroup = 1u << 24;

// Place 0 shifts by 18 bits and place 3 by none, so OR-ing one entry from each table gives the
// 24-bit group. 'B', value 1, becomes 1 << 12 at place 1.
constexpr std::array<uint32_t, 256> MakePlacedTable(int place)
{
    std::array<uint32_t, 256> table{};
    for (int c = 0; c < 256; c++)
        table[c] = kValue[c] >= 0 ? static_cast<uint32_t>(kValue[c]) << (18 - 6 * place) : kNotInGroup;
    return table;
}

constexpr std::array<uint32_t, 256> kPlaced0 = MakePlacedTable(0);
constexpr std::array<uint32_t, 256> kPlaced1 = MakePlacedTable(1);
constexpr std::array<uint32_t, 256> kPlaced2 = MakePlacedTable(2);
constexpr std::array<uint32_t, 256> kPlaced3 = MakePlacedTable(3);

// Both characters of each 12-bit value, so that a group of three bytes takes
// two look-ups.
constexpr std::array<char, 8192> MakePairTable()
{
    std::array<char, 8192> table{};
    for (int v = 0; v < 4096; v++) {
        table[2 * v] = kAlphabet[v >> 6];
        table[2 * v + 1] = kAlphabet[v & 63];
    }
    return table;
}

constexpr std::array<char, 8192> kPair = MakePairTable();

inline int ValueOf(char c)
{
    // Without the cast, a byte above 0x7F would be a negative index where char is signed.
    return kValue[static_cast<unsigned char>(c)];
}

char* EncodeLine(const unsigned char* in, int32_t count, char* out)
{
    int32_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW" and the lower half 0x16E gives "Fu".
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, &kPair[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &kPair[2 * (v & 0xFFF)], 2);
        out += 4;
    }
    int32_t rest = count - i;
    // One or two bytes are left, padded with zero bits: "M" alone becomes "TQ==".
    if (rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2)
            v |= uint32_t{in[i + 1]} << 8;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

// The encoded size of length bytes; beyond int32_t when too large.
int64_t EncodedSize(int32_t length, int lineBreaks)
{
    // Lines are rounded up because the last one also gets its CR LF. 52 bytes make 72 characters
    // and two line ends, 76 in all.
    int64_t lines = (static_cast<int64_t>(length) + kBytesPerLine - 1) / kBytesPerLine;
    return (static_cast<int64_t>(length) + 2) / 3 * 4 + (lineBreaks ? 2 * lines : 0);
}

// Writes the encoding of length bytes (length > 0) at out, without a NUL;
// returns the end of what was written.
char* EncodeInto(const unsigned char* in, int32_t length, char* out, int lineBreaks)
{
    for (int32_t done = 0; done < length; done += kBytesPerLine) {
        int32_t count = length - done < kBytesPerLine ? length - done : kBytesPerLine;
        out = EncodeLine(in + done, count, out);
        if (lineBreaks) {
            *out++ = '\r';
            *out++ = '\n';
        }
    }
    return out;
}

// Decodes the text from text to end (which holds no NUL) at w, which has
// room for (end - text) / 4 * 3 bytes, without a NUL; sets *consumed as
// Base64DecodeEx does and returns the end of what was written.
unsigned char* DecodeInto(const char* text, const char* end, unsigned char* w, int32_t* consumed)
{
    const char* p = text;
    const char* groupEnd = text;
    int group[4];
    int filled = 0;
    while (p < end) {
        // Whole groups of four alphabet characters, the common case.
        if (filled == 0) {
            // Entered only between groups; with characters already collected, four at once would
            // be misaligned.
            for (; end - p >= 4; p += 4, w += 3) {
                const unsigned char* in = reinterpret_cast<const unsigned char*>(p);
                const uint32_t v = kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
                // Data fills bits 0 to 23, so one test of bit 24 covers all four characters. A
                // line break or '=' sends the group to the slower path below, and this loop
                // resumes after the next completed group.
                if (v & kNotInGroup)
                    break;
                w[0] = static_cast<unsigned char>(v >> 16);
                w[1] = static_cast<unsigned char>(v >> 8);
                w[2] = static_cast<unsigned char>(v);
                groupEnd = p + 4;
            }
            if (p >= end)
                break;
        }
        int value = ValueOf(*p++);
        if (value == -2)
            continue;
        group[filled++] = value;
        if (filled < 4)
            continue;
        // The group counts as consumed even when padding ends the decoding, so "QQ==QUJD" yields
        // one byte and consumes 4.
        filled = 0;
        groupEnd = p;
        // A '=' in the first two places leaves no byte to make.
        if (group[0] < 0 || group[1] < 0)
            break;
        *w++ = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
        if (group[2] < 0)
            break;
        *w++ = static_cast<unsigned char>((group[1] & 15) << 4 | group[2] >> 2);
        if (group[3] < 0)
            break;
        *w++ = static_cast<unsigned char>((group[2] & 3) << 6 | group[3]);
    }
    // Left untouched when no group was completed. An unfinished group at the end is dropped and
    // not counted: "QUJDRA" gives "ABC" and 4.
    if (consumed && groupEnd > text)
        *consumed = static_cast<int32_t>(groupEnd - text);
    return w;
}

// Makes room in out for added more bytes and a NUL; false when it cannot.
bool RoomFor(CBinStr& out, int64_t added)
{
    // Added in 64 bits, so the limit test cannot itself overflow.
    const int64_t size = static_cast<int64_t>(out.length) + added;
    if (size >= std::numeric_limits<int32_t>::max() - 16)
        return false;
    out.Reserve(static_cast<int32_t>(size), 0);
    // Strictly less, which leaves a byte for the NUL.
    return out.data && size < out.capacity;
}

}  // namespace

int Base64Value(char character)
{
    return ValueOf(character);
}

// The buffer belongs to the caller and is released with free. A return of 0 with a non-null *out
// is an empty encoding; with null it is a failure.
int32_t Base64Encode(const void* data, int32_t length, char** out, int lineBreaks)
{
    *out = nullptr;
    if (length <= 0 || !data) {
        *out = static_cast<char*>(std::calloc(1, 1));
        return 0;
    }
    int64_t size = EncodedSize(length, lineBreaks);
    if (size >= std::numeric_limits<int32_t>::max())
        return 0;
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (!buffer)
        return 0;
    char* p = EncodeInto(static_cast<const unsigned char*>(data), length, buffer, lineBreaks);
    *p = 0;
    *out = buffer;
    return static_cast<int32_t>(p - buffer);
}

// Returns the total length of out, not the bytes added, so a refused or empty input shows as an
// unchanged length.
int32_t Base64Encode(std::string_view in, CBinStr& out, int lineBreaks)
{
    if (in.empty() || in.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return out.length;
    const int32_t length = static_cast<int32_t>(in.size());
    if (!RoomFor(out, EncodedSize(length, lineBreaks)))
        return out.length;
    // Taken after RoomFor, because reserving may move the buffer.
    char* start = out.data + out.length;
    char* p = EncodeInto(reinterpret_cast<const unsigned char*>(in.data()), length, start, lineBreaks);
    *p = 0;
    out.length += static_cast<int32_t>(p - start);
    return out.length;
}

int32_t Base64DecodeEx(const char* text, char** out, int32_t* consumed)
{
    *out = nullptr;
    if (!text || !*text)
        return 0;
    size_t textLength = std::strlen(text);
    if (textLength >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    // Each three bytes need four characters, so skipped characters only leave spare room.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(textLength / 4 * 3 + 1));
    if (!buffer)
        return 0;
    unsigned char* w = DecodeInto(text, text + textLength, buffer, consumed);
    *w = 0;
    *out = reinterpret_cast<char*>(buffer);
    return static_cast<int32_t>(w - buffer);
}

int32_t Base64Decode(const char* text, char** out)
{
    return Base64DecodeEx(text, out, nullptr);
}

int32_t Base64Decode(std::string_view in, CBinStr& out, int32_t* consumed)
{
    // Stops at the first NUL, as the zero-terminated form does; DecodeInto would otherwise skip it
    // and go on.
    const size_t nul = in.find('\0');
    if (nul != std::string_view::npos)
        in = in.substr(0, nul);
    if (in.empty() || in.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return out.length;
    if (!RoomFor(out, static_cast<int64_t>(in.size()) / 4 * 3))
        return out.length;
    unsigned char* start = reinterpret_cast<unsigned char*>(out.data + out.length);
    unsigned char* w = DecodeInto(in.data(), in.data() + in.size(), start, consumed);
    *w = 0;
    out.length += static_cast<int32_t>(w - start);
    return out.length;
}
