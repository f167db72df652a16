/*
 * Checks the functions that reshape text in place: case folding, trimming, squeezing, replacing,
 * removing, wrapping and reversing, together with UTF-8 lengths and random texts. The tests are
 * mostly tables of input and expected output. Functions that take a length and a buffer go through
 * OnCounted, which guards the byte after the text, while CStr variants are checked for their
 * stored length and closing NUL. Several inputs hold NUL or high bytes, because counted functions
 * must not stop at the former and characters must not be treated as signed numbers.
 */
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_shape.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs a (length, buffer) function on a copy of input with a canary byte after
// it, checks nothing was written past the input, and returns the result text.
template <typename Fn>
std::string OnCounted(const std::string& input, Fn fn)
{
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('#');
    int32_t n = fn(static_cast<int32_t>(input.size()), buffer.data());
    EXPECT_EQ(buffer[input.size()], '#') << "written past the text";
    EXPECT_GE(n, 0);
    EXPECT_LE(n, static_cast<int32_t>(input.size()));
    // A text of unchanged length has no room for a NUL, since the canary sits in that place; only
    // a shortened one must be terminated.
    if (n < static_cast<int32_t>(input.size())) {
        EXPECT_EQ(buffer[n], 0) << "no NUL after a shortened text";
    }
    return std::string(buffer.data(), n);
}

TEST(TextCase, FoldsAsciiLettersOnly)
{
    char text[] = "Mixed \xC9t\xE9 Case 42";
    // StrLower returns the length and StrUpper the text itself, which is why their results for
    // null are 0 and nullptr.
    EXPECT_EQ(StrLower(text), 17);
    EXPECT_STREQ(text, "mixed \xC9t\xE9 case 42");
    EXPECT_STREQ(StrUpper(text), "MIXED \xC9T\xE9 CASE 42");
    EXPECT_EQ(StrLower(nullptr), 0);
    EXPECT_EQ(StrUpper(nullptr), nullptr);

    char counted[] = "abC\0de";
    // The counted form runs past the NUL: five bytes reach the "d" but not the "e".
    StrUpperN(5, counted);
    EXPECT_EQ(std::string(counted, 6), std::string("ABC\0De", 6));
    StrLowerN(6, counted);
    EXPECT_EQ(std::string(counted, 6), std::string("abc\0de", 6));

    struct Case {
        const char* input;
        int lowerRest;
        const char* expected;
    } cases[] = {
        {"hELLO", 1, "Hello"}, {"hELLO", 0, "HELLO"}, {"\xE9t\xC9", 1, "\xE9t\xC9"},
        {"1ABC", 1, "1abc"},   {"", 1, ""},
    };
    // With lowerRest 0 only the first byte may change, so "hELLO" becomes "HELLO". A first byte
    // that is not an ASCII letter stays as it is, and the rest is still lowered.
    for (const Case& c : cases) {
        std::string text = c.input;
        Capitalize(text.data(), c.lowerRest);
        EXPECT_EQ(text, c.expected) << c.input;
    }
    EXPECT_EQ(Capitalize(nullptr, 1), nullptr);
}

TEST(TextCase, CharacterClassesOverAllBytes)
{
    for (int b = 0; b < 256; b++) {
        // Just these four bytes are blank; vertical tab, form feed and \xA0 are not.
        bool blank = b == ' ' || b == '\t' || b == '\r' || b == '\n';
        bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        EXPECT_EQ(IsBlank(static_cast<unsigned char>(b)), blank ? 1 : 0) << b;
        EXPECT_EQ(IsAsciiLetter(static_cast<unsigned char>(b)), letter ? 1 : 0) << b;
    }
}

