/*
 * Checks a set of strings that is searched for in one call, with each string added as
 * case-sensitive or not. Search runs Find and confirms that GetAt gives back the same string for
 * the reported code; ExpectFinds then compares string, position and code with the values a test
 * expects, which Code puts together. Further tests cover very many strings under one first byte,
 * and sets searched with and without Prepare.
 */
#include "foundation/text/substring_set.h"

#include "foundation/text/substring_set_self_test.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <string>
#include <vector>

namespace {

struct SubstringHit {
    const char* string;
    int32_t position;
    uint32_t code;
};

// Find's string, position and code, or a null string.
SubstringHit Search(const CSubstringSet& set, const char* text)
{
    const char* position = nullptr;
    uint32_t code = 0;
    const char* found = set.Find(text, &position, &code);
    if (!found)
        return {nullptr, -1, 0};
    // Compares pointers and not texts: the code has to lead back to the very string that was
    // found.
    EXPECT_EQ(set.GetAt(code), found) << "code " << code;
    return {found, static_cast<int32_t>(position - text), code};
}

void ExpectFinds(const CSubstringSet& set, const char* text, const SubstringHit& expected)
{
    SubstringHit got = Search(set, text);
    if (!expected.string) {
        // When no hit is expected only the null string is compared, so the position and code given
        // in such rows do not matter.
        EXPECT_EQ(got.string, nullptr) << text;
        return;
    }
    // Ends the helper here, so that the comparison below never gets a null string.
    ASSERT_NE(got.string, nullptr) << text;
    EXPECT_STREQ(got.string, expected.string) << text;
    EXPECT_EQ(got.position, expected.position) << text;
    EXPECT_EQ(got.code, expected.code) << text;
}

constexpr uint32_t Code(uint32_t index, unsigned char exactByte, unsigned char foldedByte)
{
    // The index fills the bits from 16 up, the folded byte bits 8 to 15 and the exact byte the
    // lowest 8. Code(1, 'a', 0) is 0x10061. The tests set just one of the two bytes, depending on
    // how the string was added.
    return (index << 16) + exactByte + (static_cast<uint32_t>(foldedByte) << 8);
}

TEST(SubstringSet, FindsTheStringThatStartsEarliest)
{
    CSubstringSet set;
    set.Add("sub", 1);
    set.Add("SOME", 0);
    ExpectFinds(set, "This is some text with a sub in it", {"some", 8, Code(0, 0, 's')});
    ExpectFinds(set, "A sub, then SOME", {"sub", 2, Code(0, 's', 0)});
    // Strings added without case are kept in lower case, but the code carries the byte as it
    // stands in the text: "S" here, "s" in the first check.
    ExpectFinds(set, "Some", {"some", 0, Code(0, 0, 'S')});
    // A case-sensitive string does not match other case, nor past the text's end.
    ExpectFinds(set, "SUB SOM", {nullptr, 0, 0});
    ExpectFinds(set, "", {nullptr, 0, 0});
    EXPECT_EQ(set.Find(nullptr, nullptr, nullptr), nullptr);

    CSubstringSet words;
    words.Add("is", 0);
    words.Add("this", 0);
    // "this" starts at 0 and "is" at 2, so the earlier start wins although "is" was added first.
    ExpectFinds(words, "This is", {"this", 0, Code(0, 0, 'T')});
}

TEST(SubstringSet, PrefersCaseSensitiveThenTheEarliestAdded)
{
    CSubstringSet set;
    set.Add("abcd", 0);
    set.Add("ab", 0);
    set.Add("abc", 1);
    set.Add("abx", 1);
    // All of "abcd", "ab" and "abc" match at 2. The case-sensitive "abc" is preferred, though it
    // was added last of the three. In the upper-case text it no longer matches, and the first one
    // added, "abcd", wins.
    ExpectFinds(set, "xxabcd", {"abc", 2, Code(0, 'a', 0)});
    ExpectFinds(set, "xxabxd", {"abx", 2, Code(1, 'a', 0)});
    ExpectFinds(set, "xxABCD", {"abcd", 2, Code(0, 0, 'A')});
    // "abcd" does not fit into what is left of the text, so the next one in order of adding is
    // found, with index 1.
    ExpectFinds(set, "xxABC", {"ab", 2, Code(1, 0, 'A')});
    EXPECT_EQ(set.count, 4);
}

TEST(SubstringSet, FilesHighBytesByTheirUnsignedValue)
{
    CSubstringSet set;
    set.Add("\xE9t\xE9", 0);
    set.Add("\xFFZ", 1);
    // The code holds 0xE9 as a value from 0 to 255. A plain char may be signed and would then
    // spill into the other bits of the code.
    ExpectFinds(set, "l'\xE9T\xE9", {"\xE9t\xE9", 2, Code(0, 0, 0xE9)});
    ExpectFinds(set, "a\xFFZ", {"\xFFZ", 1, Code(0, 0xFF, 0)});
    // Only ASCII letters fold.
    ExpectFinds(set, "\xC9t\xE9", {nullptr, 0, 0});
}

TEST(SubstringSet, IgnoresEmptyStringsAndNamesOnlyExistingOnes)
{
    CSubstringSet set;
    EXPECT_EQ(set.Add("", 1), 0);
    EXPECT_EQ(set.Add(nullptr, 0), 0);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.MemoryUsed(), 2064);

