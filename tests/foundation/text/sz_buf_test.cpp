/*
 * Checks CSZBuf, a counted and zero-terminated string that owns its buffer, and the text helpers
 * used beside it. Besides the text itself, many checks pin down the capacity, because the growth
 * rules decide when a buffer moves and when it stays. ExpectTerminated is the shared check after
 * an edit, and Items turns a list into plain strings for comparison. Other tests cover adoption of
 * heap strings, number and size formatting, paths, splitting, and finding marked spans.
 */
#include "foundation/text/mb_helpers.h"
#include "foundation/text/mb_text.h"
#include "foundation/text/sz_buf.h"
#include "foundation/text/search.h"
#include "foundation/text/sz_buf_self_test.h"
#include "foundation/text/wide_str.h"
#include "foundation/containers/xsz_list.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every written string keeps a NUL right after its text.
void ExpectTerminated(const CSZBuf& s)
{
    // A string without a buffer is valid, but then its length must be 0.
    if (s.data)
        EXPECT_EQ(s.data[s.length], 0);
    else
        EXPECT_EQ(s.length, 0u);
}

char* HeapCopy(const char* text)
{
    // strdup allocates with malloc, so the copy must end up with an owner that frees it. The tests
    // hand it to a CSZBuf, which takes it over.
    return strdup(text);
}

TEST(SZBuf, Constructors)
{
    CSZBuf empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.capacity, 0u);
    EXPECT_EQ(empty.length, 0u);

    CSZBuf sized(40u);
    EXPECT_EQ(sized.capacity, 40u);
    EXPECT_EQ(sized.length, 0u);
    ExpectTerminated(sized);

    CSZBuf fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.data, nullptr);
    // Null and empty text differ: null leaves the string without a buffer, while "" allocates one
    // byte for the terminator.
    CSZBuf fromEmpty("");
    ASSERT_NE(fromEmpty.data, nullptr);
    EXPECT_EQ(fromEmpty.capacity, 1u);
    CSZBuf fromText("hello");
    EXPECT_EQ(Text(fromText), "hello");
    EXPECT_EQ(fromText.capacity, 6u);

    CSZBuf counted(3u, "a\0b");
    EXPECT_EQ(Text(counted), std::string("a\0b", 3));
    EXPECT_EQ(counted.capacity, 4u);
    ExpectTerminated(counted);
    // The count of 3 is dropped when there is no text to go with it.
    CSZBuf countedNull(3u, nullptr);
    EXPECT_EQ(countedNull.data, nullptr);
    EXPECT_EQ(countedNull.length, 0u);

    char* heap = HeapCopy("adopted");
    char* original = heap;
    CSZBuf adopted(&heap);
    // The constructor takes the address of the pointer so that it can clear it. After that the
    // buffer has a single owner, and the data pointer shows that nothing was copied.
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(adopted.data, original);
    EXPECT_EQ(adopted.length, 7u);
    EXPECT_EQ(adopted.capacity, 8u);
    char* none = nullptr;
    CSZBuf adoptedNull(&none);
    EXPECT_EQ(adoptedNull.data, nullptr);
    // The cast selects the adopting constructor, as a bare nullptr would fit several of them.
    CSZBuf adoptedNullAddress(static_cast<char**>(nullptr));
    EXPECT_EQ(adoptedNullAddress.data, nullptr);

    CSZBuf copy(counted);
    EXPECT_EQ(Text(copy), std::string("a\0b", 3));
    EXPECT_EQ(copy.capacity, 4u);
    EXPECT_NE(copy.data, counted.data);
    CSZBuf copyOfEmpty(empty);
    // Copying a string without a buffer does allocate one, of one byte, unlike default
    // construction.
    ASSERT_NE(copyOfEmpty.data, nullptr);
    EXPECT_EQ(copyOfEmpty.capacity, 1u);
    ExpectTerminated(copyOfEmpty);
}

TEST(SZBuf, Adoption)
{
    CSZBuf s("old text");
    s.AdoptSz(HeapCopy("new"));
    EXPECT_EQ(Text(s), "new");
    // The capacity is taken from the adopted text, 3 bytes plus the terminator, and not from the
    // buffer that was there before.
    EXPECT_EQ(s.capacity, 4u);

    char* keptBuffer = s.data;
    s.AdoptSz(nullptr);  // clears, keeps the buffer
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.data, keptBuffer);
    EXPECT_EQ(s.data[0], 0);

    char* heap = HeapCopy("through");
    s.AdoptOrClear(&heap);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(Text(s), "through");
    s.AdoptOrClear(nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_NE(s.data, nullptr);

    // Exact adoption records no room for the NUL, so the next append grows.
    char* five = HeapCopy("abcde");
    s.AdoptSzExact(&five);
    EXPECT_EQ(five, nullptr);
    EXPECT_EQ(s.capacity, 5u);
    EXPECT_EQ(s.length, 5u);
    s.AppendChar('f');
    // The old capacity is larger than twice the one added byte, so it is added to itself: 5 + 5 +
    // 8.
    EXPECT_EQ(s.capacity, 5u + 5 + 8);
    EXPECT_EQ(Text(s), "abcdef");

    char* nothing = nullptr;
    // Exact adoption of null drops the buffer as well, while AdoptSz with null only empties the
    // text.
    s.AdoptSzExact(&nothing);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.length, 0u);
}

TEST(SZBuf, TakeFrom)
{
    CSZBuf target("target text");
    char* targetBuffer = target.data;
    CSZBuf empty;
    target.TakeFrom(empty);  // an empty source clears and keeps the buffer
    EXPECT_EQ(target.length, 0u);
    EXPECT_EQ(target.data, targetBuffer);

    CSZBuf source(100u);
    source.AppendSz("moved");
    char* sourceBuffer = source.data;
    target.TakeFrom(source);
    EXPECT_EQ(target.data, sourceBuffer);
    EXPECT_EQ(Text(target), "moved");
    // The source had a capacity of 100, yet the target records 6, the length of "moved" plus one.
    // The real size of the allocation is not carried over.
    EXPECT_EQ(target.capacity, 6u);
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(source.capacity, 0u);
    EXPECT_EQ(source.length, 0u);

    // Taking from itself must change nothing; clearing the source afterwards would otherwise lose
    // the text.
    target.TakeFrom(target);
    EXPECT_EQ(Text(target), "moved");
}

