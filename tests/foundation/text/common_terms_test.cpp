/*
 * Checks the search for substrings that several lines of a list share. FindCommonTerms fills a
 * term list, whose order and counts the tests compare through the Terms snapshot. Its last two
 * arguments are the shortest term length and a count that a term must exceed to be included in the
 * returned number.
 */
#include "foundation/text/common_terms.h"

#include "foundation/containers/sz_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Counted = std::vector<std::pair<std::string, int32_t>>;

Counted Terms(const CTermCountList& terms)
{
    Counted result;
    for (int32_t i = 0; i < terms.count; ++i)
        result.emplace_back(terms.items[i]->text.data, terms.items[i]->count);
    return result;
}

void AddTerm(CTermCountList& terms, const char* text, int32_t count)
{
    char* copy = strdup(text);
    // The copy is heap memory handed over by address, and index -1 appends. Nothing in these tests
    // frees either one.
    terms.SetAt(-1, new CTermCount(&copy, count));
}

TEST(CommonTerms, FindsTheSharedWord)
{
    const char* lines[] = {"hello world", "world peace"};
    CSZList list(2, lines);
    CTermCountList terms;
    // "world" just meets the minimum length of 5; shorter shared pieces such as "orld" are left
    // out.
    EXPECT_EQ(FindCommonTerms(&list, &terms, 5, 1), 1);
    EXPECT_EQ(Terms(terms), (Counted{{"world", 2}}));
}

TEST(CommonTerms, CountsItemsIgnoringCaseAndSortsByCountThenLength)
{
    const char* lines[] = {"Cheap pills online now", "cheap PILLS today", "cheap watches online",
                           "meeting notes"};
    CSZList list(4, lines);
    CTermCountList terms;
    // The result counts terms found in more than 2 lines. " online" occurs in exactly 2, so it is
    // listed but not counted.
    int32_t frequent = FindCommonTerms(&list, &terms, 5, 2);
    Counted found = Terms(terms);
    ASSERT_FALSE(found.empty());
    // "Cheap " and "cheap " are one term; its tail "heap " is a term too
    Counted leading(found.begin(), found.begin() + std::min<size_t>(2, found.size()));
    EXPECT_EQ(leading, (Counted{{"cheap ", 3}, {"heap ", 3}}));
    EXPECT_EQ(frequent, 2);
    for (size_t i = 1; i < found.size(); ++i) {
        bool ordered = found[i - 1].second > found[i].second ||
                       (found[i - 1].second == found[i].second &&
                        found[i - 1].first.size() >= found[i].first.size());
        EXPECT_TRUE(ordered) << found[i - 1].first << " before " << found[i].first;
    }
    // " online" is shared by items 0 and 2
    EXPECT_GE(terms.IndexOf(" ONLINE"), 0);
    EXPECT_EQ(terms.IndexOf("nothing"), -1);
}

TEST(CommonTerms, KeepsExistingTermsAndRecountsThem)
{
    const char* lines[] = {"alpha beta", "beta gamma", "gamma alpha"};
    CSZList list(3, lines);
    CTermCountList terms;
    AddTerm(terms, "ALPHA", 0);
    AddTerm(terms, "delta", 9);
    // "alpha" is found again but is already held as "ALPHA"; "gamma" is new.
    EXPECT_EQ(FindCommonTerms(&list, &terms, 5, 1), 2);
    Counted found = Terms(terms);
    ASSERT_EQ(found.size(), 3u);
    Counted leading(found.begin(), found.begin() + 2);
    // Both terms have count 2 and length 5, so their order is open and is settled here before
    // comparing.
    std::sort(leading.begin(), leading.end());
    EXPECT_EQ(leading, (Counted{{"ALPHA", 2}, {"gamma", 2}}));
    // Counts held beforehand are recomputed, not added to: "delta" occurs in no line and drops
    // from 9 to 0.
    EXPECT_EQ(found[2], (std::pair<std::string, int32_t>{"delta", 0}));
}

TEST(CommonTerms, ShortListsAddNothing)
{
    const char* one[] = {"a single line"};
    CSZList list(1, one);
    CTermCountList terms;
    // One line has nothing to share a term with.
    EXPECT_EQ(FindCommonTerms(&list, &terms, 3, 0), 0);
    EXPECT_EQ(terms.count, 0);
    EXPECT_EQ(FindCommonTerms(nullptr, &terms, 3, 0), 0);
}

TEST(CommonTerms, CompareTermsByCount)
{
    CTermCountList terms;
    AddTerm(terms, "bb", 1);
    AddTerm(terms, "a", 3);
    AddTerm(terms, "ccc", 1);
    terms.compare = CompareTermsByCount;
    terms.Sort();
    // The higher count comes first, then the longer text among equals.
    EXPECT_EQ(Terms(terms), (Counted{{"a", 3}, {"ccc", 1}, {"bb", 1}}));
}

}  // namespace
