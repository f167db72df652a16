// The spam blocker's word sets: the dictionary with its acronyms and brands,
// the known header names and HTML words, and the random text generator.
#include "spam/english_dictionary.h"
#include "spam/known_header_names.h"
#include "spam/known_html_words.h"
#include "spam/word_list_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the word sets by lookup and the text generator by the properties of its output instead of
// a stored sample. The dictionary test grows one object step by step, so the answer expected for a
// word depends on which Add call has already run. The generator tests cut the output into letter
// runs with Words, judge their shape with IsLowerWord, and look them up in the same object that
// produced them. Seeds are fixed, so a failing run can be repeated.
TEST(EnglishDictionary, FindsWordsAcronymsAndBrandsButNoMadeUpWords)
{
    CEnglishDictionary dictionary;
    for (const char* word : {"zoom", "aback", "ZOOM", "Zone", "linux", "at&t"})
        EXPECT_TRUE(dictionary.Contains(word)) << word;
    // "lego" and "voip" are absent only until the Add calls below, so this loop has to run first.
    // "zoomzoom" shows that a known word repeated is not itself a word.
    for (const char* word : {"zqxv", "blorf", "vvqq", "", "zoomzoom", "lego", "voip"})
        EXPECT_FALSE(dictionary.Contains(word)) << word;
    EXPECT_FALSE(dictionary.Contains(nullptr));

    dictionary.AddAcronyms();
    EXPECT_TRUE(dictionary.Contains("voip"));
    EXPECT_TRUE(dictionary.Contains("XHTML"));
    // Acronyms and brands are separate additions: after the first one a brand is still unknown.
    EXPECT_FALSE(dictionary.Contains("lego"));
    dictionary.AddBrands();
    EXPECT_TRUE(dictionary.Contains("Lego"));
    EXPECT_TRUE(dictionary.Contains("zdnet"));
    EXPECT_FALSE(dictionary.Contains("zqxv"));
}

TEST(KnownWords, HeaderNamesAndHTMLWordsAreFoundWithoutCase)
{
    const CWordSet& headers = KnownHeaderNames();
    EXPECT_EQ(&headers, &KnownHeaderNames()) << "one set for the process";
    for (const char* name : {"Received-SPF:", "received-spf:", "X-Virus-Scanned:", "X-MDDSN-Message::",
                             "acceptlanguage:", "X-TWK-RULEMATCHED:", "Subject:", "DKIM-Signature:"})
        EXPECT_TRUE(headers.Contains(name)) << name;
    // The colon is part of the stored name: "Subject:" is found above, "Subject" is not.
    for (const char* name : {"Subject", "X-Spam-Bait:", "X-Mailer", ""})
        EXPECT_FALSE(headers.Contains(name)) << name;

    const CWordSet& html = KnownHTMLWords();
    for (const char* word : {"TABLE", "table", "bgcolor", "![if", "![endif]", "javascript", "php", "twml"})
        EXPECT_TRUE(html.Contains(word)) << word;
    for (const char* word : {"blink2", "tabel", "script>", ""})
        EXPECT_FALSE(html.Contains(word)) << word;
}

bool IsLowerWord(const std::string& word)
{
    if (word.size() < 2 || word.size() > 11)
        return false;
    for (char c : word)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

TEST(WordListText, LoadsDistinctRandomWordsAndARankTableEndingInOne)
{
    CWordListText text(7);
    // The rank table is empty until LoadWordList fills it; the same entry is 1 afterwards.
    EXPECT_EQ(text.RankWeight(CWordListText::kRanks - 1), 0);
    text.LoadWordList(3);
    ASSERT_EQ(text.WordCount(), 3);
    std::set<std::string> words;
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsLowerWord(text.Word(i))) << text.Word(i);
        words.insert(text.Word(i));
    }
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(text.RankWeight(CWordListText::kRanks - 1), 1);
    // Starts at 1 because each weight is compared with the one before it. With the last weight at
    // 1, a table that never falls has no weight above 1.
    for (int32_t rank = 1; rank < CWordListText::kRanks; ++rank)
        ASSERT_GE(text.RankWeight(rank), text.RankWeight(rank - 1)) << rank;
    const std::string first = text.Word(0);
    text.LoadWordList(2);
    text.LoadWordList(5);
    EXPECT_EQ(text.WordCount(), 5);
    EXPECT_EQ(text.Word(0), first) << "a larger list keeps its words";
}

// The words of a generated text: runs of letters (a punctuation mark is
// not always followed by a blank).
std::vector<std::string> Words(const CStr& text)
{
    // The last element is the word being built, so the vector starts with one empty string. For
    // "Hi, you" the comma closes "Hi" by adding an empty string, the blank then adds nothing, and
    // "you" fills it.
    std::vector<std::string> words(1);
    for (char c : text.View()) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            words.back() += c;
        else if (!words.back().empty())
            words.emplace_back();
    }
    // Text that ends in a blank or a mark, or is empty, leaves an unused empty string here.
    if (words.back().empty())
        words.pop_back();
    return words;
}

TEST(WordListText, GeneratesSentencesThenJunkWordsTheSameForTheSameSeed)
{
    CWordListText text(92);
    text.LoadWordList(12000);
    text.GenerateText(20, 11, 1);
    const std::vector<std::string> words = Words(text.text);
    // An assertion that stops the test, because the checks below index words up to 20: twenty
    // words of sentences and one junk word.
    ASSERT_EQ(words.size(), 21u) << text.text.data;
    EXPECT_NE(text.text.data[0], ' ');
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.text.data[0]))) << "a text begins a sentence";
    const std::string generated(text.text.View());
    EXPECT_NE(generated.find_first_of(",?!:'\"."), std::string::npos) << "a sentence ends";
    EXPECT_EQ(generated.find_first_not_of(" abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ,?!:'\"."),
              std::string::npos);
    for (size_t i = 0; i < 20; ++i) {
        const std::string& word = words[i];
        std::string lower = word;
        // Only the first letter is lowered, so a capital anywhere else in the word still fails
        // IsLowerWord.
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        EXPECT_TRUE(IsLowerWord(lower)) << word;
        EXPECT_TRUE(text.Holds(lower.c_str())) << word;
    }
    EXPECT_TRUE(IsLowerWord(words[20]));
    EXPECT_TRUE(text.Holds(words[20].c_str()));
    // Holds also answers true for the junk word, so it can't tell junk from list words; the list
    // itself has to be scanned.
    bool inList = false;
    for (int32_t i = 0; i < text.WordCount(); ++i)
        inList |= words[20] == text.Word(i);
    EXPECT_FALSE(inList) << "a junk word is not one of the list";
    EXPECT_EQ(text.text.data[text.text.length - 1], ' ');

    CWordListText again(92);
    again.LoadWordList(12000);
    again.GenerateText(20, 11, 1);
    EXPECT_EQ(std::string(again.text.View()), std::string(text.text.View()));

    // Appended, never replaced; a short list and a sentence length of 0 are safe.
    CWordListText small(1);
    small.LoadWordList(2);
    small.GenerateText(50, 0, 0);
    small.GenerateText(5, 3, 2);
    // 50 + 0 words from the first call and 5 + 2 from the second make 57. Had the second call
    // replaced the text, 7 would remain; had the two texts joined without a separator, two words
    // would merge into one and give 56.
    EXPECT_EQ(Words(small.text).size(), 57u);
}

} // namespace
