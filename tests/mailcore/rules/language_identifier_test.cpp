/*
 * Checks how a text is given a language: it is prepared (lowered, squeezed, cut, listed names
 * blanked), ranked against the loaded configuration, and the answer is turned into an index into
 * the language list. The fixture loads the shipped configuration before each of its tests, and
 * IndexOf folds result code and index into one number to compare. Expected numbers such as 1 for
 * French, 2 for German and 13 for English are places in that list, so they hold only while its
 * order does.
 */
#include "foundation/files/plain_text_document.h"
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kLanguageData = std::string(SourceFolder()) + "/tests/mailcore/data/language/";
const std::string kLanguageConfig = std::string(SourceFolder()) + "/data/language/textcat.cfg";

// Reads in binary mode so the bytes reach the identifier unchanged. A missing file gives an empty
// string, so callers have to notice that themselves.
std::string ReadLanguageFixture(const std::string& name)
{
    std::ifstream file(kLanguageData + name + ".txt", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class LanguageIdentifierTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with an unloaded
    // identifier.
    void SetUp() override { ASSERT_EQ(identifier.Load(kLanguageConfig.c_str()), kLanguageOk); }

    // The index ClassifyText gives, or -100 - result when it fails.
    int32_t IndexOf(const std::string& text)
    {
        // Starts at a value that is neither an index nor the -1 for no language, so a successful
        // call that left it unset would show.
        int32_t index = -50;
        double score = 0;
        int result = identifier.ClassifyText(text.data(), static_cast<int32_t>(text.size()), &index, &score);
        if (result != kLanguageOk)
            return -100 - result;
        // The score is not graded: 1.0 when a language was found, 0.0 when none was.
        EXPECT_EQ(score, index >= 0 ? 1.0 : 0.0);
        return index;
    }

    CLanguageIdentifier identifier;
};

TEST_F(LanguageIdentifierTest, EachFixtureIsClassifiedAsItsLanguage)
{
    ASSERT_EQ(identifier.LanguageCount(), 20);
    for (int32_t i = 0; i < identifier.LanguageCount(); ++i) {
        const CLanguage* language = identifier.Language(i);
        // The fixture file is named after the language's fingerprint, so a language added to the
        // configuration needs a text of that name, and the count above has to follow.
        std::string text = ReadLanguageFixture(language->fingerprintName);
        ASSERT_FALSE(text.empty()) << language->fingerprintName;
        EXPECT_EQ(IndexOf(text), i) << language->fingerprintName;
    }
}

TEST_F(LanguageIdentifierTest, ShortUnknownAndEmptyTexts)
{
    // Too little text and text without words are both successful calls that name no language,
    // unlike the empty text below, which is an error.
    EXPECT_EQ(IndexOf("Hi there"), -1);
    EXPECT_EQ(IndexOf("12345 67890 !!! ??? 12345 67890 12345"), -1);
    EXPECT_EQ(IndexOf(""), -100 - kLanguageNoText);
    int32_t index = 7;
    EXPECT_EQ(identifier.ClassifyText(nullptr, 0, &index, nullptr), kLanguageNoText);
}

TEST_F(LanguageIdentifierTest, QuotedOriginalBelowTheSeparatorIsCutOff)
{
    std::string reply = "Yes, that suits me well. I will see you at the office early tomorrow morning.\r\n";
    // The German part is repeated three times to outweigh the short English reply; if it were not
    // cut off, the answer would be 2 instead of 13.
    std::string quoted = "\r\n-----Original Message-----\r\n" + ReadLanguageFixture("german") +
                         ReadLanguageFixture("german") + ReadLanguageFixture("german");
    EXPECT_EQ(IndexOf(reply + quoted), 13);
    // A separator within the first 56 bytes is the message itself.
    EXPECT_EQ(IndexOf("-----Original Message-----\r\n" + ReadLanguageFixture("german")), 2);

    CStr prepared("  Hello there, this is my answer to the question you all asked.\r\n\r\n----- Original Message -----\r\nFrom: x");
    identifier.PrepareText(prepared);
    EXPECT_STREQ(prepared.data, "hello there, this is my answer to the question you all asked.");
}

TEST_F(LanguageIdentifierTest, PreparedTextIsSqueezedLoweredAndCut)
{
    struct Case {
        const char* text;
        const char* prepared;
    } cases[] = {
        {"Cost: 100 (GBP)  £20 + €30\t\tNOW", "cost gbp now"},
        {"  ÆRLIG Ødegård skrev <mail@host> [ok]  ", "ærlig skrev mail host ok"},
        {"Tom Hansen and Kari Nordmann wrote", "and nordmann wrote"},
    };
    // Digits, signs and brackets become blanks and runs of blanks shrink to one, so "100 (GBP)
    // £20" leaves "gbp". Listed names vanish as whole words: Tom, Hansen and Kari go, while
    // Nordmann stays.
    for (const Case& c : cases) {
        CStr prepared(c.text);
        identifier.PrepareText(prepared);
        EXPECT_STREQ(prepared.data, c.prepared) << c.text;
    }
    // A long text keeps at most 4096 bytes and ends before a cut word.
    std::string longText;
    // Each round adds 8 bytes, so the text ends at 6000 bytes, well over the limit, and the last 7
    // bytes kept must be one whole word.
    while (longText.size() < 6000)
        longText += "abcdefg ";
    CStr prepared(static_cast<int32_t>(longText.size()), longText.data());
    identifier.PrepareText(prepared);
    EXPECT_LE(prepared.length, 4096);
    EXPECT_EQ(std::string(prepared.data).substr(prepared.length - 7), "abcdefg");
}

TEST_F(LanguageIdentifierTest, Latin1TextIsReadAsItsLetters)
{
    // The German fixture with its umlauts and sharp s as single Latin-1 bytes.
    std::string utf8 = ReadLanguageFixture("german");
    std::string latin1;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Letters from U+00C0 to U+00FF are 0xC3 and a second byte in UTF-8; adding 0x40 to that
        // byte gives the Latin-1 code. For ü, 0xBC + 0x40 = 0xFC. Other bytes are copied.
        if (static_cast<unsigned char>(utf8[i]) == 0xC3 && i + 1 < utf8.size())
            latin1 += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
        else
            latin1 += utf8[i];
    }
    // Guards the test itself: without such a letter in the fixture, nothing would have been
    // converted.
    ASSERT_NE(latin1, utf8);
    EXPECT_EQ(IndexOf(latin1), 2);
    // The literal is split after \xDF because the e that follows would be read as another hex
    // digit.
    CStr prepared("Gr\xFC\xDF" "e aus K\xF6ln");
    identifier.PrepareText(prepared);
    EXPECT_STREQ(prepared.data, "gr\xC3\xBC\xC3\x9F" "e aus k\xC3\xB6ln");
}