TEST(TextTrim, TrimsBothEnds)
{
    // The set is a collection of single characters, so dots and quotes are stripped in any mix:
    // "\"..x.\"" shrinks to "x". NUL and \xA0 are ordinary characters to both kinds of trimming.
    struct Case {
        std::string input;
        std::string blanks;   // TrimBlanks, TrimmedView
        std::string dotsAndQuotes;  // TrimCharsOf and TrimmedView with ".\""
    } cases[] = {
        {" \t\r\n", "", " \t\r\n"},
        {"  a b  ", "a b", "  a b  "},
        {"\"..x.\"", "\"..x.\"", "x"},
        {"", "", ""},
        {std::string("\0 a", 3), std::string("\0 a", 3), std::string("\0 a", 3)},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OnCounted(c.input, [](int32_t n, char* b) { return TrimBlanks(n, b); }), c.blanks);
        EXPECT_EQ(OnCounted(c.input, [](int32_t n, char* b) { return TrimCharsOf(n, b, ".\""); }),
                  c.dotsAndQuotes);
        EXPECT_EQ(TrimmedView(c.input), c.blanks);
        EXPECT_EQ(TrimmedView(c.input, ".\""), c.dotsAndQuotes);
    }
    char zeroTerminated[] = "--value--";
    // A length of -1 makes the function measure the text itself.
    EXPECT_EQ(TrimCharsOf(-1, zeroTerminated, "-"), 5);
    EXPECT_STREQ(zeroTerminated, "value");
    EXPECT_EQ(TrimBlanks(3, nullptr), 0);
    // A null set trims nothing.
    EXPECT_EQ(OnCounted("xx", [](int32_t n, char* b) { return TrimCharsOf(n, b, nullptr); }), "xx");

    CStr s("\r\n  line \t");
    EXPECT_EQ(s.Trim(), 4);
    EXPECT_EQ(Text(s), "line");
    EXPECT_EQ(s.data[4], 0);
}

TEST(TextTrim, NormalizeWhitespace)
{
    // Whitespace at the start vanishes. Elsewhere blanks shrink to one space and line breaks to at
    // most two LFs, with CR LF counted as one break. In "a \r\nb" the space before the break
    // survives, which gives "a \nb".
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  a \t b", "a b"},
        {"a\r\n\r\n\r\nb", "a\n\nb"},
        {"a \r\nb", "a \nb"},
        {"a\r\rb", "a\nb"},
        {"a  b", "a b"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a\n\rb", "a\nb"},    // a CR after the first break is dropped
        {"a\r\n\nb", "a\n\nb"},  // CR LF counts once, the next LF gives the second
        {"a\tb", "a b"},
        {" \r\n\t ", ""},
        {"", ""},
        {"a \n", "a \n"},  // trailing whitespace is a run like any other
        {"word", "word"},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        int32_t n = NormalizeWhitespace(text.data());
        // The string object keeps its old size after the in-place edit, so the result is read up
        // to the NUL.
        EXPECT_EQ(std::string(text.c_str()), c.expected) << c.input;
        EXPECT_EQ(n, static_cast<int32_t>(c.expected.size())) << c.input;
    }
    EXPECT_EQ(NormalizeWhitespace(nullptr), 0);
}

TEST(TextTrim, SqueezeRuns)
{
    // A whole run becomes one replacement character. In the second case the space before "line" is
    // not in the set, so it stays next to the new one and two spaces appear.
    struct Case {
        const char* input;
        const char* set;
        char with;
        const char* expected;
    } cases[] = {
        {"--a---b-", "-", '_', "_a_b_"},
        {"\r\n\tsubject\r\n line", "\r\n\t", ' ', " subject  line"},
        {"a b", "", '_', "a b"},
        {"xyz", "xyz", '.', "."},
        {"", "-", '_', ""},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(SqueezeChars(text.data(), c.set, c.with), static_cast<int32_t>(std::strlen(c.expected)));
        EXPECT_STREQ(text.c_str(), c.expected);
    }
    // The CStr overload goes by the stored length: both NULs stay and only ";;" is squeezed.
    CStr withNul(6, "a\0\0b;;");
    EXPECT_EQ(SqueezeChars(withNul, ";", ','), 5);
    EXPECT_EQ(Text(withNul), std::string("a\0\0b,", 5));
    CStr empty;
    EXPECT_EQ(SqueezeChars(empty, "-", '_'), 0);
    // An empty CStr has no data, and the call must not allocate any.
    EXPECT_EQ(empty.data, nullptr);
}

