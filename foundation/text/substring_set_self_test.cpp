/*
 * Checks the substring set against a plain search for each string in turn. One generator supplies
 * both the strings and the texts, and the strings are kept in a vector in the order they were
 * added, because the parity of an index decides whether that string is searched with or without
 * case.
 */
#include "foundation/text/substring_set_self_test.h"

#include "foundation/text/search.h"
#include "foundation/text/substring_set.h"
#include "foundation/foundation_result.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kStrings = 2000;
constexpr int kTexts = 50;

// Short texts over a small alphabet, so that many strings share a first byte.
std::string RandomText(std::mt19937& random, size_t minLength, size_t maxLength)
{
    static const char kAlphabet[] = "abcdefgHIJKLM";
    std::uniform_int_distribution<size_t> length(minLength, maxLength);
    // sizeof counts the closing NUL, so 14 - 2 = 12 is the index of the last of the 13 letters.
    std::uniform_int_distribution<size_t> letter(0, sizeof kAlphabet - 2);
    std::string text(length(random), ' ');
    for (char& c : text)
        c = kAlphabet[letter(random)];
    return text;
}

// Where the earliest of the strings starts in text, by one search per string.
const char* EarliestBySearches(const std::vector<std::string>& strings, const std::string& text)
{
    const char* earliest = nullptr;
    for (size_t i = 0; i < strings.size(); ++i) {
        const char* at = i % 2 ? StrFindNoCase(text.c_str(), strings[i].c_str(), static_cast<int32_t>(strings[i].size()))
                               : std::strstr(text.c_str(), strings[i].c_str());
        if (at && (!earliest || at < earliest))
            earliest = at;
    }
    return earliest;
}

}  // namespace

int TestMultiSub()
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(20031);
    std::vector<std::string> strings;
    CSubstringSet set;
    for (int i = 0; i < kStrings; ++i) {
        strings.push_back(RandomText(random, 3, 8));
        // Even indexes are case-sensitive; EarliestBySearches must use the same split.
        set.Add(strings.back().c_str(), i % 2 == 0);
    }
    for (int i = 0; i < kTexts; ++i) {
        std::string text = RandomText(random, 20, 400);
        const char* position = nullptr;
        uint32_t code = 0;
        const char* found = set.Find(text.c_str(), &position, &code);
        const char* expected = EarliestBySearches(strings, text);
        // Only positions are compared with the plain search, since several strings may start at
        // the same place. The code must lead back to the very pointer Find returned.
        if (!found ? expected != nullptr : position != expected || set.GetAt(code) != found)
            return kFoundationFailed;
    }
    // Duplicates count too, so a lower count means that an Add was refused.
    return set.count == kStrings ? kFoundationOk : kFoundationFailed;
}
