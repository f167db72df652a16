// ASCII case changes and character classes.
#include "foundation/text_shape.h"

#include "foundation/ascii_case.h"

// Goes by length and does not stop at a NUL, so buffer must hold at least that many bytes. A null
// buffer is returned unchanged.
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

// The loop index doubles as the result, giving the text's length without a second pass.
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
    // For a one-letter text, text + 1 is the terminator, so StrLower changes nothing.
    if (lowerRest)
        StrLower(text + 1);
    return text;
}

// Vertical tab and form feed do not count, unlike with isspace.
int IsBlank(unsigned char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

int IsAsciiLetter(unsigned char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}
