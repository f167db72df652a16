#include "users/calendar/ical_line_buffer.h"

#include <string_view>

void CICalLineBuffer::Split(const char*, const char*, const char*)
{
    SplitLines();
}

void CICalLineBuffer::SplitLines()
{
    FreeItems();
    if (!data || length <= 0)
        return;
    char* const end = data + length;
    char* read = data;
    char* write = data;
    while (read < end) {
        char* item = write;
        // The physical line up to its break.
        while (read < end && *read != '\r' && *read != '\n' && *read != 0)
            *write++ = *read++;
        const bool quotedPrintable =
            std::string_view(item, write - item).find("QUOTED-PRINTABLE") != std::string_view::npos;
        for (;;) {
            char* breakStart = read;
            while (read < end && (*read == '\r' || *read == '\n'))
                ++read;
            const bool hadBreak = read > breakStart;
            if (hadBreak && read < end && (*read == ' ' || *read == '\t')) {
                ++read;  // a folded line: joined without its first character
            } else if (hadBreak && quotedPrintable && write > item && write[-1] == '=' && read < end) {
                --write;  // a soft line break: the "=" goes, the next line is kept whole
            } else {
                break;
            }
            while (read < end && *read != '\r' && *read != '\n' && *read != 0)
                *write++ = *read++;
        }
        if (read < end && *read == 0)
            ++read;
        *write++ = 0;
        AddItem(item);
    }
}
