/*
 * Each digit maps to 0-15 and the first is shifted up four bits, so '4' and 'a' give 0x4A; other
 * characters count as 0.
 */
#include "foundation/hex.h"

namespace {

inline unsigned HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

}  // namespace

unsigned char HexPairToByte(char high, char low)
{
    return static_cast<unsigned char>(HexDigitValue(high) << 4 | HexDigitValue(low));
}