TEST(SZBuf, SetGrowsToLengthPlusOneAndReusesTheBuffer)
{
    CSZBuf s;
    EXPECT_EQ(s.Set(5, "abcde"), s.data);
    EXPECT_EQ(s.capacity, 6u);
    char* buffer = s.data;
    // A shorter text fits the buffer already there, so the pointer stays the same. Six bytes need
    // seven with the terminator, and the next call has to grow.
    s.Set(3, "xyz");
    EXPECT_EQ(s.data, buffer);
    EXPECT_EQ(Text(s), "xyz");
    ExpectTerminated(s);
    s.Set(6, "123456");
    EXPECT_EQ(s.capacity, 7u);

    // A length of 0 clears the string even if a text is given, and so does a null text with a
    // length. The buffer is kept.
    s.Set(0, "ignored");
    EXPECT_EQ(s.length, 0u);
    EXPECT_NE(s.data, nullptr);
    s.SetSz("again");
    s.Set(4, nullptr);
    EXPECT_EQ(s.length, 0u);

    // A part of its own text.
    s.SetSz("hello world");
    // Source and target overlap, as "world" is moved to the front of the buffer it already lies
    // in. The copy must therefore allow for overlap.
    s.Set(5, s.data + 6);
    EXPECT_EQ(Text(s), "world");

    CSZBuf other("copied");
    s.SetBuf(other);
    EXPECT_EQ(Text(s), "copied");
    s.SetBuf(CSZBuf());
    EXPECT_EQ(s.length, 0u);
    s.SetSz(nullptr);
    EXPECT_EQ(s.length, 0u);
}

TEST(SZBuf, AppendGrowthRule)
{
    CSZBuf s;
    EXPECT_EQ(s.Append(1, "x"), 1u);
    EXPECT_EQ(s.capacity, 10u);  // 0 + max(2, 0) + 8
    std::string hundred(100, 'y');
    s.Append(100, hundred.data());
    EXPECT_EQ(s.capacity, 218u);  // 10 + 200 + 8
    EXPECT_EQ(s.length, 101u);
    ExpectTerminated(s);

    // No growth while capacity - 4 is not below the new length.
    CSZBuf room(20u);
    // 20 - 4 is 16, just enough for 16 bytes, so the buffer stays. One more byte needs 17 and adds
    // the capacity once over plus 8, which makes 48.
    room.Append(16, "0123456789abcdef");
    EXPECT_EQ(room.capacity, 20u);
    room.AppendChar('!');
    EXPECT_EQ(room.capacity, 20u + 20 + 8);

    CSZBuf chars(100u);
    std::string ninetySix(96, 'c');
    chars.Append(96, ninetySix.data());
    EXPECT_EQ(chars.capacity, 100u);
    chars.AppendChar('d');
    EXPECT_EQ(chars.capacity, 208u);

    // Beyond 2 MB the buffer grows by 2 MB at a time, never by less than
    // twice the added length.
    const uint32_t big = 3u << 20;
    CSZBuf large(big);
    std::string fill(big - 4, 'z');
    // Fills the buffer right up to the limit of capacity minus 4, so the next append is sure to
    // grow it.
    large.Append(static_cast<uint32_t>(fill.size()), fill.data());
    EXPECT_EQ(large.capacity, big);
    large.Append(10, "0123456789");
    // Twice the 10 added bytes is far below the 2 MB step, so the step is used, plus 8.
    EXPECT_EQ(large.capacity, big + 0x200000u + 8);
    large.AppendChar('x');
    EXPECT_EQ(large.capacity, big + 0x200000u + 8);
    CSZBuf small(16u);
    std::string five(5u << 20, 'f');
    small.Append(static_cast<uint32_t>(five.size()), five.data());
    // Here twice the added length, 10 MB, is more than the 2 MB step and sets the growth.
    EXPECT_EQ(small.capacity, 16u + 2 * (5u << 20) + 8);
}

TEST(SZBuf, AppendVariants)
{
    CSZBuf s;
    // Appending null to an empty string returns the length 0 and must not allocate.
    EXPECT_EQ(s.AppendSz(nullptr), 0u);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.Append(3, nullptr), 0u);
    s.AppendSz("ab");
    EXPECT_EQ(s.AppendSz(""), 2u);
    EXPECT_EQ(s.Append(0, "zz"), 2u);
    CSZBuf other(2u, "cd");
    EXPECT_EQ(s.AppendBuf(other), 4u);
    EXPECT_EQ(s.AppendBuf(CSZBuf()), 4u);
    // Appending its own text, also when the buffer must move to hold it.
    s.Append(s.length, s.data);
    EXPECT_EQ(Text(s), "abcdabcd");
    // The capacity is 12 from the first append of two bytes, so the 8 bytes of the step before
    // still fitted. Now 16 are needed and the buffer is replaced while the source points into the
    // old one, which must live until the copy is done.
    s.Append(s.length, s.data);
    EXPECT_EQ(Text(s), "abcdabcdabcdabcd");
    ExpectTerminated(s);
}

TEST(SZBuf, Prepend)
{
    CSZBuf s("world");
    EXPECT_EQ(s.Prepend(6, "hello "), 11u);
    EXPECT_EQ(Text(s), "hello world");
    EXPECT_EQ(s.capacity, 12u);  // exactly length + added + 1
    EXPECT_EQ(s.Prepend(0, "x"), 11u);
    EXPECT_EQ(s.PrependSz(nullptr), 11u);
    // The source lies in the string's own buffer, and 16 bytes plus the terminator do not fit into
    // 12. The old text must stay readable until both parts have been copied.
    s.Prepend(5, s.data + 6);
    EXPECT_EQ(Text(s), "worldhello world");
    CSZBuf empty;
    empty.PrependSz("first");
    EXPECT_EQ(Text(empty), "first");
    ExpectTerminated(empty);
}

TEST(SZBuf, Numbers)
{
    // The lambdas capture nothing, so they convert to this plain function pointer and each row can
    // call a different method.
    struct Case {
        const char* expected;
        void (*append)(CSZBuf&);
    };
    // The smallest signed values have no positive counterpart of the same type, so a simple
    // negation before printing would overflow. Zero is a case of its own: AppendInt writes "0",
    // but the hex forms write nothing.
    const Case cases[] = {
        {"0", [](CSZBuf& s) { s.AppendInt(0); }},
        {"-2147483648", [](CSZBuf& s) { s.AppendLong(INT32_MIN); }},
        {"2147483647", [](CSZBuf& s) { s.AppendInt(INT32_MAX); }},
        {"-9223372036854775808", [](CSZBuf& s) { s.AppendInt64(INT64_MIN); }},
        {"18446744073709551615", [](CSZBuf& s) { s.AppendUInt64(UINT64_MAX); }},
        {"", [](CSZBuf& s) { s.AppendHex(0); }},
        {"FF", [](CSZBuf& s) { s.AppendHex(255); }},
        {"1F", [](CSZBuf& s) { s.AppendHex(0x1F); }},
        {"FFFFFFFFFFFFFFFF", [](CSZBuf& s) { s.AppendHex64(UINT64_MAX); }},
        {"", [](CSZBuf& s) { s.AppendHex64(0); }},
    };
    for (const auto& c : cases) {
        CSZBuf s;
        c.append(s);
        EXPECT_EQ(Text(s), c.expected);
        ExpectTerminated(s);
    }

    // Digits go in byte by byte while there is room; the rest in one append
    // that grows by the growth rule.
    CSZBuf s(10u);
    s.AppendSz("abcde");
    s.AppendInt(12345);
    EXPECT_EQ(Text(s), "abcde12345");
    // Five of the ten bytes are taken. At most five digits are left for the final append, and
    // twice that is not above the capacity, so the growth is 10 + 8.
    EXPECT_EQ(s.capacity, 10u + 10 + 8);
    CSZBuf roomy(20u);
    roomy.AppendSz("abcde");
    roomy.AppendHex(0xABCDEF);
    EXPECT_EQ(Text(roomy), "abcdeABCDEF");
    // Eleven bytes and the terminator fit into 20, so the buffer is left as it was.
    EXPECT_EQ(roomy.capacity, 20u);
}

