// The grams of sender addresses and MIME boundaries, and the entries of a
// training list.
#include "message/word_table.h"
#include "spam/learning/ngram_grams.h"
#include "spam/learning/ngram_training_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The table's words with their counts, in table order.
std::vector<std::pair<std::string, int32_t>> GramCounts(CWordTable& table)
{
    std::vector<std::pair<std::string, int32_t>> grams;
    for (int32_t i = 0; const CWordEntry* entry = table.GetEntry(i); ++i)
        grams.emplace_back(table.WordOf(*entry), static_cast<int32_t>(entry->Count()));
    return grams;
}

int32_t TotalCount(CWordTable& table)
{
    int32_t total = 0;
    for (const auto& [gram, count] : GramCounts(table))
        total += count;
    return total;
}

TEST(NGramGrams, BoundaryIsShapedAndCutIntoGramsWithoutTheLastOne)
{
    const char* boundary = "----=_NextPart_000_0012_01C8A1B2.3C4D5E6F";
    EXPECT_EQ(PreparedBoundary(boundary), "----=_N9xtP9rt_9_9_9.9");
    CWordTable table(10000);
    AddBoundaryGrams(kBoundaryGramLength, boundary, table);
    EXPECT_EQ(TotalCount(table), 15);
    EXPECT_EQ(table.Find("----=_N"), 1);
    EXPECT_EQ(table.Find("_9_9_9."), 1);
    EXPECT_EQ(table.Find("9_9_9.9"), -1);
}

TEST(NGramGrams, BoundaryPreparationCutsTrimsAndDropsQuotes)
{
    const struct {
        const char* boundary;
        const char* prepared;
    } rows[] = {
        {"\"abc--=_x\"; charset=x", "9--=_x"},
        {" \t==_Part_12345_67890.1234\r\n", "==_P9rt_9_9.9"},
        {"plain:rest", "pl9in"},
        {"\" \"", " "},
        {" \r\n\t", ""},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PreparedBoundary(row.boundary), row.prepared) << row.boundary;
}

TEST(NGramGrams, SenderGramsAreTakenOnEachSideOfTheAtSign)
{
    // The local part keeps six characters ("jsmith") and gives no gram; the
    // domain part with its at sign has twelve and gives six, the first
    // starting with the at sign.
    CWordTable split(10000);
    AddSenderGrams(kSenderGramLength, "j;s:mith1975@example.com", split);
    const std::vector<std::pair<std::string, int32_t>> domainGrams = {
        {"@examp", 1}, {"exampl", 1}, {"xample", 1}, {"ample.", 1}, {"mple.c", 1}, {"ple.co", 1}};
    auto grams = GramCounts(split);
    std::sort(grams.begin(), grams.end());
    auto expected = domainGrams;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(grams, expected);

    // Without an at sign the whole text is one part: a gram may cross where
    // the parts would meet.
    CWordTable whole(10000);
    AddSenderGrams(kSenderGramLength, "jsmith.example.com", whole);
    EXPECT_EQ(TotalCount(whole), 12);
    EXPECT_EQ(whole.Find("smith."), 1);
    EXPECT_EQ(whole.Find("h.exam"), 1);

    // The sides are the address's own: an '@' inside a quoted local part
    // stays on the local side, whose nine characters give three grams,
    // and the domain side begins at the '@' after the quotes.
    CWordTable quoted(10000);
    AddSenderGrams(kSenderGramLength, "\"abc@def\"@example.com", quoted);
    EXPECT_EQ(TotalCount(quoted), 3 + 6);
    EXPECT_EQ(quoted.Find("bc@def"), 1);
    EXPECT_EQ(quoted.Find("@def\"@"), -1);  // not taken
    EXPECT_EQ(quoted.Find("@examp"), 1);
}

TEST(NGramGrams, TextsOfTheGramLengthOrShorterGiveNoGramAndRepeatsCount)
{
    CWordTable table(100);
    AddGramsOf(3, "abc", table);
    AddGramsOf(3, "", table);
    AddGramsOf(0, "abcdef", table);
    EXPECT_EQ(TotalCount(table), 0);
    AddGramsOf(3, "ABCAbcA", table);  // abc, bca, cab, abc; "bcA" at the end not taken
    EXPECT_EQ(table.Find("abc"), 2);
    EXPECT_EQ(TotalCount(table), 4);
}

TEST(NGramTrainingList, EachDistinctEntryOnceInItsFirstOrder)
{
    const struct {
        const char* list;
        std::vector<std::string> entries;
    } rows[] = {
        {"12345\r\nJohn@Example.com;john@example.COM", {"John@Example.com"}},
        {"b@x.org:a@x.org\n\n;b@X.org\r7x@y.org", {"b@x.org", "a@x.org", "7x@y.org"}},
        {"----=_Part_1\r\n----=_part_1\r\n\"abc\"", {"----=_Part_1", "\"abc\""}},
        {"", {}},
        {";;\r\n::0042", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NGramTrainingEntries(row.list), row.entries) << row.list;
}

}  // namespace
