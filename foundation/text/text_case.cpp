// ASCII case changes and character classes.
#include "foundation/text/text_shape.h"

#include "foundation/text/ascii_case.h"

// Counts bytes rather than looking for a NUL, so a zero byte inside the range does not end the
// change. A null buffer or a length of zero or less changes nothing.
char* StrLowerN(int32_t length, char* buffer)
{
    for (int32_t i = 0; buffer && i < length; i++)
        buffer[i] = AsciiToLower(buffer[i]);
    return buffer;
}

char* StrUpperN(int32_t length, char* buffer)
{
    for (int32_t i = 0; buffer && i < length; i++)
        buffer[i] = AsciiToUpper(buffer[i]);
    return buffer;
}

int32_t StrLower(char* text)
{
    if (!text)
        return 0;
    int32_t i = 0;
    for (; text[i]; i++)
        text[i] = AsciiToLower(text[i]);
    return i;
}

char* StrUpper(char* text)
{
    for (char* p = text; p && *p; p++)
        *p = AsciiToUpper(*p);
    return text;
}

char* Capitalize(char* text, int lowerRest)
{
    if (!text || !*text)
        return text;
    text[0] = AsciiToUpper(text[0]);
    // The first byte is not NUL here, so text + 1 is at worst the terminator, and the call then
    // changes nothing.
    if (lowerRest)
        StrLower(text + 1);
    return text;
}

int IsBlank(unsigned char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

int IsAsciiLetter(unsigned char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

char* Utf8LatinLowerN(int32_t length, char* buffer)
{
    if (!buffer)
        return buffer;
    for (int32_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(buffer[i]);
        if (byte < 0x80) {
            buffer[i] = AsciiToLower(buffer[i]);
        } else if (byte == 0xC3 && i + 1 < length) {
            auto next = static_cast<unsigned char>(buffer[i + 1]);
            // U+00C0..U+00DE sit at C3 80..C3 9E; their small forms are 0x20 higher.
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                buffer[i + 1] = static_cast<char>(next + 0x20);
            // The second byte is stepped over whether or not it changed, so it is not taken for a
            // lead byte on the next turn. C3 98 becomes C3 B8, while C3 97, the multiplication
            // sign, stays.
            ++i;
        }
    }
    return buffer;
}