TEST(SZBuf, Format)
{
    CSZBuf s;
    s.Format("%s %5d|", "ten chars", 42);
    EXPECT_EQ(Text(s), "ten chars    42|");
    // The first buffer is sized from the format and not from the result: twice its 7 characters
    // plus 256.
    EXPECT_EQ(s.capacity, 2u * 7 + 256);

    CSZBuf first;
    first.Format("0123456789");
    EXPECT_EQ(first.capacity, 276u);

    // A result that does not fit grows the buffer to its length + 4.
    std::string long300(300, 'L');
    CSZBuf grown;
    // The format has 4 characters, so the first buffer has 264 bytes. The 300-byte result does not
    // fit and the text has to be formatted again in a larger one.
    grown.Format("%s%s", long300.c_str(), "");
    EXPECT_EQ(grown.length, 300u);
    EXPECT_EQ(grown.capacity, 304u);
    EXPECT_EQ(Text(grown), long300);

    // Format replaces the text; it keeps a larger buffer.
    grown.Format("%c %s %ld %x", 'A', "str", 77L, 0xbeefu);
    EXPECT_EQ(Text(grown), "A str 77 beef");
    EXPECT_EQ(grown.capacity, 304u);
    ExpectTerminated(grown);

    grown.AppendFormat("-%d", 5);
    EXPECT_EQ(Text(grown), "A str 77 beef-5");
    // A null format appends nothing and returns the length as it stands.
    EXPECT_EQ(grown.AppendFormat(nullptr), grown.length);
    EXPECT_EQ(Text(grown), "A str 77 beef-5");

    CSZBuf appended;
    appended.AppendFormat("%s", long300.c_str());
    EXPECT_EQ(appended.length, 300u);
}

TEST(SZBuf, FormatVStartsFromTheCurrentCapacity)
{
    // FormatV takes a va_list, and only a variadic function can make one, hence this small
    // wrapper.
    auto formatV = [](CSZBuf& s, const char* format, ...) {
        va_list args;
        va_start(args, format);
        uint32_t n = s.FormatV(format, args);
        va_end(args);
        return n;
    };
    CSZBuf s(8u);
    EXPECT_EQ(formatV(s, "%s", "0123456789"), 10u);
    // The 8 bytes at hand are too few for the 10 of the result, so the buffer grows to 10 + 4.
    // Unlike Format, no estimate is made from the format string.
    EXPECT_EQ(s.capacity, 14u);
    EXPECT_EQ(Text(s), "0123456789");
    CSZBuf none;
    EXPECT_EQ(formatV(none, "%d", 7), 1u);
    EXPECT_EQ(Text(none), "7");
}

TEST(SZBuf, Sizes)
{
    CSZBuf s("old");
    // The third argument is the number of bytes in one unit of the value. 5000000 bytes are 4882.8
    // KB, and the fraction is cut off, not rounded.
    EXPECT_EQ(s.SetSize(5000000, "KB", 1), 7u);
    EXPECT_EQ(Text(s), "4,882KB");
    // 500 bytes are less than one KB but are shown as 1KB, so a size that is not zero does not
    // read as nothing.
    s.AppendSize(500, "KB", 1);
    EXPECT_EQ(Text(s), "4,882KB1KB");
    // The value now counts units of 1024 bytes: 2097152 of them are 2 GB.
    s.SetSize(2097152, "GB", 1024);
    EXPECT_EQ(Text(s), "2GB");
    // 512 KB would be less than one MB, so the smaller unit is used instead of the requested one.
    s.SetSize(512, "MB", 1024);
    EXPECT_EQ(Text(s), "512KB");
}

TEST(SZBuf, GrowAndReserve)
{
    CSZBuf s;
    // Asking for no room at all leaves the string without a buffer.
    EXPECT_EQ(s.Grow(0), 0u);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.Grow(12), 12u);
    ExpectTerminated(s);
    s.AppendSz("abc");
    EXPECT_EQ(s.Grow(8), 12u);  // never shrinks
    EXPECT_EQ(s.Grow(30), 30u);
    EXPECT_EQ(Text(s), "abc");

    struct ReserveCase {
        uint32_t capacity;
        uint32_t size;
        uint32_t expected;
    };
    // At 26 the sum with 4 is exactly 30 and the buffer stays. At 27 it is 31, so the capacity
    // becomes 27 + 16 = 43.
    const ReserveCase cases[] = {
        {30, 26, 30},  // capacity not below size + 4
        {30, 27, 43},  // grows to size + 16
        {0, 0, 16},
        {100, 10, 100},
    };
    for (const auto& c : cases) {
        CSZBuf r(c.capacity);
        r.Reserve(c.size, 0);
        EXPECT_EQ(r.capacity, c.expected) << c.capacity << " " << c.size;
    }

    CSZBuf zeroed(16u);
    // Fills the whole buffer with rubbish, terminator included, so that the bytes zeroed later can
    // be told apart from bytes that were zero before. Set then makes it a proper string again.
    std::memset(zeroed.data, 'x', 16);
    zeroed.Set(3, "abc");
    // Nothing has to grow here, as 4 + 4 is below 16. The flag still clears everything from the
    // end of the text to the end of the buffer.
    zeroed.Reserve(4, 1);
    for (uint32_t i = 3; i < zeroed.capacity; i++)
        EXPECT_EQ(zeroed.data[i], 0) << i;
    EXPECT_EQ(Text(zeroed), "abc");
}

TEST(SZBuf, GetBufferEx)
{
    CSZBuf s("abcdef");
    uint32_t n = 0;
    char out[8] = "-------";
    EXPECT_EQ(s.GetBufferEx(&n, 3, out), s.data);
    // The length reported is that of the whole text, even though only 3 bytes were copied out.
    EXPECT_EQ(n, 6u);
    // The copy adds no terminator: the dashes that follow are still there, and the string ends at
    // the NUL of the initializer in the last byte.
    EXPECT_EQ(std::string(out), "abc----");
    s.GetBufferEx(&n, 100, out);
    EXPECT_EQ(std::string(out, 7), "abcdef-");
    std::memset(out, '-', 7);
    // A negative limit copies nothing, whereas a limit above the length, as in the call before,
    // copies just the text.
    s.GetBufferEx(&n, -1, out);
    EXPECT_EQ(out[0], '-');
    EXPECT_EQ(CSZBuf().GetBuffer(), nullptr);
}

