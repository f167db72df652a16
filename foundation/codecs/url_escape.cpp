/*
 * Converts bytes to and from percent escapes. Decoding works in place, because the result is never
 * longer than the input; the string and zero-terminated forms both hand their text to URLDecodeN.
 * Encoding shares one writer that checks no bounds, so both URLEncode forms ask for three output
 * bytes per input byte before calling it. Two 256-entry tables decide which bytes are hexadecimal
 * digits and which are kept as they are.
 */
#include "foundation/codecs/url_escape.h"

#include "foundation/text/binstr.h"
#include "foundation/codecs/hex.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Digits and the letters 'A'/'a' up to lastLetter, in either case.
constexpr std::array<bool, 256> MakeDigitsAndLettersTable(char lastLetter)
{
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; c++)
        table[c] = true;
    for (int c = 'A'; c <= lastLetter; c++)
        table[c] = table[c + ('a' - 'A')] = true;
    return table;
}

constexpr std::array<bool, 256> kHexDigit = MakeDigitsAndLettersTable('F');

constexpr std::array<bool, 256> kKeptInURL = MakeDigitsAndLettersTable('Z');

inline bool IsHex(char c)
{
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    return kHexDigit[static_cast<unsigned char>(c)];
}

// Writes the encoding of length bytes at w, without a NUL; returns the end
// of what was written.
char* PercentEncodeInto(const unsigned char* in, int32_t length, char* w)
{
    static const char kUpperHex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < length; i++) {
        unsigned char b = in[i];
        if (kKeptInURL[b]) {
            *w++ = static_cast<char>(b);
        } else {
            *w++ = '%';
            *w++ = kUpperHex[b >> 4];
            *w++ = kUpperHex[b & 15];
        }
    }
    return w;
}

}  // namespace

// Needs a writable byte at buffer[length], where the NUL goes when nothing shrinks. With
// plusIsSpace set, "a%41+" becomes "aA " and the result is 3.
int32_t URLDecodeN(int32_t length, char* buffer, int plusIsSpace)
{
    if (!buffer)
        return 0;
    int32_t w = 0;
    for (int32_t r = 0; r < length; r++) {
        char c = buffer[r];
        // Both digits must lie inside length, so a "%4" at the end is copied as it stands.
        if (c == '%' && r + 2 < length && IsHex(buffer[r + 1]) && IsHex(buffer[r + 2])) {
            c = static_cast<char>(HexPairToByte(buffer[r + 1], buffer[r + 2]));
            r += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        buffer[w++] = c;
    }
    buffer[w] = 0;
    return w;
}

std::string URLDecoded(std::string_view text, int plusIsSpace)
{
    std::string decoded(text);
    decoded.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(decoded.size()), decoded.data(), plusIsSpace)));
    return decoded;
}

int32_t URLDecode(char* text, int plusIsSpace)
{
    if (!text)
        return 0;
    return URLDecodeN(static_cast<int32_t>(std::strlen(text)), text, plusIsSpace);
}

char* URLEncode(int32_t length, const void* data)
{
    if (length < 0 || (length > 0 && !data))
        length = 0;
    // Keeps length * 3 + 1 within int32_t: the largest accepted length is 715827882.
    if (length > (std::numeric_limits<int32_t>::max() - 1) / 3)
        return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) * 3 + 1));
    if (!out)
        return nullptr;
    *PercentEncodeInto(static_cast<const unsigned char*>(data), length, out) = 0;
    return out;
}

int32_t URLEncode(std::string_view in, CBinStr& out)
{
    if (in.empty() || in.size() > static_cast<size_t>((std::numeric_limits<int32_t>::max() - 1) / 3))
        return out.length;
    const int32_t length = static_cast<int32_t>(in.size());
    if (!out.GrowFor(length * 3))
        return out.length;
    char* start = out.data + out.length;
    char* end = PercentEncodeInto(reinterpret_cast<const unsigned char*>(in.data()), length, start);
    *end = 0;
    // Only the encoded bytes are counted, not the NUL, so a later append starts over it.
    out.length += static_cast<int32_t>(end - start);
    return out.length;
}