TEST(TextChars, ReplaceAndRemove)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);

    std::string high = all;
    // Both bounds are exclusive and compare unsigned values; -1 as the upper bound means there is
    // none. Above 127 lie 128 bytes.
    EXPECT_EQ(ReplaceByteRange(256, high.data(), 127, -1, '_'), 128);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(high[b], b >= 0x80 ? '_' : static_cast<char>(b)) << b;

    std::string control = all;
    // Bytes 0 to 31 are replaced, which makes 32. The 33rd space checked next is byte 32, which
    // was a space already.
    EXPECT_EQ(ReplaceByteRange(256, control.data(), -1, 32, ' '), 32);
    EXPECT_EQ(control.substr(0, 33), std::string(33, ' '));
    std::string inner = all;
    EXPECT_EQ(ReplaceByteRange(256, inner.data(), 'a', 'd', '*'), 2);  // b and c only
    EXPECT_EQ(inner.substr('a', 4), "a**d");

    std::string path = "a\\b\\c";
    EXPECT_EQ(ReplaceChar(5, path.data(), '\\', '/'), 2);
    EXPECT_EQ(path, "a/b/c");
    std::string mixed = "a,b;c\xE9";
    EXPECT_EQ(ReplaceCharsOf(6, mixed.data(), ",;\xE9", ' '), 3);
    EXPECT_EQ(mixed, "a b c ");

    EXPECT_EQ(OnCounted("a-b_c--", [](int32_t n, char* b) { return RemoveCharsOf(n, b, "-_"); }), "abc");
    // The NUL that ends the set "x" does not belong to the set, so a NUL in the text stays.
    EXPECT_EQ(OnCounted(std::string("a\0b", 3), [](int32_t n, char* b) { return RemoveCharsOf(n, b, "x"); }),
              std::string("a\0b", 3));
    EXPECT_EQ(OnCounted("---", [](int32_t n, char* b) { return RemoveCharsOf(n, b, "-"); }), "");
}

TEST(TextChars, StrRemoveAll)
{
    // The count says how many bytes to cut at each occurrence, whatever the pattern's length. The
    // search resumes one byte after the cut: "aabb" is cut at offset 1 to "ab", and this newly
    // joined "ab" is not found.
    struct Case {
        const char* input;
        int32_t count;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"a=3Db=3Dc", 3, "=3D", "abc"},
        {"x<br>y<br>", 4, "<br>", "xy"},
        {"abcdef", 100, "cd", "ab"},       // the count stops at the end of the text
        {"aab", 2, "ab", "a"},
        {"aabb", 2, "ab", "ab"},           // the search goes on after the occurrence, not before it
        {"a.b.c", 0, ".", "a.b.c"},
        {"abc", 1, "", "abc"},
        {"..", 1, ".", "."},               // the second dot moved under the search position
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(StrRemoveAll(text.data(), c.count, c.pattern), static_cast<int32_t>(std::strlen(c.expected)))
            << c.input;
        EXPECT_STREQ(text.c_str(), c.expected) << c.input;
    }
    EXPECT_EQ(StrRemoveAll(nullptr, 1, "x"), 0);
}

TEST(TextChars, TruncateAndCopy)
{
    // Flag 1 cuts at the last character of the set instead of the first, and flag 2 drops that
    // character too. Thus "a.b.c" gives "a.", "a.b.", "a" and "a.b" for flags 0 to 3. The return
    // value tells whether anything was cut.
    struct Case {
        const char* input;
        int flags;
        int cut;
        const char* expected;
    } cases[] = {
        {"a.b.c", 0, 1, "a."},   {"a.b.c", 1, 1, "a.b."}, {"a.b.c", 2, 1, "a"},
        {"a.b.c", 3, 1, "a.b"},  {"abc", 3, 0, "abc"},    {"a;b.c", 0, 1, "a;"},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(TruncateAtCharsOf(text.data(), ".;", c.flags), c.cut);
        EXPECT_STREQ(text.c_str(), c.expected) << c.input << " flags " << c.flags;
    }
    char address[] = "user@example.com>";
    EXPECT_EQ(TruncateAtFirstOfSz(address, ">@"), 1);
    EXPECT_STREQ(address, "user");

    char destination[8];
    std::memset(destination, '#', sizeof destination);
    // The limit does not include the NUL, so a limit of 5 needs six bytes; offset 6 must still
    // hold the filler.
    EXPECT_EQ(StrCopyMax(destination, "abcdefgh", 5), destination);
    EXPECT_STREQ(destination, "abcde");
    EXPECT_EQ(destination[6], '#');
    StrCopyMax(destination, "ab", 5);
    EXPECT_STREQ(destination, "ab");
    StrCopyMax(destination, nullptr, 5);
    EXPECT_STREQ(destination, "");
}