TEST(SZBuf, Mid)
{
    struct Case {
        uint32_t start, count;
        const char* expected;
    };
    // A count that reaches past the end is clipped. A start equal to the length gives an empty
    // text, but a start beyond it leaves the text untouched, as with 7 on six characters.
    const Case cases[] = {
        {2, 100, "cdef"}, {0, 3, "abc"}, {7, 1, "abcdef"}, {6, 5, ""}, {1, 0, ""}, {3, 2, "de"},
    };
    for (const auto& c : cases) {
        CSZBuf s("abcdef");
        s.Mid(c.start, c.count);
        EXPECT_EQ(Text(s), c.expected) << c.start << "," << c.count;
        ExpectTerminated(s);
    }
    CSZBuf none;
    EXPECT_EQ(none.Mid(0, 4), 0u);
    EXPECT_EQ(none.data, nullptr);
}

TEST(SZBuf, Splice)
{
    struct Case {
        uint32_t remove, position;
        const char* insert;
        const char* expected;
    };
    // Removal is clipped at the end of the text, so taking 9 bytes at 4 leaves "abcd" before the
    // insert. Position 6 is the end and still valid for inserting; position 7 lies outside, and
    // the call changes nothing.
    const Case cases[] = {
        {2, 1, "XYZ", "aXYZdef"}, {0, 0, "<", "<abcdef"}, {3, 3, "", "abc"}, {9, 4, "!", "abcd!"},
        {1, 6, "?", "abcdef?"},   {1, 7, "?", "abcdef"},
    };
    for (const auto& c : cases) {
        CSZBuf s("abcdef");
        s.Splice(c.remove, c.position, static_cast<uint32_t>(std::strlen(c.insert)), c.insert);
        EXPECT_EQ(Text(s), c.expected) << c.remove << "," << c.position << "," << c.insert;
        ExpectTerminated(s);
    }

    // At least 4 spare bytes stay: grows to capacity + difference + 4.
    CSZBuf s(10u);
    s.AppendSz("abcde");
    s.Splice(0, 5, 1, "f");
    // Six bytes of text in a buffer of ten leave exactly the four spare bytes.
    EXPECT_EQ(s.capacity, 10u);
    s.Splice(0, 6, 1, "g");
    // The next byte would leave only three, so the buffer grows by the difference of 1 and by 4
    // more.
    EXPECT_EQ(s.capacity, 15u);
    EXPECT_EQ(Text(s), "abcdefg");
    // Inserting a part of its own text.
    s.Splice(0, 0, 3, s.data + 4);
    EXPECT_EQ(Text(s), "efgabcdefg");

    CSZBuf empty;
    empty.Splice(0, 0, 2, "hi");
    EXPECT_EQ(Text(empty), "hi");
}

TEST(SZBuf, Cutting)
{
    struct Case {
        const char* text;
        const char* set;
        bool lastCut;
        const char* afterLast;
        const char* afterFirst;
    };
    // CutAtLastOf reports whether it cut anything. "/lead" is cut at offset 0 and becomes empty,
    // which still counts as a cut, while an empty text does not.
    const Case cases[] = {
        {"a/b\\c", "/\\", true, "a/b", "a"},
        {"abc", "/", false, "abc", "abc"},
        {"", "/", false, "", ""},
        {"/lead", "/", true, "", ""},
        {"x.y.z", ".", true, "x.y", "x"},
    };
    for (const auto& c : cases) {
        // Each cut shortens the string for good, so the two directions need a fresh copy each.
        CSZBuf last(c.text);
        EXPECT_EQ(last.CutAtLastOf(c.set), c.lastCut) << c.text;
        EXPECT_EQ(Text(last), c.afterLast) << c.text;
        ExpectTerminated(last);
        CSZBuf first(c.text);
        first.CutAtFirstOf(c.set);
        EXPECT_EQ(Text(first), c.afterFirst) << c.text;
        ExpectTerminated(first);
    }
    CSZBuf lastChar("a.b.c");
    EXPECT_TRUE(lastChar.CutAtLastChar('.'));
    EXPECT_EQ(Text(lastChar), "a.b");
    EXPECT_FALSE(lastChar.CutAtLastChar('/'));
    EXPECT_EQ(Text(lastChar), "a.b");
    // A NUL inside the text is not taken for the set's terminator.
    CSZBuf withNul(5u, "ab\0cd");
    EXPECT_FALSE(withNul.CutAtLastOf("/"));
    EXPECT_EQ(withNul.length, 5u);
    CSZBuf none;
    EXPECT_FALSE(none.CutAtLastChar('a'));
    EXPECT_FALSE(none.CutAtLastOf("a"));
    none.CutAtFirstOf("a");
}

TEST(SZBuf, EndsWith)
{
    struct Case {
        const char* text;
        const char* suffix;
        int32_t length;
        int answer;
    };
    // The answer is 0 when the text ends with the suffix and 1 when it does not, the way
    // comparison functions report equality. A length of -1 measures the suffix; a given length
    // uses only its first bytes, so ".tmplx" with 5 matches. An empty suffix always fits, a null
    // one never.
    const Case cases[] = {
        {"page.tmpl", ".tmpl", -1, 0},  {"page.tmpl", ".TMPL", -1, 1}, {"page.tmpl", ".tmplx", 5, 0},
        {"page.tmpl", "page.tmpl", -1, 0}, {"tmpl", "x.tmpl", -1, 1},   {"abc", "", -1, 0},
        {"", "a", -1, 1},                {"abc", "bc", 1, 1},          {"abc", nullptr, -1, 1},
    };
    for (const auto& c : cases) {
        const CSZBuf text(c.text);
        EXPECT_EQ(text.EndsWith(c.suffix, c.length), c.answer) << c.text << " " << (c.suffix ? c.suffix : "null");
    }
    const CSZBuf withNul(4u, "a\0bc");
    // A counted suffix may contain a NUL, which is compared like any other byte.
    EXPECT_EQ(withNul.EndsWith("\0bc", 3), 0);
    EXPECT_EQ(CSZBuf().EndsWith("a", -1), 1);
}

TEST(SZBuf, KeepLastComponent)
{
    struct Case {
        const char* text;
        bool found;
        const char* expected;
    };
    // One trailing separator is dropped before the search for the last one. "a/b/c/" thus gives
    // "c", while "a/b//" still ends in a separator and gives an empty text. The answer only tells
    // whether a separator was left: "abc/" is shortened to "abc" and yet returns false.
    const Case cases[] = {
        {"a/b/c/", true, "c"}, {"a/b//", true, ""}, {"a/b/c", true, "c"}, {"abc", false, "abc"},
        {"abc/", false, "abc"}, {"/", false, ""}, {"/x", true, "x"}, {"", false, ""},
    };
    for (const auto& c : cases) {
        CSZBuf s(c.text);
        EXPECT_EQ(s.KeepLastComponent('/'), c.found) << c.text;
        EXPECT_EQ(Text(s), c.expected) << c.text;
        ExpectTerminated(s);
    }
}

