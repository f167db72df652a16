// The items of a string list as texts, for the list tests' comparisons.
#pragma once

#include "foundation/containers/sz_list.h"

#include <cstdint>
#include <string>
#include <vector>

// Null items read "<null>".
inline std::vector<std::string> Items(const CSZListBase& list)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.count; ++i)
        texts.push_back(list.items[i] ? list.items[i] : "<null>");
    return texts;
}
