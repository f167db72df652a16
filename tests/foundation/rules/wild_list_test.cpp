/*
 * Checks lists of wildcard patterns whose lookups return the index of the matching pattern, or -1
 * for none. A list may fold or wrap a pattern as it is added, so the tests compare both the stored
 * texts, read back through Items, and the index a lookup gives. The plain list matches from the
 * start of the text, the substring list anywhere in it, and the word list on whole words once the
 * text has been brought to a prepared form. Several tests also change a filled list and look
 * again, because the index must follow the pattern.
 */
#include "foundation/rules/wild_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "tests/foundation/list_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Fill(CWildList& list, const std::vector<const char*>& patterns)
{
    for (const char* pattern : patterns)
        list.AddCopy(pattern);
}

// One lookup in a freshly filled list. The expected value is the 0-based position of the winning
// pattern in patterns, or -1 for no match.
struct WildListCase {
    int caseSensitive;
    std::vector<const char*> patterns;
    const char* text;
    int32_t expected;
};

TEST(WildList, FindsThePlainThenTheWildcardPattern)
{
    const std::vector<WildListCase> cases = {
        // Case-insensitive plain patterns match as prefixes; case-sensitive ones whole.
        {0, {"report"}, "Report", 0},
        {0, {"report"}, "reports of today", 0},
        {1, {"report"}, "report", 0},
        {1, {"report"}, "Report", -1},
        {1, {"report"}, "reports of today", -1},
        {0, {"192.168."}, "192.168.1.5", 0},
        {0, {"192.168.1.5"}, "192.168.", -1},
        // Wildcards.
        {0, {"test*this"}, "TeSt and tHis", 0},
        {1, {"test*this"}, "TeSt and tHis", -1},
        {0, {"a?c"}, "ABC", 0},
        {0, {"a?c"}, "abbc", -1},
        {0, {"*@example.com"}, "Joe@Example.COM", 0},
        {0, {"*a* + *b*"}, "cab", 0},
        {0, {"*a* + *b*"}, "ca", -1},
        // A plain match wins over an earlier wildcard pattern; else the first wildcard.
        {0, {"a*", "abc"}, "abc", 1},
        {0, {"x*", "a*", "*c"}, "abc", 1},
        {0, {"abd", "ab?"}, "abc", 1},
        // Nothing matches an empty text, not even '*'.
        {0, {"*"}, "", -1},
        {0, {"nothing", "else"}, "something", -1},
    };
    for (const WildListCase& c : cases) {
        CWildList list(1, c.caseSensitive);
        Fill(list, c.patterns);
        EXPECT_EQ(list.FindMatchSz(c.text), c.expected)
            << "'" << c.text << "' against " << c.patterns.front() << " (case " << c.caseSensitive << ")";
    }
    CWildList list(4, 0);
    Fill(list, {"*"});
    // Even "*" finds nothing here: a null text and a count of 0 both give -1, as an empty text
    // does, whatever characters stand behind the pointer.
    EXPECT_EQ(list.FindMatchSz(nullptr), -1);
    EXPECT_EQ(list.FindMatch(0, "text"), -1);
}

TEST(WildList, MatchesOnlyTheCountedPartOfTheText)
{
    CWildList exact(4, 1);
    Fill(exact, {"abc", "x*z"});
    EXPECT_EQ(exact.FindMatch(3, "abcdef"), 0);
    // The count ends the text, not the terminator. Three characters of "xyzzy!" are "xyz", which
    // fits "x*z"; five are "xyzzy", which ends in 'y' and fits neither pattern.
    EXPECT_EQ(exact.FindMatch(3, "xyzzy!"), 1);
    EXPECT_EQ(exact.FindMatch(5, "xyzzy!"), -1);

    CWildList prefix(4, 0);
    Fill(prefix, {"abcd"});
    // The pattern is longer than the counted text: no match, whatever follows.
    EXPECT_EQ(prefix.FindMatch(3, "abcd"), -1);
}