TEST(SZBuf, TrimLeftChars)
{
    CSZBuf s(" \t-abc- ");
    // The return value is the new length. Three of the eight bytes are trimmed, and the "- " at
    // the right end stays.
    EXPECT_EQ(s.TrimLeftChars(" \t-"), 5u);
    EXPECT_EQ(Text(s), "abc- ");
    EXPECT_EQ(s.TrimLeftChars("xyz"), 5u);
    CSZBuf all("---");
    EXPECT_EQ(all.TrimLeftChars("-"), 0u);
    ExpectTerminated(all);
}

TEST(SZBuf, SegmentContaining)
{
    struct Case {
        const char* text;
        int32_t offset;
        const char* find;
        const char* delimiters;
        int found;
        const char* expected;
    };
    // The piece around the first occurrence is cut out at the nearest delimiters on both sides. In
    // "key=a,b;next" with offset 6 the end is looked for from 6 on, so the comma at 5 is passed
    // over and the semicolon at 7 ends the piece.
    const Case cases[] = {
        {"one,two three,four", 0, "hre", ", ", 1, "three"},
        {"one,two three,four", 0, "one", ",", 1, "one"},
        {"one,two three,four", 0, "four", ",", 1, "four"},
        // The end is searched from the occurrence plus the offset.
        {"key=a,b;next", 0, "key=", ";", 1, "key=a,b"},
        {"key=a,b;next", 0, "key=", ",;", 1, "key=a"},
        {"key=a,b;next", 6, "key=", ",;", 1, "key=a,b"},
        {"key=a,b;next", 100, "key=", ",;", 1, "key=a,b;next"},
        {"abc", 0, "zz", ",", 0, "unchanged"},
        {"no delimiters", 0, "deli", nullptr, 1, "no delimiters"},
    };
    for (const auto& c : cases) {
        CSZBuf s(c.text);
        // The preset text shows that the output is left alone when nothing is found.
        CSZBuf out("unchanged");
        EXPECT_EQ(s.GetSegmentContaining(c.offset, c.find, c.delimiters, out), c.found) << c.text << " " << c.find;
        EXPECT_EQ(Text(out), c.expected) << c.text << " " << c.find;
    }
    CSZBuf lines("first line\r\nsecond line\nthird");
    CSZBuf out;
    EXPECT_EQ(lines.GetLineContaining(0, "cond", out), 1);
    // Neither the CR and LF before the line nor the LF after it belong to the result.
    EXPECT_EQ(Text(out), "second line");
    EXPECT_EQ(CSZBuf().GetLineContaining(0, "x", out), 0);
    EXPECT_EQ(lines.GetLineContaining(0, nullptr, out), 0);
}

TEST(SZBuf, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        StrFinder finder;
        int count;
        const char* expected;
    };
    // After a match the search goes on behind it, so "aaa" holds only one "aa" and the last "a"
    // stays. The rows with a finder match without regard to case and leave the bytes around the
    // match as they were.
    const Case cases[] = {
        {"aaa", "aa", "bb", nullptr, 1, "bba"},
        {"aaaa", "aa", "a", nullptr, 2, "aa"},
        // A replacement never takes part in a later match.
        {"aabb", "ab", "ba", nullptr, 1, "abab"},
        {"xyy", "xy", "yx", nullptr, 1, "yxy"},
        {"a-b-c", "-", "--", nullptr, 2, "a--b--c"},
        {"a-b-c", "-", "", nullptr, 2, "abc"},
        {"no match", "zz", "y", nullptr, 0, "no match"},
        {"ABC abc", "b", "xx", StrFindNoCaseSzMb, 2, "AxxC axxc"},
        {"ABC abc", "b", "_", StrFindNoCaseSzMb, 2, "A_C a_c"},
        {"ABC abc", "b", "", StrFindNoCaseSzMb, 2, "AC ac"},
        {"ab", "ab", "ab", nullptr, 1, "ab"},
    };
    for (const auto& c : cases) {
        CSZBuf s(c.text);
        EXPECT_EQ(s.ReplaceAll(static_cast<uint32_t>(std::strlen(c.pattern)), c.pattern,
                               static_cast<uint32_t>(std::strlen(c.replacement)), c.replacement, c.finder),
                  c.count)
            << c.text << " " << c.pattern;
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.pattern;
        ExpectTerminated(s);
    }

    // A longer replacement builds a new buffer; a shorter one keeps the old one.
    CSZBuf shorter("a--b--c");
    char* buffer = shorter.data;
    shorter.ReplaceAll(2, "--", 1, "-", nullptr);
    // The result is never longer than the original here, so it can be written over it in the same
    // buffer.
    EXPECT_EQ(shorter.data, buffer);
    CSZBuf longer("a-b");
    longer.ReplaceAll(1, "-", 3, "<->", nullptr);
    EXPECT_EQ(Text(longer), "a<->b");
    // The new buffer is made to measure, so it has none of the spare room that appending would
    // leave.
    EXPECT_EQ(longer.capacity, longer.length + 1);

    // The zero-terminated search stops at a NUL inside the text.
    CSZBuf withNul(7u, "ab\0ab\0x");
    EXPECT_EQ(withNul.ReplaceAll(2, "ab", 3, "xyz", nullptr), 1);
    // One byte is gained at the front and the six bytes from the NUL on are kept, which makes 8.
    EXPECT_EQ(Text(withNul), std::string("xyz\0ab\0x", 8));

    CSZBuf empty;
    EXPECT_EQ(empty.ReplaceAll(1, "a", 1, "b", nullptr), 0);
    CSZBuf s("abc");
    EXPECT_EQ(s.ReplaceAll(0, "", 1, "x", nullptr), 0);
    EXPECT_EQ(s.ReplaceAll(1, "b", 0, nullptr, nullptr), 1);
    EXPECT_EQ(Text(s), "ac");
}

TEST(SZBuf, RemoveAllNoCaseAndSpans)
{
    CSZBuf s("xAbyabzAB");
    EXPECT_EQ(s.RemoveAllNoCase(2, "ab"), 3u);
    EXPECT_EQ(Text(s), "xyz");
    EXPECT_EQ(s.RemoveAllNoCase(2, "ab"), 0u);
    ExpectTerminated(s);

    CSZBuf spans("a<b<c>d>e");
    EXPECT_EQ(spans.RemoveBetween(1, "<", 1, ">", 0, 1), 1);
    EXPECT_EQ(Text(spans), "a<bd>e");
    CSZBuf filled("x[[ab]]y[[c]]");
    // A fill byte overwrites the marks along with what is between them: 6 dots for "[[ab]]" and 5
    // for "[[c]]". The length does not change.
    EXPECT_EQ(filled.RemoveBetween(2, "[[", 2, "]]", '.', 1), 2);
    EXPECT_EQ(Text(filled), "x......y.....");
    CSZBuf noCase("a<B>b<b>c");
    EXPECT_EQ(noCase.RemoveBetween(2, "<b", 1, ">", 0, 0), 2);
    EXPECT_EQ(Text(noCase), "abc");

    CSZBuf chars("a(b(c)d");
    // The first ")" pairs with the nearest "(" before it, so "(c)" is removed and the first
    // bracket stays in the text.
    EXPECT_EQ(chars.RemoveBetweenChars('(', ')'), 1);
    EXPECT_EQ(Text(chars), "a(bd");
    CSZBuf open("x(y");
    EXPECT_EQ(open.RemoveBetweenChars('(', ')'), 0);
    EXPECT_EQ(Text(open), "x(y");
    CSZBuf none;
    EXPECT_EQ(none.RemoveBetweenChars('(', ')'), 0);
    EXPECT_EQ(none.RemoveAllNoCase(1, "a"), 0u);
}

