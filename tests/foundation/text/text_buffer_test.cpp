/*
 * Exercises CTextBuffer, which holds one text, cuts it in place and keeps an array of pointers to
 * the pieces. The tests set, borrow or attach a text, split it and compare the resulting items.
 * Searching, joining, sorting and removing work on that array, so a split comes first, and setting
 * a new text empties the array again. An item released by prefix stays behind as a null slot,
 * which the later steps have to cope with. The tables for Split run through ExpectSplits.
 */
#include "foundation/text/text_buffer.h"

#include "foundation/text/text_buffer_self_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shows a null slot as "<null>", so that a released item can be told from an empty one.
std::vector<std::string> Items(const CTextBuffer& buffer)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < buffer.count; ++i)
        texts.push_back(buffer.items[i] ? buffer.items[i] : "<null>");
    return texts;
}

struct SplitCase {
    const char* text;
    const char* nameSeparator;
    const char* separators;
    const char* continuation;
    std::vector<std::string> expected;
};

void ExpectSplits(const std::vector<SplitCase>& cases)
{
    for (const SplitCase& c : cases) {
        // Starting from a single slot makes a split into two or more items grow the array.
        CTextBuffer buffer(1);
        buffer.SetSz(c.text);
        buffer.Split(c.nameSeparator, c.separators, c.continuation);
        EXPECT_EQ(Items(buffer), c.expected) << "splitting '" << c.text << "'";
        // Split stores its separator set, which Join falls back on later; null and empty sets
        // compare equal here.
        EXPECT_STREQ(buffer.separators.data ? buffer.separators.data : "", c.separators ? c.separators : "");
    }
}

TEST(TextBuffer, SplitsFieldsHoldingTheNameSeparator)
{
    // With a name separator, a segment becomes an item only if it contains it. "a=1&&junk&b=&=c"
    // loses the empty segment and "junk", but keeps "b=" and "=c", where one side is empty.
    ExpectSplits({
        {"This=test&a=nother&more=some&wierd=more&", "=", "&", nullptr,
         {"This=test", "a=nother", "more=some", "wierd=more"}},
        {"a=1&&junk&b=&=c", "=", "&", nullptr, {"a=1", "b=", "=c"}},
        {"k=v", "=", "&", nullptr, {"k=v"}},
        // Folded lines stay in their field with their line breaks.
        {"Subject: one\r\n\ttwo\r\n three\r\nTo: x\r\n", ":", "\r\n", " \t",
         {"Subject: one\r\n\ttwo\r\n three", "To: x"}},
        // Without a continuation set a folded line is a segment of its own.
        {"Subject: one\r\n\ttwo\r\nTo: x", ":", "\r\n", nullptr, {"Subject: one", "To: x"}},
        // Lines without the name separator are skipped; blank lines end nothing.
        {"no field\r\nA: 1\r\n\r\n\r\nB: 2\r\n\r\n", ":", "\r\n", " \t", {"A: 1", "B: 2"}},
        {"A: 1\nB: 2\n", ":", "\r\n", " \t", {"A: 1", "B: 2"}},
        {"A: 1\r\nB", ":", "\r\n", " \t", {"A: 1"}},
        {"Name:: x", "::", "\r\n", nullptr, {"Name:: x"}},
        {"", ":", "\r\n", " \t", {}},
    });
}

TEST(TextBuffer, SplitsLinesAndUnfoldsContinuations)
{
    // A null or empty name separator keeps lines of any form. Unfolding drops the line break and
    // the blank after it, so "a\r\n b" becomes "ab". Blank lines after a text give no item, while
    // a break at the very start gives an empty first one.
    ExpectSplits({
        {"a\r\n b\r\nc", nullptr, "\r\n", " \t", {"ab", "c"}},
        {"a\r\n b\r\n\tc\r\nd\r\n", nullptr, "\r\n", " \t", {"abc", "d"}},
        {"one\n\n\ntwo\n", "", "\n", " ", {"one", "two"}},
        {"a\r\n b", nullptr, "\r\n", nullptr, {"a", " b"}},
        {"\r\nx", nullptr, "\r\n", " ", {"", "x"}},
    });
}

TEST(TextBuffer, UnfoldsManyContinuationLines)
{
    // The folds make up about 400 KB, so a split that shifted the whole rest of the text for each
    // fold would move some 20 GB.
    const int lines = 100000;
    std::string text = "X-Long: start";
    for (int i = 0; i < lines; ++i)
        text += "\r\n x";
    text += "\r\nNext: y";
    CTextBuffer buffer;
    buffer.Set(static_cast<int32_t>(text.size()), text.data());
    buffer.Split(nullptr, "\r\n", " \t");
    ASSERT_EQ(buffer.count, 2);
    EXPECT_EQ(std::string(buffer.items[0]), "X-Long: start" + std::string(lines, 'x'));
    EXPECT_STREQ(buffer.items[1], "Next: y");
}