    set.Add("beta", 1);
    set.Add("Alpha", 0);
    set.Add("bravo", 1);
    set.Add("ALTO", 0);
    EXPECT_EQ(set.count, 4);
    EXPECT_EQ(set.MemoryUsed(), 2064 + 2 * (4 * 2 + 16));

    EXPECT_STREQ(set.GetAt(Code(1, 'b', 0)), "bravo");
    // Only "beta" and "bravo" are filed under an exact "b", so index 2 names nothing.
    EXPECT_EQ(set.GetAt(Code(2, 'b', 0)), nullptr);
    EXPECT_STREQ(set.GetAt(Code(1, 0, 'A')), "alto");
    EXPECT_EQ(set.GetAt(Code(0, 'z', 0)), nullptr);
    EXPECT_EQ(set.GetAt(Code(0, 0, 'z')), nullptr);

    std::vector<std::string> all;
    // GetByIndex returns null past the last string, which ends the loop.
    for (int32_t i = 0; set.GetByIndex(i); ++i)
        all.push_back(set.GetByIndex(i));
    // The case-sensitive strings come first here, so this is not the order in which the four were
    // added.
    EXPECT_EQ(all, (std::vector<std::string>{"beta", "bravo", "alpha", "alto"}));
    EXPECT_EQ(set.GetByIndex(-1), nullptr);
}

TEST(SubstringSet, CodesStayDistinctBeyondHalfTheCodeRange)
{
    CSubstringSet set;
    // 0x9000 strings share the first byte "q", so the last index is 36863, or 0x8FFF, which needs
    // the top bit of the code. The semicolon keeps shorter numbers from matching first: without it
    // "q3" would be found in "q36863".
    for (int i = 0; i < 0x9000; ++i)
        ASSERT_EQ(set.Add(("q" + std::to_string(i) + ";").c_str(), 1), 1);
    const char* position = nullptr;
    uint32_t code = 0;
    const char* found = set.Find("find q36863; here", &position, &code);
    ASSERT_STREQ(found, "q36863;");
    EXPECT_EQ(code >> 16, 36863u);
    EXPECT_EQ(set.GetAt(code), found);
}

// The one-pass filter changes no answer: a prepared set finds what an
// unprepared one finds, in texts with and without the strings, and a string
// added after Prepare is still found.
TEST(SubstringSet, PreparedSetsGiveTheSameAnswers)
{
    std::mt19937 random(7);
    const char alphabet[] = "abAB\xE9\xC9 x";
    auto text = [&](size_t length) {
        std::string out;
        // The size of the array includes its terminator, which must not be drawn.
        while (out.size() < length)
            out += alphabet[random() % (sizeof alphabet - 1)];
        return out;
    };
    CSubstringSet plain;
    CSubstringSet prepared;
    for (int i = 0; i < 40; ++i) {
        // Entries have 2 to 5 bytes. Both sets get the same ones in the same order, since the
        // codes depend on that order and are compared below.
        const std::string entry = text(2 + random() % 4);
        const int caseSensitive = static_cast<int>(random() % 2);
        plain.Add(entry.c_str(), caseSensitive);
        prepared.Add(entry.c_str(), caseSensitive);
    }
    prepared.Prepare();
    for (int i = 0; i < 500; ++i) {
        const std::string haystack = text(random() % 40);
        const char* plainAt = nullptr;
        const char* preparedAt = nullptr;
        uint32_t plainCode = 0;
        uint32_t preparedCode = 0;
        const char* expected = plain.Find(haystack.c_str(), &plainAt, &plainCode);
        const char* found = prepared.Find(haystack.c_str(), &preparedAt, &preparedCode);
        // The two sets hold their own copies, so the texts are compared and not the pointers.
        // Positions are compared as offsets, and only after a hit.
        ASSERT_EQ(found ? std::string(found) : "", expected ? std::string(expected) : "") << haystack;
        if (expected) {
            ASSERT_EQ(preparedAt - haystack.c_str(), plainAt - haystack.c_str()) << haystack;
            ASSERT_EQ(preparedCode, plainCode) << haystack;
        }
    }
    // Neither "z" nor "q" can come from the alphabet above, so only the string added after Prepare
    // can match.
    prepared.Add("zzq", 0);
    EXPECT_STREQ(prepared.Find("..ZZQ..", nullptr, nullptr), "zzq");
}

TEST(SubstringSet, AgreesWithOneSearchPerString)
{
    EXPECT_EQ(TestMultiSub(), 0);
}

}  // namespace
