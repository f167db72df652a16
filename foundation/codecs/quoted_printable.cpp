/*
 * Decodes and encodes quoted-printable text, and compares texts without regard to the style of
 * their line breaks. Both decoders share one digit table but treat a bad '=' differently: QPDecode
 * drops it, while CQPCodec::Decode keeps it and reports it. QPDecode works in the caller's buffer,
 * and the codec appends to a CBinStr. The codec object holds no state between calls, so one
 * instance can serve all callers.
 */
#include "foundation/codecs/quoted_printable.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"

#include <array>

namespace {

// Digit values end at 15, so 0xFF cannot be mistaken for one.
constexpr unsigned char kInvalid = 0xFF;

// 0-15 for the digits and the upper-case letters A-F, kInvalid otherwise.
constexpr std::array<unsigned char, 256> MakeQPValueTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& value : table)
        value = kInvalid;
    for (int c = '0'; c <= '9'; c++)
        table[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'A'; c <= 'F'; c++)
        table[c] = static_cast<unsigned char>(c - 'A' + 10);
    return table;
}

constexpr std::array<unsigned char, 256> kQPValue = MakeQPValueTable();

inline unsigned char QPValue(char c, bool foldCase)
{
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    return kQPValue[static_cast<unsigned char>(foldCase ? AsciiToUpper(c) : c)];
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Line break at p within the first available bytes.
inline int BreakAt(const char* p, int32_t available)
{
    if (available <= 0)
        return 0;
    // A CR in the last available byte counts as a break by itself, without a look at p[1].
    if (p[0] == '\r')
        return available > 1 && p[1] == '\n' ? 2 : 1;
    return p[0] == '\n' ? 1 : 0;
}

}  // namespace

int32_t QPDecode(int32_t length, char* buffer, int exactCase)
{
    if (!buffer || length <= 0) {
        if (buffer)
            buffer[0] = 0;
        return 0;
    }
    bool foldCase = exactCase == 0;
    // Output never grows, so w stays at or behind i and the decoding can share the buffer.
    int32_t w = 0;
    int32_t i = 0;
    while (i < length) {
        char c = buffer[i];
        if (c != '=') {
            buffer[w++] = c;
            i++;
            continue;
        }
        if (i + 2 < length) {
            unsigned char high = QPValue(buffer[i + 1], foldCase);
            unsigned char low = QPValue(buffer[i + 2], foldCase);
            // "=3D" has the values 3 and 13 and becomes 0x3D, itself a '='. It goes straight to
            // the output and starts no new sequence.
            if (high != kInvalid && low != kInvalid) {
                buffer[w++] = static_cast<char>(high << 4 | low);
                i += 3;
                continue;
            }
            if (buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
                i += 3;
                continue;
            }
        }
        if (i + 1 < length && buffer[i + 1] == '\n') {  // a soft break of a text with LF line ends
            i += 2;
            continue;
        }
        i++;  // the '=' goes, what follows it stays
    }
    buffer[w] = 0;
    return w;
}

int32_t CQPCodec::Encode(int32_t length, const char* data, CBinStr& out)
{
    int32_t counter = 0;
    if (!data || length <= 0)
        return 0;
    for (int32_t i = 0; i < length; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        bool last = i == length - 1;
        if (!last) {
            int lineBreak = BreakAt(data + i, length - i);
            if (lineBreak) {
                out.AppendRaw(2, "\r\n");
                i += lineBreak - 1;
                counter = 0;
                continue;
            }
        }
        // A blank before a line break or at the very end is escaped, because mail transport may
        // strip trailing blanks. Testing last first keeps data[i + 1] within the input.
        bool literal = (b >= 0x21 && b <= 0x7E && b != '=') ||
                       ((b == ' ' || b == '\t') && !last && data[i + 1] != '\r' && data[i + 1] != '\n');
        int width = literal ? 1 : 3;
        // Before the last byte no soft break is needed unless the byte would
        // run the line past 76 characters.
        bool softBreak = last ? counter + width > 76 : counter > (literal ? 74 : 72);
        // A literal goes out at counter 74 or less and an escape at 72 or less, which leaves the
        // line at 75 at most, with room for the '=' of a soft break. The last byte needs no such
        // room and may fill column 76.
        if (softBreak) {
            out.AppendRaw(3, "=\r\n");
            counter = 0;
        }
        if (literal) {
            out.AppendChar(static_cast<char>(b));
        } else {
            char escaped[3] = {'=', kUpperHex[b >> 4], kUpperHex[b & 15]};
            out.AppendRaw(3, escaped);
        }
        counter += width;
    }
    // Counted from the start of this call or the last break; what out held before is not included.
    return counter;
}

int CQPCodec::Decode(int32_t length, const char* data, CBinStr& out)
{
    if (!data || length <= 0)
        return 1;
    int valid = 1;
    // Plain bytes are gathered from runStart and appended in one piece when a '=' or the end is
    // reached.
    int32_t runStart = 0;
    int32_t i = 0;
    auto flush = [&](int32_t end) {
        if (end > runStart)
            out.AppendRaw(end - runStart, data + runStart);
    };
    while (i < length) {
        if (data[i] != '=') {
            i++;
            continue;
        }
        flush(i);
        // Tested before the length check below, since this break needs just one byte after the '='
        // and may end the data.
        if (i + 1 < length && data[i + 1] == '\n') {  // a soft break of a text with LF line ends
            i += 2;
            runStart = i;
            continue;
        }
        if (i + 2 >= length) {
            // Fewer than two bytes after the '=': kept as it is.
            valid = 0;
            runStart = i;
            break;
        }
        char first = data[i + 1];
        char second = data[i + 2];
        unsigned char high = QPValue(first, true);
        unsigned char low = QPValue(second, true);
        if (high != kInvalid && low != kInvalid) {
            out.AppendChar(static_cast<char>(high << 4 | low));
        } else if (first != '\r' || second != '\n') {  // "=" CR LF is a soft break
            out.AppendRaw(3, data + i);
            valid = 0;
        }
        i += 3;
        runStart = i;
    }
    // Also writes out the incomplete sequence at which the loop stopped, as runStart was set to
    // its '='.
    flush(length);
    return valid;
}

CQPCodec& CQPCodec::Instance()
{
    static CQPCodec codec;
    return codec;
}

int LineBreakLength(const char* p)
{
    if (!p)
        return 0;
    // Reading p[1] is within bounds because the text is zero-terminated: after a final CR it is
    // the NUL.
    if (p[0] == '\r')
        return p[1] == '\n' ? 2 : 1;
    return p[0] == '\n' ? 1 : 0;
}

int EqualIgnoringLineBreaks(const char* a, const char* b)
{
    // Two null pointers are equal; a null and a text are not.
    if (!a || !b)
        return a == b;
    for (;;) {
        int breakA = LineBreakLength(a);
        int breakB = LineBreakLength(b);
        // A break must meet a break, though their lengths may differ: "a\r\nb" equals "a\nb".
        if (breakA || breakB) {
            if (!breakA || !breakB)
                return 0;
            a += breakA;
            b += breakB;
            continue;
        }
        if (*a != *b)
            return 0;
        if (!*a)
            return 1;
        a++;
        b++;
    }
}