TEST(TextBuffer, SplitsAtAStringAndIntoTokens)
{
    CTextBuffer pieces;
    pieces.SetSz("--a--b----c");
    // Empty pieces are dropped, and so is "c", because no separator follows it.
    pieces.SplitAt("--");
    EXPECT_EQ(Items(pieces), (std::vector<std::string>{"a", "b"}));
    pieces.SetSz("a--b--");
    // An empty separator yields no items and leaves the text uncut, so the next call can still
    // split it.
    pieces.SplitAt("");
    EXPECT_EQ(pieces.count, 0);
    pieces.SplitAt("--");
    EXPECT_EQ(Items(pieces), (std::vector<std::string>{"a", "b"}));

    CTextBuffer tokens;
    tokens.SetSz(" one, two,,three ");
    tokens.SplitTokens(" ,");
    EXPECT_EQ(Items(tokens), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TextBuffer, JoinsItemsWithTheLastSeparatorSet)
{
    CTextBuffer buffer;
    buffer.SetSz("a=1&b=2&c=3");
    buffer.Split("=", "&", nullptr);
    // The released slot still counts: Join returns 3 although it writes two texts. It appends to
    // what the target holds and puts a separator after the last item too.
    buffer.RemoveItems("b=", 2, 0);
    CStr out("?");
    EXPECT_EQ(buffer.Join(out, nullptr), 3);
    EXPECT_STREQ(out.data, "?a=1&c=3&");
    CStr lines;
    buffer.Join(lines, "\r\n");
    EXPECT_STREQ(lines.data, "a=1\r\nc=3\r\n");
}

TEST(TextBuffer, FindsItemsByPrefixAndValue)
{
    CTextBuffer buffer;
    buffer.SetSz("From: a\r\nContent-Type: text/plain\r\nReceived: 1\r\nReceived: 2\r\n");
    buffer.Split(":", "\r\n", " \t");
    ASSERT_EQ(buffer.count, 4);

    struct FindCase {
        const char* prefix;
        int32_t prefixLength;
        int mode;
        const char* value;
        int32_t valueLength;
        int32_t expected;
    };
    // The mode picks the n-th item with the prefix, counted from 1. A value must follow the prefix
    // directly, ignoring case, and may itself be just a beginning; length -1 takes it whole, while
    // 5 compares only " TEXT" of " TEXT/html".
    const std::vector<FindCase> cases = {
        {"content-type:", 13, 1, nullptr, 0, 1},
        {"content-type:", 13, 1, " text", -1, 1},
        {"content-type:", 13, 1, " TEXT/html", 5, 1},
        {"content-type:", 13, 1, " image", -1, -1},
        {"received:", 9, 1, nullptr, 0, 2},
        {"received:", 9, 2, nullptr, 0, 3},
        {"received:", 9, 3, nullptr, 0, -1},
        {"from", 4, 1, nullptr, 0, 0},
        {"to:", 3, 1, nullptr, 0, -1},
        // A length beyond the prefix and the item never matches.
        {"from: a", 20, 1, "x", -1, -1},
    };
    for (const FindCase& c : cases)
        EXPECT_EQ(buffer.FindItem(c.prefix, c.prefixLength, c.mode, c.value, c.valueLength), c.expected)
            << c.prefix << " mode " << c.mode;

    EXPECT_STREQ(buffer.GetItem("RECEIVED:", 9, 2), "Received: 2");
    EXPECT_EQ(buffer.GetItem("x-none:", 7, 1), nullptr);
    // Only the first match is released and its slot stays, so the other "Received" item keeps
    // index 3.
    buffer.RemoveItems("received:", 9, 0);
    EXPECT_EQ(buffer.FindItem("received:", 9, 1, nullptr, 0), 3);
}

TEST(TextBuffer, RemovesTheFirstTheLastOrEveryItemWithAPrefix)
{
    // Flag 2 alone picks the last match and 0x10 takes every match, even combined with 2; 0, 1 and
    // 3 take the first.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {"x", "<null>", "b", "a2", "A3"}},
        {1, {"x", "<null>", "b", "a2", "A3"}},
        {3, {"x", "<null>", "b", "a2", "A3"}},
        {2, {"x", "A1", "b", "a2", "<null>"}},
        {0x10, {"x", "<null>", "b", "<null>", "<null>"}},
        {0x12, {"x", "<null>", "b", "<null>", "<null>"}},
    };
    for (const auto& [flags, expected] : cases) {
        CTextBuffer buffer;
        buffer.SetSz("x A1 b a2 A3");
        buffer.SplitTokens(" ");
        EXPECT_EQ(buffer.RemoveItems("a", 1, flags), 0);
        EXPECT_EQ(Items(buffer), expected) << "flags " << flags;
    }
    CTextBuffer buffer;
    buffer.SetSz("p q");
    buffer.SplitTokens(" ");
    // A null prefix of length 0 matches every item.
    buffer.RemoveItems(nullptr, 0, 0x10);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"<null>", "<null>"}));
    // The search now meets nothing but null slots and must step over them.
    buffer.RemoveItems("p", 1, 0);
}

