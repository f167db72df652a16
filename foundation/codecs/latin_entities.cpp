/*
 * Rewrites character references in place, in one pass with a read position r and a write position
 * w. A reference takes at least three bytes and gives one, so w never passes r and unread text is
 * not overwritten. The name list and the byte table are joined by index alone: a change of order
 * in one needs the same change in the other. ReplacePrefixWithChar stands apart and handles one
 * given entity at the start of a text.
 */
#include "foundation/codecs/latin_entities.h"

#include <cstring>

namespace {

// In table order.
constexpr const char* kEntityNames[64] = {
    "&agrave;", "&aacute;", "&acirc;",  "&auml;",   "&aring;",  "&atilde;", "&aelig;",  "&eacute;",
    "&egrave;", "&ecirc;",  "&euml;",   "&eth;",    "&igrave;", "&iacute;", "&icirc;",  "&iuml;",
    "&ograve;", "&oacute;", "&ocirc;",  "&otilde;", "&ouml;",   "&oslash;", "&ugrave;", "&uacute;",
    "&ucirc;",  "&uuml;",   "&Agrave;", "&Aacute;", "&Acirc;",  "&Auml;",   "&Aring;",  "&Atilde;",
    "&AElig;",  "&Eacute;", "&Egrave;", "&Ecirc;",  "&Euml;",   "&ETH;",    "&Igrave;", "&Iacute;",
    "&Icirc;",  "&Iuml;",   "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;", "&Ouml;",   "&Oslash;",
    "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&yuml;",   "&yacute;", "&Yacute;", "&divide;",
    "&Ccedil;", "&Ntilde;", "&times;",  "&THORN;",  "&szlig;",  "&ccedil;", "&ntilde;", "&thorn;",
};

// Length of the named reference of the list at p, with its index; 0 when none.
int32_t MatchName(const char* p, int32_t available, int* index)
{
    for (int i = 0; i < 64; i++) {
        const char* name = kEntityNames[i];
        // A cheap test before the full comparison. It reads p[1], so p must hold two bytes; the
        // caller makes sure of three.
        if (name[1] != p[1])
            continue;
        int32_t n = static_cast<int32_t>(std::strlen(name));
        // The names end in ';', so "&eacute" without it does not match, and no name can be the
        // beginning of another.
        if (n <= available && std::memcmp(p, name, n) == 0) {
            *index = i;
            return n;
        }
    }
    return 0;
}

}  // namespace

const unsigned char kLatin1EntityBytes[64] = {
    0xE0, 0xE1, 0xE2, 0xE4, 0xE5, 0xE3, 0xE6, 0xE9, 0xE8, 0xEA, 0xEB, 0xF0, 0xEC, 0xED, 0xEE, 0xEF,
    0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xC0, 0xC1, 0xC2, 0xC4, 0xC5, 0xC3,
    0xC6, 0xC9, 0xC8, 0xCA, 0xCB, 0xD0, 0xCC, 0xCD, 0xCE, 0xCF, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8,
    0xD9, 0xDA, 0xDB, 0xDC, 0xFF, 0xFD, 0xDD, 0xF7, 0xC7, 0xD1, 0xD7, 0xDE, 0xDF, 0xE7, 0xF1, 0xFE,
};

int32_t DecodeLatinEntities(int32_t length, char* buffer, const unsigned char* table)
{
    if (!buffer || length <= 0) {
        if (buffer)
            buffer[0] = 0;
        return 0;
    }
    if (!table)
        table = kLatin1EntityBytes;
    int32_t w = 0;
    int32_t r = 0;
    while (r < length) {
        char c = buffer[r];
        int32_t available = length - r;
        if (c == '&' && available > 2) {
            int index = 0;
            if (int32_t n = MatchName(buffer + r, available, &index)) {
                buffer[w++] = static_cast<char>(table[index]);
                r += n;
                continue;
            }
            if (buffer[r + 1] == '#') {
                // A reference outside 1-255 names no byte and stays as it is;
                // only a ';' after the digits belongs to it.
                int32_t end = r + 2;
                // Reading stops once value passes 255, so a long run of digits cannot overflow it:
                // 2559 is the highest value reached.
                int value = 0;
                while (end < length && buffer[end] >= '0' && buffer[end] <= '9' && value <= 255)
                    value = value * 10 + (buffer[end++] - '0');
                bool moreDigits = end < length && buffer[end] >= '0' && buffer[end] <= '9';
                if (end > r + 2 && value >= 1 && value <= 255 && !moreDigits) {
                    if (end < length && buffer[end] == ';')
                        end++;
                    // The new byte is not scanned again: "&#38;eacute;" gives '&' followed by the
                    // plain text "eacute;".
                    buffer[w++] = static_cast<char>(value);
                    r = end;
                    continue;
                }
            }
        }
        buffer[w++] = c;
        r++;
    }
    // When nothing was replaced this is buffer[length], so the buffer must hold length + 1 bytes.
    buffer[w] = 0;
    return w;
}

int ReplacePrefixWithChar(int32_t* removed, int32_t remaining, char* text, int32_t entityLength,
                          const char* entity, char byte)
{
    *removed = 0;
    if (!text || !entity || entityLength <= 0 || entityLength > remaining ||
        std::memcmp(text, entity, entityLength) != 0)
        return 0;
    text[0] = byte;
    // The ranges can overlap, hence memmove. For "&amp;x" with remaining 6, one byte moves to
    // text[1] and *removed becomes 4. No NUL is written; the new length is remaining less
    // *removed.
    std::memmove(text + 1, text + entityLength, remaining - entityLength);
    *removed = entityLength - 1;
    return 1;
}
