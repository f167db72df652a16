// The shape word of a short series of sizes (the lengths of a message's
// first lines): the spam shape agents learn messages by it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The most values a series may have to give a word.
inline constexpr size_t kSpamShapeMaxValues = 11;

// "st_" followed by one character for each value whose code differs from
// the previous value's (the first compared with 0): the code is 0 for 0,
// else value / 12 + 1 up to 16, written "0", "1" to "8", then "j" to "q".
// Empty for more than kSpamShapeMaxValues values.
std::string SpamShapeWord(std::span<const uint32_t> values);
