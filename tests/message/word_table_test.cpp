/*
 * Checks CWordTable, which counts words, and RewrapText, which cuts long lines. Words reach the
 * table through AddText, Increment, ParseText or another table, and the tests read them back
 * through Counts as an ordinary map. The tokenizer tests pin down which pieces of a text become
 * words under each flag; the later ones cover lookup, hashing, the text form and moving entries
 * between tables. Several tables have a single bucket, so all their words share one chain.
 */
#include "message/rewrap_text.h"
#include "message/word_table.h"

#include "foundation/containers/hash_table.h"
#include "foundation/text/word_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

constexpr const char* kBlank = " ";

// GetEntry returns null past the last entry, which ends the loop. Counts are added up, so a word
// stored twice would show as a sum.
std::map<std::string, int> Counts(CWordTable& table)
{
    std::map<std::string, int> counts;
    for (int32_t i = 0; CWordEntry* entry = table.GetEntry(i); ++i)
        counts[table.WordOf(*entry)] += static_cast<int>(entry->Count());
    return counts;
}

// Runs one text through a fresh table without stop words. The 1 before the flags is the amount
// each occurrence adds.
std::map<std::string, int> Tokenize(const std::string& text, int flags,
                                    const char* delimiters = kBlank)
{
    CWordTable table(64);
    table.AddText(text.data(), static_cast<int32_t>(text.size()), delimiters, nullptr, nullptr, 0,
                  1, flags, -1);
    return Counts(table);
}

using WordCounts = std::map<std::string, int>;

struct TokenCase {
    const char* text;
    int flags;
    // The whole content of the table, so an unexpected extra word fails the case too.
    WordCounts expected;
};

TEST(WordTableTokenizerTest, DecidesWhatAWordIs)
{
    // Some cases traced: the 26 letters are cut to their first 15. In "$$25!!" the doubled sign
    // and the trailing marks go, leaving "$25". A byte above 127 is stored as 'z', and the
    // capitals mark appears only if the word has no small letter, so "\xE9t\xE9" gives "ztz" but
    // three such bytes give "_czzz". A pair beginning with "the" adds "the" once more, which makes
    // its count 2.
    const TokenCase cases[] = {
        // The final piece counts only when a delimiter ends it.
        {"hello world", 0, {{"hello", 1}}},
        {"hello world ", 0, {{"hello", 1}, {"world", 1}}},
        {"nodelimiter", 0, {}},
        // Words of no more than two characters are skipped.
        {"ab abc ", 0, {{"abc", 1}}},
        // Case is folded unless marked as capitals.
        {"Hello hello HELLO ", 0, {{"hello", 3}}},
        {"HELLO Hello ", kWordMarkCapitals, {{"_chello", 1}, {"hello", 1}}},
        {"WOW!! ", kWordMarkCapitals, {{"_cwow!!", 1}}},
        // Numbers, amounts, letters with digits.
        {"12345 ", 0, {}},
        {"50% ", 0, {}},
        {"50% ", kWordKeepPercent, {{"50%", 1}}},
        {"100%off ", kWordKeepPercent, {{"100%", 1}}},
        {"12345% ", kWordKeepPercent, {}},
        {"$100 ", kWordKeepCurrency, {{"$100", 1}}},
        {"$$25!! ", kWordKeepCurrency, {{"$25", 1}}},
        {"$100 ", 0, {}},
        {"abc123 ", 0, {}},
        {"abc123 ", kWordKeepShortAlnum, {{"abc123", 1}}},
        {"abcd12345 ", kWordKeepShortAlnum, {}},
        // Runs of '_' and '-' squeezed; cut after '!'.
        {"a__b--c ", 0, {{"a_b-c", 1}}},
        {"free!now ", kWordCutAtBang, {{"free!", 1}}},
        // Long tokens are cut at the maximum length.
        {"abcdefghijklmnopqrstuvwxyz ", 0, {{"abcdefghijklmno", 1}}},
        // Bytes above 127 count as capital letters.
        {"\xE9t\xE9 ", kWordMarkCapitals, {{"ztz", 1}}},
        {"\xE9\xE9\xE9 ", kWordMarkCapitals, {{"_czzz", 1}}},
        // Joined words split at their capitals; a leading capital run stays.
        {"OneTwoThree ", kWordSplitCapitals, {{"one", 1}, {"two", 1}, {"three", 1}}},
        {"HTMLParser ", kWordSplitCapitals, {{"htmlparser", 1}}},
        // Pairs: four letters of each; a three-letter word stands alone.
        {"hello world ", kWordPairs, {{"hello", 1}, {"world", 1}, {"hell-worl", 1}}},
        {"the world ", kWordPairs, {{"the", 2}, {"world", 1}}},
        {"hello,world ", kWordPairs, {{"hello", 1}, {"world", 1}}},
        {"hello 12345 world ", kWordPairs, {{"hello", 1}, {"world", 1}}},
    };
    // The comma is a delimiter just for the cases whose flags are exactly kWordPairs. It ends a
    // word and also breaks the pair, as the rejected number 12345 does, so "hello,world" gives no
    // "hell-worl".
    for (const TokenCase& c : cases)
        EXPECT_EQ(Tokenize(c.text, c.flags, c.flags == kWordPairs ? " ," : kBlank), c.expected)
            << '"' << c.text << "\" flags " << c.flags;
    // A pair whose first word has three letters is that word alone.
    EXPECT_EQ(Tokenize("the world the ", kWordPairs),
              (WordCounts{{"the", 3}, {"world", 1}, {"worl-the", 1}}));
}

