/*
 * Converts mailbox names in both directions by way of UTF-16 units. Encoder and decoder work as
 * mirror images over a small bit accumulator: one takes 16 bits in and gives 6 out, the other the
 * reverse. No state outlives a call.
 */
#include "retrieval/imap_mutf7.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/ucs2_codec.h"
#include "retrieval/retrieval_result.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The six-bit value of c in the alphabet (base64's, with "," for "/"), or kRetrievalNone.
int SixBits(char c)
{
    // The two characters that differ from ordinary base64 are settled before Base64Value() is
    // asked, so "/" ends a run instead of counting as 63.
    if (c == ',')
        return 63;
    if (c == '/')
        return kRetrievalNone;
    const int value = Base64Value(c);
    return value >= 0 ? value : kRetrievalNone;
}

void AppendUtf8(const std::u16string& units, std::string& out)
{
    if (units.empty())
        return;
    CBinStr bytes;
    Ucs2ToUtf8(units, bytes);
    if (bytes.length > 0)
        out.append(bytes.data, static_cast<size_t>(bytes.length));
}

}  // namespace

std::string EncodeModifiedUTF7(std::string_view utf8)
{
    std::u16string units;
    Utf8ToUcs2(reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int32_t>(utf8.size()), units);
    std::string out;
    out.reserve(utf8.size() + 8);
    bool open = false;
    uint32_t bits = 0;
    int held = 0;  // bits waiting in the low end of bits
    // Ends an open run, padding leftover bits with zeros to a full six. U+00E9 gives 000000,
    // 001110 and a left-over 1001, padded to 100100: "&AOk-".
    auto close = [&] {
        if (!open)
            return;
        if (held > 0)
            out += kAlphabet[(bits << (6 - held)) & 0x3F];
        out += '-';
        open = false;
        bits = 0;
        held = 0;
    };
    for (char16_t unit : units) {
        if (unit >= 0x20 && unit <= 0x7E) {
            close();
            if (unit == '&')
                out += "&-";
            else
                out += static_cast<char>(unit);
            continue;
        }
        if (!open) {
            out += '&';
            open = true;
        }
        // At most 4 bits are left from the unit before, so at most 20 are held here and the 32-bit
        // accumulator cannot overflow.
        bits = (bits << 16) | unit;
        held += 16;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3F];
        }
        bits &= (1u << held) - 1;
    }
    close();
    return out;
}

std::string DecodeModifiedUTF7(std::string_view encoded)
{
    std::string out;
    out.reserve(encoded.size());
    std::u16string run;
    size_t i = 0;
    while (i < encoded.size()) {
        const char c = encoded[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < encoded.size() && encoded[i + 1] == '-') {
            out += '&';
            i += 2;
            continue;
        }
        if (i + 1 >= encoded.size() || SixBits(encoded[i + 1]) < 0) {
            out += '&';
            ++i;
            continue;
        }
        ++i;
        run.clear();
        uint32_t bits = 0;
        int held = 0;
        while (i < encoded.size()) {
            const int value = SixBits(encoded[i]);
            if (value < 0)
                break;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            held += 6;
            // Decoding "AOk" collects 18 bits: the upper 16 are the unit 0x00E9, the last 2 are
            // padding and are dropped when the run ends.
            if (held >= 16) {
                held -= 16;
                run += static_cast<char16_t>((bits >> held) & 0xFFFF);
                bits &= (1u << held) - 1;
            }
            ++i;
        }
        AppendUtf8(run, out);
        // Only "-" is swallowed; another terminator stays for the outer loop, where an "&" can
        // open the next run.
        if (i < encoded.size() && encoded[i] == '-')
            ++i;
    }
    return out;
}