TEST(WildList, StoresPatternsInLowerCaseUnlessCaseSensitive)
{
    const char* const patterns[] = {"MiXeD", "A*B", nullptr};
    // Both lists are built from the same array, so the second one also shows that folding changed
    // the first list's copies and not the caller's strings. The null entry is stored as an item of
    // its own.
    CWildList folded(3, patterns, 0);
    EXPECT_EQ(Items(folded), (std::vector<std::string>{"mixed", "a*b", "<null>"}));
    EXPECT_EQ(folded.FindMatchSz("MIXED"), 0);
    EXPECT_EQ(folded.FindMatchSz("aXXb"), 1);

    CWildList exact(3, patterns, 1);
    EXPECT_EQ(Items(exact), (std::vector<std::string>{"MiXeD", "A*B", "<null>"}));
    EXPECT_EQ(exact.FindMatchSz("MiXeD"), 0);
    EXPECT_EQ(exact.FindMatchSz("mixed"), -1);
}

TEST(WildList, GrowsItsSlotDataWithTheList)
{
    CWildList list(1, 0);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        std::string number = std::to_string(i);
        // Odd slots are plain and even slots wild, so a flag or length left in the wrong slot
        // shows up as a wrong index. The trailing dot is needed because a plain pattern matches as
        // a prefix here: "host1" without it would take the text "host19." before slot 19 could.
        std::string pattern = i % 2 ? "host" + number + "." : "*.zone" + number;
        list.AddCopy(pattern.c_str());
        texts.push_back(i % 2 ? pattern : "a.zone" + number);
    }
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(list.FindMatchSz(texts[i].c_str()), i) << texts[i];
    EXPECT_EQ(list.FindMatchSz("HOST199.example"), 199);
}

// Removing, detaching, sorting and rewriting items must keep every slot's
// wild flag and length with its own pattern.
TEST(WildList, KeepsSlotDataInStepWithTheItems)
{
    CWildList list(2, 1);
    Fill(list, {"a*", "abc", "x?z", "plain"});

    // Deleting "a*" moves a plain pattern into a slot that was wild and held a length of 2. With
    // that old length, "ab" could pass for "abc", hence the last check of this group.
    list.DeleteAt(0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"abc", "x?z", "plain"}));
    EXPECT_EQ(list.FindMatchSz("abc"), 0);
    EXPECT_EQ(list.FindMatchSz("xyz"), 1);
    EXPECT_EQ(list.FindMatchSz("ab"), -1);

    // Detach hands the string to the caller, who frees it, and leaves a null in the slot. The list
    // does not close up: "plain" stays at 2 and the null slot matches nothing.
    std::free(list.Detach(0));
    EXPECT_EQ(list.FindMatchSz("abc"), -1);
    EXPECT_EQ(list.FindMatchSz("plain"), 2);

    // Sorting swaps the wild "x?z" and the plain "plain" between slots 1 and 2, so the slot data
    // must move with the texts.
    list.Sort(1);  // null, "plain", "x?z"
    EXPECT_EQ(list.FindMatchSz("plain"), 1);
    EXPECT_EQ(list.FindMatchSz("xyz"), 2);

    // A longer text in a slot that held a short plain pattern.
    list.SetTextAt(1, "plainer text");
    EXPECT_EQ(list.FindMatchSz("plainer text"), 1);
    EXPECT_EQ(list.FindMatchSz("plain"), -1);
    // Rewriting also turns a plain slot into a wild one; the flag has to be worked out again from
    // the new text.
    list.SetTextAt(1, "p*");
    EXPECT_EQ(list.FindMatchSz("pxyz"), 1);

    list.AddCopy("x?z");
    // The second "x?z" in slot 3 goes and the one in slot 2 stays, still marked as wild.
    list.Unique(1);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"<null>", "p*", "x?z"}));
    EXPECT_EQ(list.FindMatchSz("xaz"), 2);

    // A heap string of the kind free() releases, like the one Detach gave back above. It fills the
    // null slot 0, which must become wild for "qq" to match.
    char* stored = strdup("q*");
    EXPECT_EQ(list.SetAt(0, &stored), 0);
    EXPECT_EQ(list.FindMatchSz("qq"), 0);
}

