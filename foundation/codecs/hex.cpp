/*
 * Converts between bytes and hexadecimal text, with HexDigitValue as the shared digit lookup.
 */
#include "foundation/codecs/hex.h"
#include "foundation/foundation_result.h"

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return kFoundationNotFound;
}

unsigned char HexPairToByte(char high, char low)
{
    // Does not report bad digits: the mask turns the failure value into a nibble, so callers must
    // check first, as ParseLowerHex does.
    return static_cast<unsigned char>((HexDigitValue(high) & 15) << 4 | (HexDigitValue(low) & 15));
}

void AppendLowerHex(std::string& out, std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * bytes.size());
    for (const char c : bytes) {
        // Through unsigned char, bytes from 0x80 up give a table index of 0 to 15, not a negative
        // one.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
}

bool ParseLowerHex(std::string_view text, std::string& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    // The whole text is checked before bytes is cleared, so a refusal leaves it unchanged.
    for (const char c : text)
        if (HexDigitValue(c) < 0 || (c >= 'A' && c <= 'F'))
            return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2)
        bytes += static_cast<char>(HexPairToByte(text[i], text[i + 1]));
    return true;
}