TEST(SZBuf, SetQuotedIfSpace)
{
    struct Case {
        const char* before;
        const char* text;
        const char* expected;
    };
    // Given a text, the call replaces the old one and adds quotes only if there is a space in it.
    // Given null, it applies the same rule to the text it already holds.
    const Case cases[] = {
        {"old", "a b", "\"a b\""}, {"old", "ab", "ab"},        {"old", "", ""},
        {"a b", nullptr, "\"a b\""}, {"ab", nullptr, "ab"},    {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        CSZBuf s(c.before);
        s.SetQuotedIfSpace(c.text);
        EXPECT_EQ(Text(s), c.expected) << c.before << " / " << (c.text ? c.text : "null");
        ExpectTerminated(s);
    }
}

TEST(SZBuf, Base64)
{
    CSZBuf s("abc");
    EXPECT_EQ(s.Base64Encode(0), 4u);
    EXPECT_EQ(Text(s), "YWJj");
    // The capacity is exactly the encoded length and counts no byte for the terminator.
    EXPECT_EQ(s.capacity, 4u);
    EXPECT_EQ(s.Base64Decode(), 3u);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.capacity, 3u);
    s.AppendSz("d");  // the exact capacity makes the next append grow
    EXPECT_EQ(Text(s), "abcd");

    std::string line(52, 'x');
    CSZBuf lines(line.c_str());
    lines.Base64Encode(1);
    // 51 of the 52 bytes fill the first line with 51 / 3 * 4 = 68 characters. The last byte
    // becomes a padded group of 4 on a line of its own, and both lines end in two bytes.
    EXPECT_EQ(lines.length, 68u + 2 + 4 + 2);
    EXPECT_EQ(std::string(lines.data + 68, 2), "\r\n");
    lines.Base64Decode();
    // The decoder has to pass over the line ends to get the original back.
    EXPECT_EQ(Text(lines), line);

    CSZBuf garbage("!!!");
    // None of these bytes belongs to the Base64 alphabet, so nothing is decoded and the old text
    // does not survive.
    EXPECT_EQ(garbage.Base64Decode(), 0u);
    EXPECT_EQ(garbage.length, 0u);
    CSZBuf none;
    EXPECT_EQ(none.Base64Decode(), 0u);
    none.Base64Encode(0);
    EXPECT_EQ(none.length, 0u);
    ExpectTerminated(none);
}

TEST(SZBuf, Paths)
{
    struct PartCase {
        const char* path;
        const char* part;
        int trailing;
        const char* expected;
    };
    // Exactly one separator ends up between path and part, whether neither, one or both bring it.
    // The flag does the same for the end: "/b/" does not get a second one. An empty path still
    // gets the separator in front.
    const PartCase parts[] = {
        {"a", "b", 0, "a/b"},    {"a/", "/b", 0, "a/b"}, {"a/", "b", 1, "a/b/"},
        {"a", "/b/", 1, "a/b/"}, {"", "b", 0, "/b"},     {"a", "", 1, "a/"},
    };
    for (const auto& c : parts) {
        CSZBuf s(c.path);
        // -1 has the part measured; the call below passes 3 and takes only "fil" from the name.
        EXPECT_EQ(s.AppendPathPart(-1, c.part, c.trailing, '/'), std::strlen(c.expected)) << c.path << "+" << c.part;
        EXPECT_EQ(Text(s), c.expected) << c.path << "+" << c.part;
    }
    CSZBuf counted("dir");
    counted.AppendPathPart(3, "fileXYZ", 0, '\\');
    EXPECT_EQ(Text(counted), "dir\\fil");

    CSZBuf url("scheme://root/a/b");
    // The two slashes after the scheme are not taken for the end of the root, so the cut is made
    // at the next one. The second call has nothing left to cut and returns 0.
    EXPECT_EQ(url.TrimToRoot('/'), 1);
    EXPECT_EQ(Text(url), "scheme://root");
    EXPECT_EQ(url.TrimToRoot('/'), 0);
    CSZBuf rooted("/a/b");
    // A separator at the very start belongs to the root, and the cut is made at the one after it.
    rooted.TrimToRoot('/');
    EXPECT_EQ(Text(rooted), "/a");
    ExpectTerminated(rooted);

    CSZBuf base("http://host/x/y");
    // A path that begins with the separator replaces everything after the root, while one without
    // it is added to the end.
    base.AppendPath("/z", '/');
    EXPECT_EQ(Text(base), "http://host/z");
    base.AppendPath("w", '/');
    EXPECT_EQ(Text(base), "http://host/z/w");

    CSZBuf folder("dir/");
    EXPECT_EQ(folder.EqualsIgnoringTrailing("dir", '/'), 1);
    EXPECT_EQ(folder.EqualsIgnoringTrailing("dir/", '/'), 1);
    // Any number of trailing separators is ignored, on either side of the comparison.
    EXPECT_EQ(folder.EqualsIgnoringTrailing("dir//", '/'), 1);
    EXPECT_EQ(folder.EqualsIgnoringTrailing("di", '/'), 0);
    EXPECT_EQ(CSZBuf().EqualsIgnoringTrailing(nullptr, '/'), 1);
}

TEST(SZBuf, SanitizeFileNameReplacesRangesOnlyWhenStrict)
{
    struct Case {
        std::string name;
        int extended, strict;
        std::string expected;
    };
    // Without strict only certain characters such as ":" and "*" are replaced; strict also
    // replaces the space, the hyphen and bytes outside ASCII, and extended the dot too. In the
    // strict row the control byte turns into "0" and not into "_". Names made up only of dots lose
    // them, but "..\0x" is more than dots, so its dots stay and the NUL becomes "0".
    const Case cases[] = {
        {"a:b*c?.txt", 0, 0, "a_b_c_.txt"},
        {"caf\xe9\x01.txt", 0, 0, "caf\xe9\x01.txt"},  // high and control bytes stay
        {"caf\xe9\x01.txt", 0, 1, "caf_0.txt"},
        {"a b-c.d", 0, 1, "a_b_c.d"},
        {"a b-c.d", 1, 1, "a_b_c_d"},
        {"tab\there", 0, 0, "tab_here"},
        {"..", 0, 0, "__"},
        {".", 0, 1, "_"},
        {std::string("..\0x", 4), 0, 0, "..0x"},  // a NUL never cuts the name
    };
    for (const auto& c : cases) {
        CSZBuf s(static_cast<uint32_t>(c.name.size()), c.name.data());
        s.SanitizeFileName(c.extended, c.strict);
        EXPECT_EQ(Text(s), c.expected) << c.name << " " << c.extended << c.strict;
    }
}

