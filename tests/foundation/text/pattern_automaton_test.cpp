/*
 * Tests a search for many patterns at once that ignores letter case, comparing it with fixed
 * answers and with two plain searches that look for the patterns one by one. Patterns are added
 * first, Build follows the last of them, and only then is a text searched. Find gives the index of
 * the pattern that ends first, FindAll marks every pattern that occurs, and Occurs tells only
 * whether there is one. The random tests use fixed seeds, so a failing round comes back on the
 * next run.
 */
#include "foundation/text/pattern_automaton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

// The reference answer: the pattern whose first occurrence ends first, the
// lowest index on a tie, found by searching a folded copy pattern by pattern.
int32_t NaiveFind(const std::vector<std::string>& patterns, const std::string& text)
{
    std::string folded = text;
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first; bytes from 0x80 up may be negative as plain char.
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t bestEnd = std::string::npos;
    int32_t best = -1;
    for (size_t i = 0; i < patterns.size(); ++i) {
        std::string pattern = patterns[i];
        for (char& c : pattern)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The first occurrence is enough: a pattern's length is fixed, so its earliest start is
        // also its earliest end.
        size_t at = folded.find(pattern);
        // The strict comparison keeps the lower index on a tie: in "ushers" both "he" (at 2) and
        // "she" (at 1) end at offset 4, so whichever was listed first stays.
        if (at != std::string::npos && (bestEnd == std::string::npos || at + pattern.size() < bestEnd)) {
            bestEnd = at + pattern.size();
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

// The reference of FindAll: whether each pattern occurs in a folded copy.
std::vector<uint8_t> NaiveFindAll(const std::vector<std::string>& patterns, const std::string& text)
{
    auto fold = [](std::string value) {
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    };
    std::vector<uint8_t> found;
    // An empty pattern would get an entry here and count as found, while the automaton gives it no
    // index. The two agree only for lists without empty patterns.
    for (const std::string& pattern : patterns)
        found.push_back(fold(text).find(fold(pattern)) != std::string::npos);
    return found;
}

TEST(PatternAutomatonTest, FindsTheEarliestEndingPatternWithoutCase)
{
    // What counts is the end, not the start: in "xabcd" the pattern "bc" ends at 4 and "abcd" at
    // 5, so index 1 wins although "abcd" starts earlier. Of two equal patterns the first is
    // reported, and with "" ahead of "x" the answer 0 belongs to "x".
    struct Case {
        std::vector<std::string> patterns;
        std::string text;
        int32_t index;
    } cases[] = {
        {{"he", "she", "his", "hers"}, "ushers", 0},
        {{"she", "his", "hers"}, "ushers", 0},
        {{"hers", "he"}, "ushers", 1},
        {{"VIAGRA", "offer"}, "Special Viagra OFFER", 0},
        {{"abcd", "bc"}, "xabcd", 1},
        {{"a\xC3\xA6", "\xFF\x01"}, "xxA\xC3\xA6", 0},
        {{"needle"}, "no match in this haystack", -1},
        {{"ab", "ab"}, "ab", 0},
        {{"", "x"}, "x", 0},
        {{}, "anything", -1},
    };
    for (const Case& c : cases) {
        CPatternAutomaton automaton;
        for (const std::string& pattern : c.patterns)
            automaton.Add(pattern);
        automaton.Build();
        EXPECT_EQ(automaton.Find(c.text.data(), static_cast<int32_t>(c.text.size())), c.index) << c.text;
    }
}

TEST(PatternAutomatonTest, AgreesWithASearchPatternByPatternOnRandomTexts)
{
    std::mt19937 random(7);
    auto word = [&random](size_t length) {
        std::string text;
        // So few letters make short patterns overlap, repeat and differ only in case. The
        // remainder stays below 7, which leaves out the literal's closing NUL.
        for (size_t i = 0; i < length; ++i)
            text += "abcAB c"[random() % 7];
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> patterns;
        CPatternAutomaton automaton;
        for (int i = 0, n = 1 + random() % 8; i < n; ++i) {
            patterns.push_back(word(1 + random() % 4));
            automaton.Add(patterns.back());
        }
        automaton.Build();
        std::string text = word(random() % 40);
        EXPECT_EQ(automaton.Find(text.data(), static_cast<int32_t>(text.size())), NaiveFind(patterns, text))
            << text;
        // Every pattern that occurs, the ones inside others and repeated ones too.
        const std::vector<uint8_t> expected = NaiveFindAll(patterns, text);
        // Starts with a fixed size and all ones, so the comparison below holds only if FindAll
        // sets the size and clears old marks itself.
        std::vector<uint8_t> found(3, 1);
        // The result counts patterns that occur, not their occurrences.
        EXPECT_EQ(automaton.FindAll(text.data(), static_cast<int32_t>(text.size()), found),
                  std::count(expected.begin(), expected.end(), 1))
            << text;
        EXPECT_EQ(found, expected) << text;
        EXPECT_EQ(automaton.Occurs(text.data(), static_cast<int32_t>(text.size())), NaiveFind(patterns, text) >= 0)
            << text;
    }
}

// Long texts are walked in several stretches side by side: occurrences
// across the stretches' borders, at the very start and end, are all found.
TEST(PatternAutomatonTest, FindAllSeesOccurrencesAcrossLongTexts)
{
    std::mt19937 random(17);
    for (int round = 0; round < 20; ++round) {
        const size_t length = 4090 + random() % 9000;
        std::string text(length, '.');
        for (char& c : text)
            c = "xyz ."[random() % 5];
        std::vector<std::string> patterns = {"needle", "Haystack", "pin", "x.y.z", "zzzzzzzzzzzzzzzzzzzz", "q"};
        // Each pattern but the last put where a stretch of a quarter of the
        // text ends, or at either end of the text.
        for (size_t i = 0; i + 1 < patterns.size(); ++i) {
            const std::string& pattern = patterns[i];
            // The quarter is rounded up: a length of 4090 gives 1023, so the borders are 1023,
            // 2046 and 3069.
            const size_t quarter = (length + 3) / 4 * (1 + random() % 3);
            // Off the ends, the start lies between size - 1 bytes before the border and the border
            // itself: "needle" at 1018 has five bytes before 1023 and one after.
            const size_t at = random() % 3 == 0 ? (random() % 2 ? 0 : length - pattern.size())
                                                : quarter - random() % pattern.size();
            if (random() % 4)
                text.replace(at, pattern.size(), pattern);
        }
        CPatternAutomaton automaton;
        for (const std::string& pattern : patterns)
            automaton.Add(pattern);
        automaton.Build();
        std::vector<uint8_t> found;
        // Taken from the finished text, since a later pattern may overwrite an earlier one and
        // about one in four is not placed.
        const std::vector<uint8_t> expected = NaiveFindAll(patterns, text);
        EXPECT_EQ(automaton.FindAll(text.data(), static_cast<int32_t>(text.size()), found),
                  std::count(expected.begin(), expected.end(), 1))
            << "round " << round;
        EXPECT_EQ(found, expected) << "round " << round;
        // The same text with one pattern alone, placed last or not at all.
        CPatternAutomaton one;
        one.Add("needle");
        one.Build();
        EXPECT_EQ(one.Occurs(text.data(), static_cast<int32_t>(text.size())), expected[0] != 0) << "round " << round;
    }
}

TEST(PatternAutomatonTest, CountsPatternsAndTheLongest)
{
    CPatternAutomaton automaton;
    // An automaton without patterns can be searched even before Build.
    EXPECT_EQ(automaton.Find("text", 4), -1);
    automaton.Add("");
    automaton.Add("four");
    automaton.Add("sixsix");
    // The empty pattern is not counted, so "four" has index 0 and "sixsix" index 1.
    EXPECT_EQ(automaton.Count(), 2);
    EXPECT_EQ(automaton.LongestPattern(), 6);
    automaton.Build();
    EXPECT_EQ(automaton.Find(nullptr, 0), -1);
    EXPECT_EQ(automaton.Find("FOURsix", 7), 0);
    std::vector<uint8_t> found;
    // Even an empty text leaves one zero per pattern in the result.
    EXPECT_EQ(automaton.FindAll(nullptr, 0, found), 0);
    EXPECT_EQ(found, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(automaton.FindAll("sixSIX four", 11, found), 2);
    EXPECT_EQ(found, (std::vector<uint8_t>{1, 1}));
}

}  // namespace