TEST(TextChars, Backspaces)
{
    // A backspace with nothing left before it simply disappears, so surplus ones do not eat into
    // later text.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"abc\b\bd", "ad"}, {"\b\bx", "x"}, {"a\b\b\bb", "b"}, {"ab\b", "a"}, {"plain", "plain"}, {"\b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnCounted(c.input, [](int32_t n, char* b) { return ApplyBackspaces(n, b); }), c.expected);
}

TEST(TextChars, LFToCRLF)
{
    // An LF that already follows a CR is left alone, which is why "\r\r\n" does not change.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n", "\r\r\n"},
        {"", ""},
        {std::string("x\0\n", 3), std::string("x\0\r\n", 4)},
    };
    for (const Case& c : cases) {
        int32_t size = 0;
        char* out = nullptr;
        int32_t n = LFToCRLF(static_cast<int32_t>(c.input.size()), c.input.data(), &size, &out);
        ASSERT_NE(out, nullptr);
        // Doubling covers a text made up of LFs alone. The 4 extra bytes mean that even an empty
        // input gets a block with a NUL, which the caller frees.
        EXPECT_EQ(size, static_cast<int32_t>(2 * c.input.size() + 4));
        EXPECT_EQ(std::string(out, n), c.expected);
        EXPECT_EQ(out[n], 0);
        std::free(out);
    }
}

TEST(TextChars, RunsToWildcards)
{
    // One character of the set becomes "?", two or more in a row become a single "*", even when
    // they differ, as in " .".
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a b  c", "a?b*c"}, {" .x. ", "*x*"}, {"abc", "abc"}, {".", "?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnCounted(c.input, [](int32_t n, char* b) { return RunsToWildcards(n, b, " ."); }), c.expected);
}

TEST(TextChars, HighBitsAndNonText)
{
    CStr high(4, "a\x80\xFF\x7F");
    ClearHighBit(high);
    // Bytes from \x80 up are expected to turn into \x7F. Masking off the top bit would be
    // different, as \x80 would then become NUL.
    EXPECT_EQ(Text(high), "a\x7F\x7F\x7F");

    // A run of dropped bytes leaves one LF, provided a kept byte comes before it. High bytes are
    // not treated alike: \x80 and \x92 stay, \x81 and \xFF go. Literals such as "\x02" "ab" are
    // split because a and b are hex digits and would extend the escape.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"ab\x01\x02z0c", "ab\nz0c"},
        {"\x01\x02" "ab", "ab"},              // nothing before the run: no LF
        {"ab\x05", "ab\n"},
        {"\x92\xA3\x80\xAC $1.00!\x81\xFF", "\x92\xA3\x80\xAC $1.00!\n"},
        {"a\n\x01\x02\x03" "b", "a\n\nb"},  // a kept LF is still a kept byte
        {"{x}|~", "{x}|~"},
        {std::string("a\0\0b", 4), "a\nb"},
    };
    for (const Case& c : cases) {
        CStr s(static_cast<int32_t>(c.input.size()), c.input.data());
        EXPECT_EQ(BreakAtNonText(s), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.data[s.length], 0);
    }
}

TEST(TextShape, WordsToLinesKeepsWordCharactersOnly)
{
    // Each run of other characters becomes one LF, even at the very start, unlike in
    // BreakAtNonText. The underscore separates words, while the high bytes of "caf\xC3\xA9" belong
    // to them.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"Hello, world!", "Hello\nworld\n"},
        {"  caf\xC3\xA9 --\t42_x", "\ncaf\xC3\xA9\n42\nx"},
        {"a\r\nb", "a\nb"},
        {std::string("a\0\0b", 4), "a\nb"},
        {"...", "\n"},
        {"word", "word"},
    };
    for (const Case& c : cases) {
        CStr s(static_cast<int32_t>(c.input.size()), c.input.data());
        EXPECT_EQ(WordsToLines(s), static_cast<int32_t>(c.expected.size())) << c.input;
        EXPECT_EQ(Text(s), c.expected) << c.input;
        EXPECT_EQ(s.data[s.length], 0);
    }
}