TEST(SZBuf, StripPrefixAndNames)
{
    CSZBuf s("Re: RE: re:subject");
    // The last argument of 0 strips the prefix once. What follows begins with a space, so a repeat
    // would not have matched either.
    EXPECT_EQ(s.StripPrefixNoCase(3, "re:", 0), 1);
    EXPECT_EQ(Text(s), " RE: re:subject");
    CSZBuf repeated("abABabx");
    EXPECT_EQ(repeated.StripPrefixNoCase(2, "ab", 1), 3);
    EXPECT_EQ(Text(repeated), "x");
    EXPECT_EQ(repeated.StripPrefixNoCase(2, "ab", 1), 0);
    // An empty prefix always matches, so it must be refused or the repeated form would never end.
    EXPECT_EQ(repeated.StripPrefixNoCase(0, "", 1), 0);
    ExpectTerminated(repeated);

    const char* names[] = {"alpha", "beta", "gamma"};
    EXPECT_EQ(CSZBuf("Beta").IndexOfName(3, names), 1);
    // An unknown name gives 0, which is also the index of the first name, so the answer alone does
    // not tell the two apart.
    EXPECT_EQ(CSZBuf("delta").IndexOfName(3, names), 0);
    // The name at index i stands for the bit 1 << (i + 1): "beta" at 1 gives 4 and "gamma" at 2
    // gives 8. Case is ignored, and "all" sets 24 bits at once.
    EXPECT_EQ(CSZBuf("beta+GAMMA").ParseFlagNames(3, names), 4u + 8u);
    EXPECT_EQ(CSZBuf("all").ParseFlagNames(3, names), 0xFFFFFFu);
    EXPECT_EQ(CSZBuf().ParseFlagNames(3, names), 0u);
}

std::vector<std::string> Items(const CXSZList* list)
{
    std::vector<std::string> texts;
    // A null list gives no items, and a null entry shows up as "<null>" instead of being turned
    // into a string.
    for (int32_t i = 0; list && i < list->count; ++i)
        texts.push_back(list->items[i] ? list->items[i] : "<null>");
    return texts;
}

TEST(SZBuf, SplitAndTokenizeIntoTheTwinList)
{
    using Texts = std::vector<std::string>;
    // The list is allocated for the caller, and the unique_ptr deletes it. The empty piece between
    // the two commas is kept, but the one after the final comma is not.
    std::unique_ptr<CXSZList> pieces(CSZBuf("a,,b,").SplitToList(",", 2));
    EXPECT_EQ(Items(pieces.get()), (Texts{"a", "", "b"}));
    EXPECT_EQ(CSZBuf().SplitToList(",", 2), nullptr);
    EXPECT_EQ(CSZBuf("a").SplitToList("", 2), nullptr);

    CSZBuf line("a b \"c d\"");
    // The space inside the quotes does not separate. The argument after the quote characters
    // decides whether the quotes are dropped from the token, as here, or kept, as in the next
    // call.
    std::unique_ptr<CXSZList> unquoted(line.Tokenize(" ", 4, "\"", 1, 0, 0));
    EXPECT_EQ(Items(unquoted.get()), (Texts{"a", "b", "c d"}));
    std::unique_ptr<CXSZList> quoted(line.Tokenize(" ", 4, "\"", 0, 0, 0));
    EXPECT_EQ(Items(quoted.get()), (Texts{"a", "b", "\"c d\""}));
    EXPECT_EQ(line.Tokenize("", 4, nullptr, 0, 0, 0), nullptr);

    CXSZList list;
    // The list belongs to the caller and is filled in place; the return value is the number of
    // tokens. The last flag keeps the empty token between the semicolons.
    EXPECT_EQ(CSZBuf("x;;y").TokenizeInto(&list, ";", nullptr, 0, 0, 1), 3);
    EXPECT_EQ(Items(&list), (Texts{"x", "", "y"}));
    EXPECT_EQ(CSZBuf("x").TokenizeInto(nullptr, ";", nullptr, 0, 0, 0), 0);
}

TEST(SZBuf, URLEncodeAndWideText)
{
    CSZBuf s("a b+c");
    // The space and the plus sign take three bytes each, so 5 bytes become 9. The space is written
    // as %20, not as "+".
    EXPECT_EQ(s.URLEncode(), 9u);
    EXPECT_EQ(Text(s), "a%20b%2Bc");
    EXPECT_EQ(s.capacity, 10u);
    CSZBuf empty;
    EXPECT_EQ(empty.URLEncode(), 0u);
    ExpectTerminated(empty);

    CWideStr wide(u"caf\u00e9 \u20ac");
    CSZBuf fromWide(wide);
    // The euro sign becomes the single byte 0x80, its place in Windows-1252. Latin-1 has no such
    // character.
    EXPECT_EQ(Text(fromWide), "caf\xe9 \x80");
    CWideStr none;
    CSZBuf fromNone(none);
    EXPECT_EQ(fromNone.length, 0u);
}

TEST(MbHelpers, FamilyHelpersAnswerAsTheirCounterparts)
{
    CXSZList pieces;
    EXPECT_EQ(SplitBySubstringMb("--a----b--", "--", &pieces), 1);
    // Unlike SplitToList, this drops the empty pieces at both ends and in the middle.
    EXPECT_EQ(Items(&pieces), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitBySubstringMb("", "--", &pieces), 0);

    // The patterns joined by " + " must all match, so "ca" fails for want of a "b".
    EXPECT_EQ(WildMatchAllMb("*a* + *b*", "cab", 1), 1);
    EXPECT_EQ(WildMatchAllMb("*a* + *b*", "ca", 1), 0);
    EXPECT_EQ(WildMatchMb("*.TXT", "a.txt", 0), 1);

    // The extension comes back as a malloc'ed string that the caller has to free. The part from
    // "#" on does not belong to it.
    std::unique_ptr<char, decltype(&free)> extension(GetFileExtensionMb("page.html#top"), free);
    EXPECT_STREQ(extension.get(), "html");

    // A writable array, because decoding happens in place: the entity of eight bytes shrinks to
    // one, and the 4 returned is the new length.
    char entities[] = "caf&eacute;";
    EXPECT_EQ(DecodeLatinEntitiesMb(static_cast<int32_t>(std::strlen(entities)), entities, nullptr), 4);
    EXPECT_STREQ(entities, "caf\xe9");

    const char* text = "Hello World";
    // Only the first 5 bytes of the pattern are used, so the "x" plays no part in the match.
    EXPECT_EQ(StrFindNoCaseMb2(text, "WORLDx", 5), text + 6);
    EXPECT_EQ(MemFindCharNoCaseMb2(text, 'w'), text + 6);
    EXPECT_EQ(MemFindLastNoCaseMb(text, 11, "O", 1), text + 7);
    EXPECT_EQ(CountOccurrencesMb("aaaa", 4, 2, "aa", -1), 3);

    char quoted[] = "\"a\\tb\"";
    EXPECT_EQ(UnquoteMb(static_cast<int32_t>(std::strlen(quoted)), quoted), 3);
    EXPECT_STREQ(quoted, "a\tb");
    // The comma is taken as a digit separator, and reading stops at the first character that is
    // neither.
    EXPECT_EQ(ParseLongGroupedMb("-1,234x"), -1234);
}

