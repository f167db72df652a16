// Message bodies for the mail-fetching benchmarks: lines of 76 characters,
// every fortieth starting with a dot (so that POP3 dot-stuffs it).
#pragma once

#include <string>

// text (a header block with its empty line) with body lines appended while
// the whole stays within bytes.
inline std::string WithBodyLines(std::string text, size_t bytes)
{
    int line = 0;
    while (text.size() + 78 <= bytes) {
        std::string row(76, static_cast<char>('a' + line % 26));
        if (line % 40 == 0)
            row[0] = '.';
        text += row + "\r\n";
        ++line;
    }
    return text;
}