// Every line (between LFs) of text, without its CR.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // The part after the last LF has been added by now, even if it is empty.
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

TEST(TextLayout, WrapLines)
{
    CStr s("aaa bbb ccc ddd");
    // The break character stays at the end of its line and counts towards the width: "aaa bbb " is
    // exactly 8 bytes. The inserted CR LF raises the length from 15 to 17.
    EXPECT_EQ(WrapLines(s, 8, " "), 17);
    EXPECT_EQ(Text(s), "aaa bbb \r\nccc ddd");

    CStr unbreakable("abcdefghij klm");
    // A word longer than the width is not cut; the line runs on to the next break character.
    WrapLines(unbreakable, 4, " ");
    EXPECT_EQ(Text(unbreakable), "abcdefghij \r\nklm");

    CStr lines("short\nsome longer line\n");
    // An LF already in the text starts the count afresh and is kept as a bare LF; only inserted
    // breaks are CR LF.
    WrapLines(lines, 10, " ");
    EXPECT_EQ(Text(lines), "short\nsome \r\nlonger \r\nline\n");

    CStr untouched("no break here");
    // A width of 0 turns wrapping off.
    EXPECT_EQ(WrapLines(untouched, 0, " "), 13);
    EXPECT_EQ(Text(untouched), "no break here");
}

TEST(TextLayout, WrappedLinesKeepTheWidth)
{
    // Words of different sizes: once a line is broken, the bytes carried over
    // to the next line count towards it.
    std::string text;
    const char* words[] = {"a", "bb", "cccc", "dddddddd", "eee", "ff", "ggggggg"};
    for (int i = 0; i < 300; i++) {
        // Since i * 7 is a multiple of 7, the index equals (i / 3) % 7 and each word comes three
        // times in a row.
        text += words[(i * 7 + i / 3) % 7];
        text += ' ';
    }
    // The longest word and its space take 9 bytes, so even the smallest width can hold every word.
    for (int width : {9, 12, 20, 33}) {
        CStr s(static_cast<int32_t>(text.size()), text.data());
        WrapLines(s, width, " ");
        EXPECT_EQ(s.data[s.length], 0);
        std::string wrapped = Text(s);
        std::string joined;
        for (const std::string& line : Lines(wrapped)) {
            // The lines still end in their space, and the bound allows one byte more than the
            // width.
            EXPECT_LE(static_cast<int>(line.size()), width + 1) << "width " << width << ": " << line;
            joined += line;
        }
        // The text has no line breaks of its own, so joining the lines shows that wrapping added
        // breaks and nothing else.
        EXPECT_EQ(joined, text);
    }
}

TEST(TextLayout, WordBreaksAndReversal)
{
    std::string breaks = "\n\r !\"#'(),-./:;={}";
    for (int b = 1; b < 256; b++) {
        bool expected = breaks.find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(IsWordBreak(static_cast<unsigned char>(b)), expected ? 1 : 0) << b;
    }
    EXPECT_EQ(IsWordBreak(0), 0);

    // A break character between ASCII letters, digits or spaces does not separate, which keeps
    // "3.1" whole. It does next to a quote, a high byte or the end of the text (0). \x80 separates
    // here although IsWordBreak rejects it.
    struct Between {
        char c, before, after;
        int expected;
    } between[] = {
        {'.', '3', '1', 0}, {'-', 'e', 'm', 0}, {' ', 'a', 'b', 0}, {',', 'b', ' ', 0},
        {'.', 'a', '"', 1}, {' ', '\xE0', 'a', 1}, {'.', 'a', 0, 1},  {'x', ' ', ' ', 0},
        {'\x80', 'a', 'b', 1}, {'?', ' ', ' ', 0},
    };
    for (const Between& b : between)
        EXPECT_EQ(IsBreakBetween(b.c, b.before, b.after), b.expected) << b.c << b.before << b.after;

    // The bytes are reversed, but runs of ASCII words keep their reading order. In "f(x)" the last
    // bracket has the end of the text beside it, so it breaks off, is mirrored to "(" and moves to
    // the front, while "f(x" stays together.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\xE0\xE1 ab", "ab \xE1\xE0"},
        {"\xE0 12.50 \xE1", "\xE1 12.50 \xE0"},
        {"(\xE0\xE1)", "(\xE1\xE0)"},                 // brackets mirror
        {"\xE0{\xE1}", "{\xE1}\xE0"},
        {"\xE0 f(x) \xE1", "\xE1 f(x) \xE0"},         // inside a word nothing moves
        {"f(x)", "(f(x"},                             // a closing bracket at the end stands alone
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(ReverseKeepingWords(text.data()), static_cast<int32_t>(c.input.size()));
        EXPECT_EQ(std::string(text.c_str()), c.expected);
    }
}