TEST(SZBuf, SelfTest)
{
    EXPECT_EQ(TestSZBuf(), 0);
}

TEST(MbText, SingleByteFormsWithAsciiFolding)
{
    EXPECT_EQ(MbsCompare("abc", "abc"), 0);
    EXPECT_LT(MbsCompare("abc", "abd"), 0);
    EXPECT_GT(MbsCompare("\xe9", "z"), 0);  // unsigned byte order
    EXPECT_EQ(MbsCompareNoCase("HeLLo", "hello"), 0);
    EXPECT_NE(MbsCompareNoCase("\xc9", "\xe9"), 0);  // only ASCII letters fold
    // "_" lies between the upper-case and the lower-case letters. It sorts before "a" only if
    // letters are folded down; folded up, "A" would come first and the sign would flip.
    EXPECT_LT(MbsCompareNoCase("_", "a"), 0);
    EXPECT_EQ(MbsCompareN("abcX", "abcY", 3), 0);
    EXPECT_EQ(MbsCompareNoCaseN("ABCx", "abcy", 3), 0);
    EXPECT_NE(MbsCompareNoCaseN("ABCx", "abcy", 4), 0);

    const char* text = "one, two; three";
    EXPECT_EQ(MbsFindChar(text, ';'), text + 8);
    // As with strchr, looking for 0 finds the terminator and not null.
    EXPECT_EQ(MbsFindChar(text, 0), text + std::strlen(text));
    EXPECT_EQ(MbsFind(text, "two"), text + 5);
    EXPECT_EQ(MbsFind(text, ""), text);
    // The earliest position in the text counts, not the order in the set: the comma at 3 comes
    // before the semicolon at 8.
    EXPECT_EQ(MbsFindCharOf(text, ";,"), text + 3);
    EXPECT_EQ(MbsFindCharOf(text, "xyz"), nullptr);
    EXPECT_EQ(StrFindNoCaseSzMb(text, "TWO"), text + 5);
    // An empty pattern gives null here, whereas MbsFind above returns the start of the text.
    EXPECT_EQ(StrFindNoCaseSzMb(text, ""), nullptr);
    EXPECT_EQ(StrFindNoCaseSzMb(nullptr, "a"), nullptr);
    EXPECT_EQ(StrFindNoCaseSzMb(text, nullptr), nullptr);
}

}  // namespace

TEST(MbHelpers, SpanFindersTakeTheLastStartBeforeTheEnd)
{
    struct Case {
        const char* text;
        int32_t from;
        int found;
        int32_t start, end;
    };
    // start is the offset of the start mark and end the one just past the end mark. In the first
    // row ">" is at 5 and the last "<" before it at 3, which gives 3 and 6. The fourth row starts
    // at 11, where the span of the third row ended, and finds the next one.
    const Case cases[] = {
        {"a<b<c>d>e", 0, 1, 3, 6},
        {"a<b<c>d>e", 6, 0, 0, 0},  // "d>e" holds no start mark
        {"x<!-- A --> <!-- b -->", 0, 1, 1, 11},
        {"x<!-- A --> <!-- b -->", 11, 1, 12, 22},
        {"no marks", 0, 0, 0, 0},
        {"<open only", 0, 0, 0, 0},
    };
    int32_t startTable[kSkipTableSize];
    int32_t endTable[kSkipTableSize];
    for (const Case& c : cases) {
        const bool comment = std::strstr(c.text, "<!--") != nullptr;
        const char* open = comment ? "<!--" : "<";
        const char* close = comment ? "-->" : ">";
        const int32_t openLength = static_cast<int32_t>(std::strlen(open));
        const int32_t closeLength = static_cast<int32_t>(std::strlen(close));
        const int32_t size = static_cast<int32_t>(std::strlen(c.text));
        // The tables must be built for these very marks before FindSpanSkipMb is called. The marks
        // hold no letters, so the folding tables give the same answers as the exact search above.
        BuildSkipTableNoCase(open, openLength, startTable);
        BuildSkipTableNoCase(close, closeLength, endTable);

        int32_t start = -1, end = -1;
        EXPECT_EQ(FindSpanMb(c.text, size, c.from, openLength, open, closeLength, close, 1, &start, &end), c.found)
            << c.text << " from " << c.from;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(end, c.end) << c.text;
        }
        int32_t skipStart = -1, skipEnd = -1;
        // The version with skip tables has to report the same span as the plain one.
        EXPECT_EQ(FindSpanSkipMb(c.text, size, c.from, openLength, open, closeLength, close, startTable, endTable,
                                 &skipStart, &skipEnd),
                  c.found);
        if (c.found) {
            EXPECT_EQ(skipStart, c.start);
            EXPECT_EQ(skipEnd, c.end);
        }
    }
}

TEST(SZBuf, NormalizePathCollapsesDotStepsAndRefusesClimbingOut)
{
    // Each ".." removes the step before it. If there is none, the path would leave its root: the
    // call returns false and the text stays as it was, backslashes included. On success
    // backslashes become slashes, and a leading or trailing slash is kept. Three dots are an
    // ordinary name.
    const struct {
        const char* path;
        bool inside;
        const char* normal;  // the text afterwards
    } cases[] = {
        {"a/b/c", true, "a/b/c"},
        {"a/./b//c/", true, "a/b/c/"},
        {"a/../b", true, "b"},
        {"a\\..\\b\\c", true, "b/c"},
        {"/x/y/../../z", true, "/z"},
        {"a/..", true, ""},
        {".", true, ""},
        {"..", false, ".."},
        {"a/../../etc/passwd", false, "a/../../etc/passwd"},
        {"\\..\\secret", false, "\\..\\secret"},
        {"a/.../b", true, "a/.../b"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        CSZBuf path(c.path);
        EXPECT_EQ(path.NormalizePath(), c.inside) << c.path;
        // The data pointer may be null for an empty path, and std::string must not be built from
        // null.
        EXPECT_EQ(std::string(path.data ? path.data : "", path.length), c.normal) << c.path;
    }
}
