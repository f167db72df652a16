// Line wrapping, right-to-left display order and UTF-8 sequence lengths.
#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/text_shape.h"

#include <cstring>
#include <string>

// width counts bytes since the last LF. A line that grows past it is cut after its latest break
// character; a stretch without one stays whole until a break character comes. With width 5 and a
// blank as the break, "abc defg" becomes "abc \r\ndefg".
int32_t WrapLines(CBinStr& text, int32_t width, const char* breakChars)
{
    if (!text.data || text.length <= 0 || width <= 0)
        return text.length;
    ByteSet breaks(breakChars);
    int32_t column = 0;
    int32_t lastBreak = -1;
    for (int32_t i = 0; i < text.length; i++) {
        char c = text.data[i];
        if (c == '\n') {
            column = 0;
            lastBreak = -1;
            continue;
        }
        column++;
        if (breaks.Has(c))
            lastBreak = i;
        if (column <= width || lastBreak < 0)
            continue;
        // Two bytes go in and a NUL may follow, so room is made first. When it cannot be had,
        // wrapping stops and the breaks made so far stay.
        if (text.capacity - text.length < 4 && text.SetBufferSize(text.length / width + text.length + 32) - text.length < 4)
            break;
        int32_t at = lastBreak + 1;
        std::memmove(text.data + at + 2, text.data + at, text.length - at);
        text.data[at] = '\r';
        text.data[at + 1] = '\n';
        text.length += 2;
        // i names the same byte as before the move. In the example it goes from 5 to 7, and column
        // becomes 7 - 5 = 2, for the "de" already passed.
        i += 2;
        // The bytes after the break already sit on the new line.
        column = i - (at + 1);
        lastBreak = -1;
    }
    if (text.length < text.capacity)
        text.data[text.length] = 0;
    return text.length;
}

int IsWordBreak(unsigned char character)
{
    static const ByteSet kWordBreaks("\n\r !\"#'(),-./:;={}");
    return kWordBreaks.Has(static_cast<char>(character));
}

int IsBreakBetween(unsigned char character, unsigned char before, unsigned char after)
{
    if (character >= 0x80)
        return 1;
    if (!IsWordBreak(character))
        return 0;
    // The 0 handed in for an edge of the text does not join, so the point in "3.14" stays with its
    // digits while the one closing "end." stands alone.
    auto joins = [](unsigned char c) {
        return (c >= '0' && c <= '9') || IsAsciiLetter(c) || (IsWordBreak(c) && c != '"');
    };
    return joins(before) && joins(after) ? 0 : 1;
}

namespace {

char Mirrored(char c)
{
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '{': return '}';
    case '}': return '{';
    default: return c;
    }
}

}  // namespace

// Walks from the end, copying bytes that stand alone one by one and runs of the others in their
// own order: the bytes E0 E1, a blank and "12" become "12", the blank, E1 E0. High bytes turn
// round singly, so the text must hold one byte per character.
int32_t ReverseKeepingWords(char* text)
{
    if (!text)
        return 0;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    auto standsAlone = [text, length](int32_t i) {
        unsigned char before = i > 0 ? text[i - 1] : 0;
        unsigned char after = i + 1 < length ? text[i + 1] : 0;
        return IsBreakBetween(text[i], before, after) != 0;
    };
    // Built apart from text because standsAlone needs the unchanged neighbours until the walk is
    // over.
    std::string reversed;
    reversed.reserve(length);
    for (int32_t i = length - 1; i >= 0;) {
        if (standsAlone(i)) {
            reversed += Mirrored(text[i--]);
            continue;
        }
        int32_t end = i + 1;
        while (i >= 0 && !standsAlone(i))
            i--;
        reversed.append(text + i + 1, end - (i + 1));
    }
    std::memcpy(text, reversed.data(), length);
    return length;
}

int UTF8SequenceLength(const char* bytes)
{
    if (!bytes)
        return 0;
    unsigned char lead = bytes[0];
    // A NUL also gives 1, so a caller's loop must look for the end of the text itself.
    if (lead < 0x80)
        return 1;
    int length = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    else if ((lead & 0xFC) == 0xF8)
        length = 5;
    else if ((lead & 0xFE) == 0xFC)
        length = 6;
    else
        return 0;
    // A NUL is no continuation byte, so the scan stops at the end of the text.
    for (int i = 1; i < length; i++) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}
