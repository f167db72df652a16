// Trimming the characters of a set from both ends of a text.
#pragma once

#include <string_view>

// What TrimmedView takes off by default: blank, tab, CR and LF.
inline constexpr std::string_view kTrimBlanks = " \t\r\n";

// The blanks inside one line: blank and tab.
inline constexpr std::string_view kTrimSpaceTab = " \t";

// text without the characters of set at its start and its end; empty when it
// holds nothing else. The view points into text.
inline std::string_view TrimmedView(std::string_view text, std::string_view set = kTrimBlanks)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}