TEST(WildList, ListOperationsPreparePatternsThroughAdd)
{
    // Patterns that arrive through list operations must be folded and wrapped just like those
    // given to AddCopy. AppendCopies leaves its source alone, while TakeAll empties the caller's
    // pointer.
    CWildSubList list(1, 0);
    EXPECT_TRUE(list.AddUnique("N?WS", AsciiCompareNoCase));
    CSZList plain(2);
    plain.AddCopy("Weather");
    list.AppendCopies(&plain);
    CSZList* moved = new CSZList(1);
    moved->AddCopy("Sp?rt*");
    list.TakeAll(&moved);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"*n?ws*", "weather", "*sp?rt*"}));
    EXPECT_EQ(list.FindMatchPreparedSz("the SPORTS pages"), 2);
}

TEST(WildList, TakeListReplacesThePatterns)
{
    CWildSubList list(1, 0);
    Fill(list, {"old"});
    CSZList* other = new CSZList(4);
    other->AddCopy("Sale");
    other->AddCopy(nullptr);
    other->AddCopy("*Offer");
    // The old pattern is gone afterwards, and the null item keeps slot 1, so "*offer*" is found at
    // 2. The word list treats such items differently, see TakeListDropsPatternsWithoutWords.
    list.TakeList(&other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"sale", "<null>", "*offer*"}));
    EXPECT_EQ(list.FindMatchPreparedSz("old"), -1);
    EXPECT_EQ(list.FindMatchPreparedSz("big SALE now"), 0);
    EXPECT_EQ(list.FindMatchPreparedSz("special offers"), 2);

    // Taking itself must change nothing: the pointer is not cleared and the three patterns
    // survive.
    CSZList* self = &list;
    list.TakeList(&self);
    EXPECT_EQ(self, &list);
    EXPECT_EQ(list.count, 3);
}

TEST(WildSubList, WrapsWildcardPatternsToMatchAnywhere)
{
    // A star is added at each end that lacks one, but never directly before a leading '?', because
    // "*?" means a literal '?'. So "?ews" becomes "?*ews*", which still asks for one character
    // before "ews": "good news" matches and "ews" alone does not.
    const std::vector<std::pair<const char*, const char*>> wrapped = {
        {"n?ws", "*n?ws*"}, {"*news", "*news*"},  {"news*", "*news*"}, {"*news*", "*news*"},
        {"*", "*"},         {"?ews", "?*ews*"},   {"??", "??*"},       {"?*ews", "?*ews*"},
        {"a*?", "*a*?*"},
    };
    for (const auto& [pattern, stored] : wrapped) {
        CWildSubList list(1, 1);
        list.AddCopy(pattern);
        EXPECT_STREQ(list.items[0], stored) << pattern;
    }

    const std::vector<WildListCase> cases = {
        {0, {"news"}, "good news today", 0},
        {0, {"n?ws"}, "good NEWS today", 0},
        {1, {"news"}, "good NEWS today", -1},
        {0, {"?ews"}, "good news", 0},
        {0, {"?ews"}, "ews", -1},
        {1, {"a*?"}, "xa?y", 0},
        {1, {"a*?"}, "xaby", -1},
        {0, {"*o*", "today"}, "good news today", 1},
        {0, {"news"}, "", -1},
    };
    for (const WildListCase& c : cases) {
        CWildSubList list(1, c.caseSensitive);
        Fill(list, c.patterns);
        // The substring list needs no special form of the text, so the prepared and the direct
        // lookup must agree.
        EXPECT_EQ(list.FindMatchPreparedSz(c.text), c.expected) << c.text;
        EXPECT_EQ(list.FindMatchSz(c.text), c.expected) << c.text;
    }
}