TEST_F(LanguageIdentifierTest, PersonalNamesAreBlankedBeforeRanking)
{
    // Names from the built-in list carry no weight: the German words decide.
    std::string names;
    // Twelve rounds of ten name words make 120, far more than the German sentence has, so names
    // that still counted could sway the ranking.
    for (int i = 0; i < 12; ++i)
        names += "James Smith, Mary Johnson, Robert Williams, Linda Brown, Michael Jones, ";
    std::string text = names + "Die Besprechung morgen wird auf zehn Uhr verschoben, weil der Leiter nicht "
                               "früher kommen kann und wir über den Haushalt sprechen wollen.";
    EXPECT_EQ(IndexOf(text), 2);
}

TEST_F(LanguageIdentifierTest, TheFirstCandidateOfAnAnswerWins)
{
    // Order in the answer decides, not order in the list: the two Chinese names give 5 or 4
    // depending on which stands first. A name that is not in the list is passed over, so
    // "[xx-klingon][danish]" gives 8.
    struct Case {
        const char* answer;
        int32_t index;
    } cases[] = {
        {"[chinese-gb2312][chinese-big5]", 5},
        {"[chinese-big5][chinese-gb2312]", 4},
        {"[english][german]", 13},
        {"[xx-klingon][danish]", 8},
        {"[Czech-ISO8859_2]", 15},
        {"UNKNOWN", -1},
        {"unknown", -1},
        {"SHORT", -1},
        {"[]", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identifier.IndexOfAnswer(c.answer), c.index) << c.answer;
}

TEST_F(LanguageIdentifierTest, PlainTextDocumentsAreClassifiedAndOthersRefused)
{
    CPlainTextDocument document;
    int32_t index = -5;
    double score = 0;
    // A document that has no text yet is refused with a result code; the same document is
    // classified once its text is set.
    EXPECT_EQ(identifier.Classify(document, &index, &score), kLanguageNoText);
    std::string text = ReadLanguageFixture("french");
    document.text = std::make_unique<CStr>(static_cast<int32_t>(text.size()), text.data());
    EXPECT_EQ(identifier.Classify(document, &index, &score), kLanguageOk);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(score, 1.0);
}

TEST(LanguageIdentifierLoadTest, AMissingConfigurationFailsAndListsNoLanguage)
{
    // Uses a plain TEST with its own identifier, since the fixture would load the real
    // configuration first. The text is fit to rank, so kLanguageNoAnswer comes from the failed
    // load.
    CLanguageIdentifier identifier;
    EXPECT_EQ(identifier.Load("/nonexistent/textcat.cfg"), kLanguageLoadFailed);
    EXPECT_EQ(identifier.LanguageCount(), 0);
    int32_t index = 0;
    EXPECT_EQ(identifier.ClassifyText("some words of text to rank here", 31, &index, nullptr), kLanguageNoAnswer);
}

}  // namespace
