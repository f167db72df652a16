/*
 * Checks hashed word sets that store their words in small letters and find them whatever the case
 * of their ASCII letters. The plain set starts empty, while the common-word, e-mail and
 * proper-name sets come filled and are tested with words that must be found and near misses that
 * must not. BlankKnownWords is tested on top of them: it looks up the words of a text in up to two
 * sets and overwrites the known ones. The Words helper lists a set through ForEach, which shows
 * counts and duplicates that a lookup cannot.
 */
#include "foundation/text/word_set.h"

#include "foundation/text/proper_name_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The order is whatever ForEach gives, so the tests use only the number of entries and how often a
// word occurs.
std::vector<std::string> Words(const CWordSet& set)
{
    std::vector<std::string> words;
    set.ForEach([&](CNamedItem* item) { words.push_back(item->name); });
    return words;
}

TEST(WordSetTest, CommonWordsAreFoundWhateverTheirCase)
{
    CCommonWordSet set(256);
    for (const char* word : {"ABOUT", "about", "AbOuT", "BECAUSE", "a", "youre", "Shouldnt", "theyre",
                             "1st", "2ND", "3rd", "11TH", "31st", "9th"})
        EXPECT_TRUE(set.Contains(word)) << word;
    // Near misses: a word cut short, one letter too many, ordinals outside 1 to 31, and "you're",
    // which is not found although "youre" is.
    for (const char* word : {"abou", "aboutt", "zebra", "32nd", "0th", "you're", ""})
        EXPECT_FALSE(set.Contains(word)) << word;
    EXPECT_EQ(set.Find(nullptr), nullptr);
    EXPECT_EQ(set.Find(""), nullptr);
}

TEST(WordSetTest, EmailStopWordsAddMailWordsAndDateNamesOfThreeLanguages)
{
    CEmailStopWordSet set;
    for (const char* word : {"because", "Regards", "MAILTO", "bcc", "fwd", "Sun", "Thu", "Dec", "December",
                             "S\xC3\xB8n", "L\xC3\xB8r", "Okt", "Desember", "Mars", "Die", "Dez",
                             "M\xC3\xA4r", "M\xC3\xA4rz", "Avr", "Avril", "Dezember"})
        EXPECT_TRUE(set.Contains(word)) << word;
    // Date names are matched only in the listed forms: "Sun" and "December" are in the set,
    // "Monday" and "Tues" are not.
    for (const char* word : {"Regard", "Monday", "Tues", "Sonntag", "Mae"})
        EXPECT_FALSE(set.Contains(word)) << word;
    // 161 common words, 21 mail words, and 8 + 12 + 12 names in each language.
    EXPECT_EQ(Words(set).size(), 161u + 21u + 3u * 32u);
}

TEST(WordSetTest, CommonSetHoldsItsWordsOnceAndLowerCased)
{
    CCommonWordSet set(256);
    std::vector<std::string> words = Words(set);
    EXPECT_EQ(words.size(), 161u);
    for (const std::string& word : words) {
        for (char c : word)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << word;
        // Add does not refuse duplicates, so a word listed twice in the built-in table would show
        // up here.
        EXPECT_EQ(std::count(words.begin(), words.end(), word), 1) << word;
    }
    for (int day = 1; day <= 31; day++) {
        // The numbers 11, 12 and 13 take "th" despite their last digit: 21 gives "21st" but 11
        // gives "11th".
        const char* suffix = (day % 10 == 1 && day != 11)   ? "st"
                             : (day % 10 == 2 && day != 12) ? "nd"
                             : (day % 10 == 3 && day != 13) ? "rd"
                                                            : "th";
        EXPECT_TRUE(set.Contains((std::to_string(day) + suffix).c_str())) << day;
    }
}

TEST(WordSetTest, PlainSetStartsEmptyAndKeepsDuplicates)
{
    CWordSet set(1);  // one bucket: every lookup walks the same chain
    EXPECT_TRUE(Words(set).empty());
    EXPECT_FALSE(set.Contains("about"));
    EXPECT_EQ(set.Add(static_cast<const char*>(nullptr)), nullptr);

    CNamedItem* first = set.Add("Word");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "word");
    // Adding the same word again makes a second entry instead of returning the first. Find then
    // gives the newer one, and with a single bucket this cannot be down to the words landing in
    // different chains.
    CNamedItem* second = set.Add("WORD");
    set.Add("other");
    EXPECT_EQ(Words(set).size(), 3u);
    EXPECT_EQ(set.Find("wOrD"), second);  // the later of the two

    // The help generator's use: common words plus its own, either case.
    CCommonWordSet stopWords(256);
    // Added words join the built-in ones, so both kinds must be found afterwards.
    stopWords.Add("consider");
    EXPECT_TRUE(stopWords.Contains("Consider"));
    EXPECT_TRUE(stopWords.Contains("ALL"));
}


TEST(WordSetTest, BlankKnownWordsBlanksWholeWordsOnlyAndKeepsPlaces)
{
    // The sets hold small letters while the texts use mixed case, so matching has to fold the
    // text's ASCII letters.
    CWordSet first(16);
    first.Add("Kari");
    first.Add("hansen");
    CWordSet second(16);
    second.Add("bjørn");
    struct Case {
        const char* text;
        const CWordSet* first;
        const CWordSet* second;
        const char* blanked;
    } cases[] = {
        {"Kari Hansen wrote", &first, nullptr, "            wrote"},
        {"KARI, hansen; Karianne hansenfamily", &first, nullptr, "    ,       ; Karianne hansenfamily"},
        {"bjørn kari bjørnar", nullptr, &second, "       kari bjørnar"},
        {"bjørn kari", &first, &second, "           "},
        {"2kari kari2 kari", &first, nullptr, "2kari kari2     "},
        {"Kari", nullptr, nullptr, "Kari"},
        {"", &first, &second, ""},
    };
    // Each byte of a known word becomes one space, so the length and all later positions stay the
    // same: "bjørn" is six bytes in UTF-8 and leaves six spaces. Digits belong to a word, which is
    // why "2kari" and "kari2" stay. A null set is skipped.
    for (const Case& c : cases) {
        std::string text = c.text;
        BlankKnownWords(text.data(), static_cast<int32_t>(text.size()), c.first, c.second);
        EXPECT_EQ(text, c.blanked) << c.text;
    }
}

TEST(WordSetTest, ProperNamesHoldEnglishAndNorwegianNamesInSmallLetters)
{
    // "MARY" is found because its letters are ASCII; "ødegård" is found because its other letters
    // are already small.
    CProperNameSet names;
    for (const char* name : {"James", "MARY", "smith", "Hansen", "Ingrid", "ødegård", "bjørn", "sæther"})
        EXPECT_TRUE(names.Contains(name)) << name;
    // Only ASCII letters fold in a lookup: a text is folded before it is looked up.
    for (const char* word : {"meeting", "budget", "tomorrow", "", "Ødegård"})
        EXPECT_FALSE(names.Contains(word)) << word;
}

}  // namespace
