// Replacing every occurrence of a text inside a std::string.
#pragma once

#include "foundation/text/search.h"

#include <string>
#include <string_view>

// text with every occurrence of from (not empty) replaced by to, left to
// right; what a replacement inserts is not searched again. text is taken by
// value: only the result holds the replacements.
[[nodiscard]] inline std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ReplaceAll with from found whatever its ASCII case.
[[nodiscard]] inline std::string ReplaceAllNoCase(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = FindNoCaseFrom(text, from); at != std::string::npos;
         at = FindNoCaseFrom(text, from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
