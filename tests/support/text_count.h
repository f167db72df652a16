// Counting the places a text holds a part, for the tests' checks.
#pragma once

#include <string>

// Occurrences of part in text, overlapping ones included.
inline int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
