/*
 * Writes a row of numbers as a short word, one character for each change of size class; a row that
 * is too long gives an empty word.
 */
#include "spam/spam_shape_word.h"

#include <algorithm>

namespace {

constexpr int32_t kShapeCodeStep = 12;
constexpr int32_t kShapeCodeMax = 16;

int32_t ShapeCode(int32_t value)
{
    // 1 to 11 give 1, 12 gives 2, and 180 or more gives 16.
    return value <= 0 ? 0 : std::min(value / kShapeCodeStep + 1, kShapeCodeMax);
}

}  // namespace

std::string SpamShapeWord(std::span<const int32_t> values)
{
    if (values.size() > kSpamShapeMaxValues)
        return {};
    std::string word = "st_";
    int32_t previous = 0;
    for (const int32_t value : values) {
        const int32_t code = ShapeCode(value);
        // Codes 0 to 8 are written as digits, 9 to 16 as 'j' to 'q'. Repeats and leading zeros
        // write nothing: {0, 5, 7, 30} has the codes 0, 1, 1, 3 and gives "st_13".
        if (code != previous)
            word.push_back(code <= 8 ? static_cast<char>('0' + code) : static_cast<char>('j' + code - 9));
        previous = code;
    }
    return word;
}
