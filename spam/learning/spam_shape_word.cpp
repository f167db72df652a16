/*
 * Encodes a series of sizes as a short word by putting each into a coarse step and writing a
 * character only where the step changes.
 */
#include "spam/learning/spam_shape_word.h"

#include <algorithm>

namespace {

constexpr uint32_t kShapeCodeStep = 12;
constexpr uint32_t kShapeCodeMax = 16;

uint32_t ShapeCode(uint32_t value)
{
    return value == 0 ? 0 : std::min(value / kShapeCodeStep + 1, kShapeCodeMax);
}

}  // namespace

std::string SpamShapeWord(std::span<const uint32_t> values)
{
    if (values.size() > kSpamShapeMaxValues)
        return {};
    std::string word = "st_";
    uint32_t previous = 0;
    for (const uint32_t value : values) {
        const uint32_t code = ShapeCode(value);
        // The sizes 5, 30, 31, 0 have the codes 1, 3, 3, 0 and give "st_130"; a leading 0 writes
        // nothing.
        if (code != previous)
            word.push_back(code <= 8 ? static_cast<char>('0' + code) : static_cast<char>('j' + code - 9));
        previous = code;
    }
    return word;
}