TEST(WordTableTokenizerTest, DropsStopWordsAndMarkup)
{
    // "The" and "and" fall to the common words, and "SPAM" to the extra list, where it is found in
    // its folded form. The comment and the tags vanish even where they touch a word or contain
    // blanks, so "cat" and "bird" come out whole. Each word occurs once but counts 2, the amount
    // passed to AddText.
    CCommonWordSet common(64);
    CHashTable extra(8);
    extra.AddPair("spam", nullptr);
    CWordTable table(64);
    const std::string text =
        "The cat<!-- hidden comment --> and SPAM <input type=hidden value=x> dog </n>bird ";
    table.AddText(text.data(), static_cast<int32_t>(text.size()), " ", &common, &extra, 1, 2, 0, -1);
    EXPECT_EQ(Counts(table), (WordCounts{{"cat", 2}, {"dog", 2}, {"bird", 2}}));
}

TEST(WordTableTest, KeepCaseDecidesLookups)
{
    // Increment returns the new count, so the second call gives 2 + 3 = 5 on the same entry. For
    // an absent word Find answers -1 and GetCount answers 0, so only Find can tell it from a word
    // with count 0.
    CWordTable folded(16);
    EXPECT_EQ(folded.Increment("Word", 2), 2);
    EXPECT_EQ(folded.Increment("word", 3), 5);
    EXPECT_EQ(folded.entryCount, 1);
    EXPECT_EQ(folded.Find("WORD"), 5);
    EXPECT_EQ(folded.GetCount("word"), 5);
    EXPECT_EQ(folded.GetCount("Word"), 0);  // GetCount compares exactly
    EXPECT_EQ(folded.Find("other"), -1);
    EXPECT_EQ(folded.Hash("WORD"), folded.Hash("word"));

    CWordTable kept(16);
    // Set while the table is still empty, so both spellings are stored under the same rule.
    kept.keepCase = 1;
    kept.Increment("Word", 2);
    kept.Increment("word", 3);
    EXPECT_EQ(kept.entryCount, 2);
    EXPECT_EQ(kept.Find("Word"), 2);
    EXPECT_EQ(kept.Find("WORD"), -1);
}

TEST(WordTableTest, CountsWrapAt28BitsAndRemoveKeepsOthers)
{
    CWordTable table(1);  // one bucket: every word shares it
    // The largest count is 2^28 - 1. Adding 2 gives 2^28 + 1, of which the low 28 bits are 1.
    table.Increment("alpha", 0x0FFFFFFF);
    EXPECT_EQ(table.Increment("alpha", 2), 1);
    table.Increment("beta", 1);
    table.Increment("gamma", 1);
    // Remove folds case like Find and returns 1 only when it took something out. The other two
    // words must stay reachable in the shared bucket.
    EXPECT_EQ(table.Remove("BETA"), 1);
    EXPECT_EQ(table.Remove("beta"), 0);
    EXPECT_EQ(table.entryCount, 2);
    EXPECT_EQ(Counts(table), (WordCounts{{"alpha", 1}, {"gamma", 1}}));
    EXPECT_EQ(table.GetEntry(2), nullptr);
}