TEST(TextBuffer, ManagesTheItemArray)
{
    CTextBuffer buffer(0);
    EXPECT_EQ(buffer.slots, 1);
    buffer.SetSz("e d c b a");
    buffer.SplitTokens(" ");
    EXPECT_EQ(buffer.count, 5);
    EXPECT_EQ(buffer.slots, 8);
    EXPECT_EQ(buffer.MemoryUsed(), buffer.capacity + 4 * 8 + 48);

    // Unlike RemoveItems, RemoveItem closes the gap, and an index past the end changes nothing.
    buffer.RemoveItem(1);
    buffer.RemoveItem(7);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"e", "c", "b", "a"}));
    buffer.RemoveItems("b", 1, 0);
    buffer.Sort(0);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"<null>", "a", "c", "e"}));

    // The items point into the text, so a new text has to reset the count.
    buffer.SetSz("B a C");
    EXPECT_EQ(buffer.count, 0);
    buffer.SplitTokens(" ");
    // Sort(1) compares bytes, which puts capitals first; Sort(0) ignores case. Null slots sort to
    // the front, as seen above.
    buffer.Sort(1);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"B", "C", "a"}));
    buffer.Sort(0);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"a", "B", "C"}));

    buffer.FreeItems();
    // The text now reads "B" because the token split ended it there.
    EXPECT_EQ(buffer.AddItem(buffer.data), 0);
    EXPECT_STREQ(buffer.items[0], "B");
}

// A borrowed text is cut in place and never freed or reallocated here
// (the sanitizer reports it if it is).
TEST(TextBuffer, BorrowsTheCallersText)
{
    char text[] = "a=1&b=2";
    {
        CTextBuffer buffer;
        buffer.Borrow(static_cast<int32_t>(std::strlen(text)), text);
        buffer.Split("=", "&", nullptr);
        ASSERT_EQ(buffer.count, 2);
        EXPECT_EQ(buffer.items[1], text + 4);
        EXPECT_EQ(buffer.ownsText, 0);

        // The items must be moved over to the new block; otherwise the write to text[4] would show
        // up in the second one.
        buffer.MakeOwnCopy();
        EXPECT_EQ(buffer.ownsText, 1);
        EXPECT_NE(buffer.items[1], text + 4);
        text[4] = 'X';
        EXPECT_EQ(Items(buffer), (std::vector<std::string>{"a=1", "b=2"}));
        buffer.MakeOwnCopy();
        EXPECT_EQ(Items(buffer), (std::vector<std::string>{"a=1", "b=2"}));
    }
    char other[] = "k=v";
    CTextBuffer buffer;
    buffer.Borrow(3, other);
    // The new text does not fit the four borrowed bytes, so the buffer needs a block of its own.
    buffer.SetSz("a much longer text than the borrowed one");
    EXPECT_EQ(buffer.ownsText, 1);
    EXPECT_STREQ(other, "k=v");
    buffer.Borrow(3, other);
    char* heap = strdup("x=y");
    buffer.AdoptSz(&heap);
    EXPECT_EQ(heap, nullptr);
    buffer.Split("=", "&", nullptr);
    EXPECT_EQ(Items(buffer), (std::vector<std::string>{"x=y"}));
    // Borrowing again has to free the adopted block, or it would leak.
    buffer.Borrow(3, other);
}

TEST(TextBuffer, SplitsAnAttachedBufferFilledToCapacity)
{
    // The text fills the block and leaves no room for a NUL. Ending the item at offset 3 without
    // growing first would overrun the block, and the check below reads the item by its length.
    char* block = static_cast<char*>(std::malloc(3));
    std::memcpy(block, "k=v", 3);
    CTextBuffer buffer;
    buffer.Attach(3, 3, &block);
    buffer.Split("=", "&", nullptr);
    ASSERT_EQ(buffer.count, 1);
    EXPECT_EQ(std::string(buffer.items[0], 3), "k=v");
}

TEST(TextBuffer, SelfTestPasses)
{
    EXPECT_EQ(TestStringRagged(), 0);
}

}  // namespace