TEST(TextLayout, UTF8SequenceLength)
{
    // The first byte sets the length, and the bytes after it must be continuation bytes, otherwise
    // the result is 0. Forms of 5 and 6 bytes are accepted, and the NUL of an empty text counts as
    // a one-byte character.
    struct Case {
        const char* bytes;
        int expected;
    } cases[] = {
        {"a", 1},
        {"", 1},
        {"\xC3\xA9", 2},
        {"\xC3", 0},                      // cut short by the end of the text
        {"\xC3" "a", 0},
        {"\xE2\x82\xAC", 3},
        {"\xE2\x82", 0},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF8\x88\x80\x80\x80", 5},
        {"\xFC\x84\x80\x80\x80\x80", 6},
        {"\x80", 0},                      // a continuation byte cannot start a sequence
        {"\xBF\x80", 0},
        {"\xFE\x80", 0},
        {"\xFF", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UTF8SequenceLength(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(UTF8SequenceLength(nullptr), 0);
}

TEST(RandomText, ClassesOfCharacters)
{
    CStr s("old text");
    // The old text is replaced. Class 2 draws digits without 0, class 1 lowercase letters, and
    // class 3 mixes both with capitals.
    EXPECT_EQ(SetRandom(s, 6, 2, nullptr), 6);
    EXPECT_EQ(s.length, 6);
    for (char c : Text(s))
        EXPECT_TRUE(c >= '1' && c <= '9') << c;

    std::set<char> seen;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(SetRandom(s, 8, 1, nullptr), 8);
        for (char c : Text(s)) {
            EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
            seen.insert(c);
        }
    }
    // With 1600 draws from 26 letters, more than 20 different ones are practically certain; asking
    // for all 26 would gain little.
    EXPECT_GT(seen.size(), 20u);

    bool upper = false, lower = false, digit = false;
    for (int i = 0; i < 200; i++) {
        // The last argument lists characters that must not be drawn.
        ASSERT_EQ(SetRandom(s, 8, 3, "il1o0ABC"), 8);
        EXPECT_EQ(s.data[8], 0);
        for (char c : Text(s)) {
            EXPECT_EQ(std::string("il1o0ABC").find(c), std::string::npos) << c;
            EXPECT_NE(c, '0');
            upper |= c >= 'A' && c <= 'Z';
            lower |= c >= 'a' && c <= 'z';
            digit |= c >= '1' && c <= '9';
        }
    }
    EXPECT_TRUE(upper && lower && digit);
}

TEST(RandomText, BlockedWordsAndImpossibleDraws)
{
    // Over the letters a, e, s and x most texts hold a blocked word; none may
    // be handed out.
    CStr s;
    for (int i = 0; i < 300; i++) {
        // The excluded letters leave just a, e, s and x.
        ASSERT_EQ(SetRandom(s, 8, 1, "bcdfghijklmnopqrtuvwyz"), 8);
        std::string text = Text(s);
        EXPECT_EQ(text.find("ass"), std::string::npos) << text;
        EXPECT_EQ(text.find("sex"), std::string::npos) << text;
    }

    // With every digit excluded nothing is left to draw, so the call fails with -1 and leaves the
    // text empty. Class 0 fails too, whereas a length of 0 succeeds with an empty text.
    EXPECT_EQ(SetRandom(s, 4, 2, "123456789"), -1);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(SetRandom(s, 4, 0, nullptr), -1);
    EXPECT_EQ(SetRandom(s, 0, 3, nullptr), 0);
    EXPECT_EQ(s.length, 0);
}

}  // namespace