TEST(WordTableTest, HashIsTheStoredFormula)
{
    // With 1000 buckets "ab" gives 97 * 131 + 98 + 1 = 12806, so bucket 806. For "\xE9" the sum is
    // -23 + 1 = -22, which as an unsigned 32-bit value is 4294967274, so bucket 274. Reading the
    // byte as unsigned would give another bucket.
    CWordTable table(1000);
    // h = ((0 * 131 + 'a') * 131 + 'b'), then (h + 1) % 1000
    EXPECT_EQ(table.Hash("ab"), static_cast<uint32_t>((97 * 131 + 98 + 1) % 1000));
    // Bytes count as signed: 0xE9 adds -23.
    EXPECT_EQ(table.Hash("\xE9"), static_cast<uint32_t>((0xFFFFFFFFu - 21u) % 1000));
}

TEST(WordTableTest, WriteTextWritesTouchedEntriesOnce)
{
    CWordTable table(1);
    table.Increment("one", 1);
    table.Increment("two", 2);
    table.Increment("zero", 0);
    CStr out;
    // With 0 as the last argument a written entry is not written again until it is touched, so the
    // second call adds nothing. "zero" has count 0 and does not appear.
    table.WriteText(out, -1, 0);
    EXPECT_STREQ(out.data, "one:1;two:2;");
    CStr again;
    table.WriteText(again, -1, 0);
    EXPECT_EQ(again.length, 0);
    // A last argument of 1 writes entries whether or not they were written before; the limit 2
    // leaves out "one:1".
    table.WriteText(again, 2, 1);
    EXPECT_STREQ(again.data, "two:2;");

    CWordTable trimmed(1);
    // The array ends with a 0 that closes the set. Characters of the set are taken off both ends
    // when the word is written, even when the two ends differ.
    trimmed.trimSet.reset(new char[3]{'"', '\'', 0});
    trimmed.countSeparator = '=';
    trimmed.entrySeparator.Set(2, "\r\n");
    trimmed.Increment("\"quoted'", 4);
    CStr text;
    trimmed.WriteText(text, -1, 1);
    EXPECT_STREQ(text.data, "quoted=4\r\n");
}

TEST(WordTableTest, ParseTextLoadsOutsideTheLimits)
{
    CWordTable table(8);
    CStr text("zero:0;one:1;three:3;five:5;six:6;nocount;");
    // The limits 1 and 5 name the range to skip, both ends included: one, three and five are left
    // out, while 0 and 6 are loaded. A word without a number counts as 0. The text is used up by
    // the call, and loading does not mark the table as modified.
    EXPECT_EQ(table.ParseText(text, 0, 1, 5), 1);
    EXPECT_EQ(text.data, nullptr);
    EXPECT_EQ(Counts(table), (WordCounts{{"zero", 0}, {"six", 6}, {"nocount", 0}}));
    EXPECT_EQ(table.modified, 0);

    // Limits of -1 skip nothing, and the last entry loads without a closing separator. The words
    // of the earlier load are gone afterwards, so ParseText replaces the contents.
    CStr all("Alpha:3;beta:4");
    table.ParseText(all, 0, -1, -1);
    EXPECT_EQ(Counts(table), (WordCounts{{"alpha", 3}, {"beta", 4}}));

    // The repeated word ends at 10, not at the sum 19, and "beta" is gone because this load
    // replaces the table as well.
    CStr updates("alpha:9;alpha:10;gamma:1;");
    table.ParseText(updates, 1, -1, -1);
    EXPECT_EQ(Counts(table), (WordCounts{{"alpha", 10}, {"gamma", 1}}));

    CWordTable trimmed(8);
    trimmed.trimSet.reset(new char[2]{'"', 0});
    // The trim characters are taken off when reading too, so the word is found without its quotes
    // and with its inner blank.
    CStr quoted("\"a b\":7;\"c:d\" : 2;");
    trimmed.ParseText(quoted, 0, -1, -1);
    EXPECT_EQ(trimmed.Find("a b"), 7);

    CStr empty;
    EXPECT_EQ(table.ParseText(empty, 0, -1, -1), 0);
}

