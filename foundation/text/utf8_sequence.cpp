/*
 * Decodes one character at a time from bytes that may mix UTF-8 with other 8-bit text.
 * ReadUtf8Character handles ASCII itself and passes the rest to the strict reader, turning its
 * refusal into a one-byte step so that a scan keeps moving.
 */
#include "foundation/text/utf8_sequence.h"

int ReadUtf8Sequence(const unsigned char* p, int32_t available, uint32_t* codePoint)
{
    if (available < 2)
        return 0;
    unsigned char lead = p[0];
    int count;
    uint32_t value;
    uint32_t minimum;
    // 0xC0 and 0xC1 are left out because they could begin nothing but overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < count)
        return 0;
    for (int i = 1; i < count; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return count;
}

int ReadUtf8Character(const unsigned char* p, int32_t available, uint32_t* codePoint)
{
    if (p[0] < 0x80) {
        *codePoint = p[0];
        return 1;
    }
    const int length = ReadUtf8Sequence(p, available, codePoint);
    if (length > 0)
        return length;
    *codePoint = kNotUtf8;
    return 1;
}

bool IsControlCharacter(uint32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}