TEST(WildWordList, PreparesTextsToSingleBlanksBetweenWords)
{
    CWildWordList stripping(1, 0, 1);
    CWildWordList keeping(1, 0, 0);
    // Each row holds a text, its form with punctuation stripped and its form with punctuation
    // kept. Both forms shrink runs of white space to one blank and add a blank at each end, but a
    // text with nothing left becomes empty, not a lone blank. The literals around "5" are split so
    // that the digit is not read as part of the hex escape.
    const std::vector<std::tuple<const char*, const char*, const char*>> forms = {
        {"free", " free ", " free "},
        {"Get it free!", " Get it free ", " Get it free! "},
        {" a\r\n\t b ", " a b ", " a b "},
        {"(a)+[b]", " a b ", " (a)+[b] "},
        {"it\x92s \xA3" "5", " it s 5 ", " it\x92s \xA3" "5 "},
        {"!!!", "", " !!! "},
        {" \t ", "", ""},
        {"", "", ""},
    };
    for (const auto& [text, stripped, kept] : forms) {
        EXPECT_EQ(stripping.WordForm(text), stripped) << text;
        EXPECT_EQ(keeping.WordForm(text), kept) << text;
    }
}

TEST(WildWordList, MatchesWholeWordsAndPhrases)
{
    // The blanks at both ends turn a whole-word test into a substring search: " free " occurs in "
    // get it free " but not in " freedom ". Stripping works on pattern and text alike, so "e-mail"
    // is looked up as " e mail ". Without stripping, "free" misses " get it free! ".
    const std::vector<std::tuple<int, std::vector<const char*>, const char*, int32_t>> cases = {
        {1, {"free"}, "Get it free!", 0},
        {1, {"free"}, "freedom", -1},
        {1, {"free"}, "FREE", 0},
        {1, {"free money"}, "get free\r\n\tmoney now", 0},
        {1, {"free money"}, "free moneys", -1},
        // Punctuation in a pattern separates words as it does in the text.
        {1, {"free!"}, "free! now", 0},
        {1, {"free!"}, "it's free, really", 0},
        {1, {"e-mail"}, "your e-mail here", 0},
        {0, {"free"}, "Get it free!", -1},
        {0, {"free!"}, "Get it free!", 0},
        // Wildcards still match within the prepared text.
        {1, {"fr?e*"}, "Get it FREE!", 0},
        {1, {"  win*  "}, "you are a winner", 0},
        // A pattern without a word matches nothing.
        {1, {"!", " ", "free"}, "a b", -1},
        {1, {"!", " ", "free"}, "free", 2},
        {1, {"free"}, "", -1},
    };
    for (const auto& [strip, patterns, text, expected] : cases) {
        CWildWordList list(1, 0, strip);
        // AddCopy keeps a slot even for a pattern without a word, which is why "free" after "!"
        // and " " is found at 2.
        for (const char* pattern : patterns)
            list.AddCopy(pattern);
        EXPECT_EQ(list.FindMatchPreparedSz(text), expected) << "'" << text << "' against " << patterns.front();
    }
}

TEST(WildWordList, TakeListDropsPatternsWithoutWords)
{
    CWildWordList list(1, 0, 1);
    CSZList* other = new CSZList(4);
    for (const char* pattern : {"Free", "", "...", "win*"})
        other->AddCopy(pattern);
    other->AddCopy(nullptr);
    // Unlike AddCopy, TakeList removes patterns that hold no word, along with nulls, so the
    // indexes shift: "win*" was item 3 of the source and is found at 1.
    list.TakeList(&other);
    EXPECT_EQ(Items(list), (std::vector<std::string>{" free ", "*win*"}));
    EXPECT_EQ(list.FindMatchPreparedSz("winning"), 1);
    EXPECT_EQ(list.FindMatchPreparedSz("free stuff"), 0);
}

}  // namespace