TEST(WordTableTest, TextFormRoundTripsThroughAnotherTable)
{
    CWordTable source(32);
    // The closing blank is needed for "end" to count. "the" occurs three times, which gives 6 once
    // the source and its copy are merged.
    const std::string text = "the quick brown fox jumps over the lazy dog the end ";
    source.AddText(text.data(), static_cast<int32_t>(text.size()), " ", nullptr, nullptr, 0, 1, 0, -1);
    CStr form;
    source.WriteText(form, -1, 1);
    CWordTable copy(32);
    copy.ParseText(form, 0, -1, -1);
    EXPECT_EQ(Counts(copy), Counts(source));

    CWordTable merged(32);
    merged.AddTable(source);
    merged.AddTable(copy);
    EXPECT_EQ(merged.Find("the"), 6);

    CWordTable taken(4);
    // The result is 32, the bucket count of the table taken from, not the 4 this table was made
    // with. The emptied table must remain usable, which the Increment further down checks.
    EXPECT_EQ(taken.TakeFrom(merged), 32u);
    EXPECT_EQ(taken.Find("fox"), 2);
    EXPECT_EQ(merged.entryCount, 0);
    EXPECT_EQ(merged.Find("fox"), -1);
    merged.Increment("fox", 1);
    EXPECT_EQ(merged.Find("fox"), 1);

    // The highest count comes first: "the" has 6 and the other words 2 each. The check for an
    // empty list has to stop the test, because front() on an empty vector is undefined.
    const auto ordered = taken.EntriesByCount();
    ASSERT_FALSE(ordered.empty());
    EXPECT_STREQ(taken.WordOf(*ordered.front()), "the");
}

TEST(WordTableTest, MemorySizeCountsBucketsAndEntries)
{
    CWordTable table(1);
    // Measured before any word is added, so the growth can be compared with it. The limits are
    // lower bounds: at least 24 more for each of the two words.
    const int32_t empty = table.GetMemSize();
    EXPECT_GE(empty, 81);
    table.Increment("abc", 1);
    table.Increment("abd", 1);
    EXPECT_GE(table.GetMemSize(), empty + 24 + 24);
    table.Clear();
    EXPECT_EQ(table.entryCount, 0);
    EXPECT_EQ(table.Find("abc"), -1);
}

struct WrapCase {
    const char* text;
    int32_t width;
    const char* expected;
    // The expected return value: 1 when no line had to be cut, even if the text changed in other
    // ways, such as a dropped blank line.
    int unsplit;
};

TEST(RewrapTextTest, CutsLongLines)
{
    // At width 10 "aaaa bbbb" takes 9 characters, so the cut falls at the blank, which disappears.
    // A word of 25 letters has no blank and is cut into 10, 10 and 5; one of 20 gives two full
    // lines with no empty line after them. A quote mark is not repeated on the continued line.
    // Non-empty results end in a line break even if the input had none.
    const WrapCase cases[] = {
        {"aaaa bbbb cccc", 10, "aaaa bbbb\r\ncccc\r\n", 0},
        {"abcdefghijklmnopqrstuvwxy", 10, "abcdefghij\r\nklmnopqrst\r\nuvwxy\r\n", 0},
        {"abcdefghijklmnopqrst", 10, "abcdefghij\r\nklmnopqrst\r\n", 0},
        {"short\r\n\r\nlines\n", 10, "short\r\nlines\r\n", 1},
        {"> quoted text here", 10, "> quoted\r\ntext here\r\n", 0},
        {"aaaa >>bbbb cc", 8, "aaaa\r\n>>bbbb\r\ncc\r\n", 0},
        {"", 10, "", 1},
    };
    for (const WrapCase& c : cases) {
        // The text is rewrapped in place, so each case needs its own copy.
        CStr text(c.text);
        EXPECT_EQ(RewrapText(text, c.width), c.unsplit) << c.text;
        EXPECT_EQ(std::string(text.data ? text.data : "", static_cast<size_t>(text.length)),
                  c.expected)
            << c.text;
    }
}

}  // namespace
