/*
 * Exercises a growable, counted byte string through CStr, one area of behaviour per test. Each
 * test builds its own strings, so none relies on state left by another. The checks read the data,
 * length and capacity fields directly and use Text for the contents. Many capacities are pinned
 * exactly, so a change to the sizing rules fails here even when the contents stay right. The
 * number parsers, the form stored in a file and the MIME body's copies are covered as well.
 */
#include "foundation/text/binstr.h"
#include "foundation/text/mime_body.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(BinStr, ConstructorsAndCapacities)
{
    CStr none;
    EXPECT_EQ(none.data, nullptr);
    // The cast selects the constructor for text, since a bare nullptr would also match the one
    // that takes the address of a char pointer.
    CStr fromNull(static_cast<const char*>(nullptr));
    CStr fromEmpty("");
    EXPECT_EQ(fromNull.data, nullptr);
    EXPECT_EQ(fromEmpty.capacity, 0);
    // Empty text allocates nothing, not even a terminator, and appending a null text leaves it
    // that way.
    EXPECT_EQ(fromEmpty.AppendSz(nullptr), 0);
    EXPECT_EQ(fromEmpty.data, nullptr);

    CStr sized(50);
    EXPECT_EQ(sized.capacity, 50);
    EXPECT_EQ(sized.length, 0);
    EXPECT_EQ(sized.data[0], 0);

    // The explicit count carries the embedded zero into the string. Three bytes plus the
    // terminator at data[3] make the capacity 4.
    CStr bytes(3, "a\0b");
    EXPECT_EQ(bytes.length, 3);
    EXPECT_EQ(bytes.capacity, 4);
    EXPECT_EQ(bytes.data[1], 0);
    EXPECT_EQ(bytes.data[3], 0);

    CStr text("hello");
    EXPECT_EQ(text.capacity, 6);

    // The constructor takes over the malloc'd block and nulls the caller's pointer, so the block
    // has one owner. Capacity is the 7 characters plus the zero.
    char* heap = strdup("adopted");
    CStr adopted(&heap);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(Text(adopted), "adopted");
    EXPECT_EQ(adopted.capacity, 8);

    // A copy of a string without a buffer gets one byte for the terminator, so its data is
    // readable text although the source's is null.
    CStr copyOfEmpty(none);
    ASSERT_NE(copyOfEmpty.data, nullptr);
    EXPECT_EQ(copyOfEmpty.capacity, 1);
    EXPECT_EQ(copyOfEmpty.data[0], 0);

    CBinStr* base = new CStr("virtual");
    delete base;  // frees through the virtual destructor (checked by ASan)
}

TEST(BinStr, GrowthIsGeometricAtEverySize)
{
    // One byte at a time, then 64 KB at a time past 2 MB up to 48 MB: the
    // capacity at least doubles below 2 MB and grows by at least half past
    // it, so a long string is copied a few times, not once per step.
    CStr s;
    s.AppendChar('x');
    EXPECT_GE(s.capacity, 5);
    EXPECT_LE(s.capacity, 16);
    const std::string chunk(65536, 'c');
    int growths = 0;
    while (s.length < 48 * 1024 * 1024) {
        const int32_t before = s.capacity;
        if (s.length < 4096)
            s.AppendChar('x');
        else
            s.Append(static_cast<int32_t>(chunk.size()), chunk.data());
        if (s.capacity == before)
            continue;
        ++growths;
        EXPECT_GE(s.capacity, before < 2097152 ? 2 * before : before + before / 2) << "at " << s.length;
    }
    // Doubling from 16 bytes to 2 MB takes 17 steps, and growing by half from 2 MB past 48 MB
    // takes 8 more, so 30 leaves a little slack.
    EXPECT_LE(growths, 30);

    // The spare room is kept: the byte past the text is its terminator.
    CStr t(100);
    // Writing straight into the buffer bypasses the length, which must then be set by hand. The
    // 97th byte exceeds 100 - 4, so the capacity doubles to 200.
    std::memset(t.data, 'a', 96);
    t.length = 96;
    t.AppendChar('b');
    EXPECT_EQ(t.capacity, 200);
    EXPECT_EQ(t.data[97], 0);
}

TEST(BinStr, ALargeAppendReservesLittleMoreThanItself)
{
    const std::string five(5 * 1024 * 1024, 'q');
    CStr empty;
    empty.Append(static_cast<int32_t>(five.size()), five.data());
    EXPECT_EQ(empty.length, 5 * 1024 * 1024);
    EXPECT_LE(empty.capacity, empty.length + 16);

    // Past the capacity's half-again step, the append's own size decides.
    const int32_t threeMb = 3 * 1024 * 1024;
    // Half again on 3 MB is 4.5 MB, too little for 5 MB, so the capacity follows the length
    // needed.
    CStr big(threeMb);
    big.Append(static_cast<int32_t>(five.size()), five.data());
    EXPECT_LE(big.capacity, big.length + 16);
    CStr small(threeMb);
    std::memset(small.data, 'a', threeMb - 4);
    small.length = threeMb - 4;
    // Here 10 more bytes need far less than the half-again step, so the step wins and the capacity
    // becomes 4.5 MB.
    small.Append(10, "zzzzzzzzzz");
    EXPECT_EQ(small.capacity, threeMb + threeMb / 2);
}

TEST(BinStr, SetReusesBuffer)
{
    CStr five(5);
    // Five characters and their zero need 6 bytes. A capacity of 5 is therefore replaced by 7,
    // while the string of capacity 6 below keeps its buffer.
    five.Set(5, "abcde");
    EXPECT_EQ(five.capacity, 7);
    CStr six(6);
    six.Set(5, "abcde");
    EXPECT_EQ(six.capacity, 6);
    EXPECT_EQ(Text(six), "abcde");
    six.Set(2, "xy");
    EXPECT_EQ(six.capacity, 6);
    // A count of 0 empties the string whatever the pointer holds.
    six.Set(0, "ignored");
    EXPECT_EQ(six.length, 0);
    EXPECT_EQ(six.data[0], 0);
}

TEST(BinStr, BufferManagement)
{
    CStr s("abc");
    // Growing gives the 10 bytes asked for plus 16 spare. The second argument of 1 asks for the
    // unused bytes to be zeroed, which the loop checks up to the capacity.
    s.Reserve(10, 1);
    EXPECT_EQ(s.capacity, 26);
    for (int i = s.length; i < s.capacity; i++)
        EXPECT_EQ(s.data[i], 0);
    s.Reserve(20, 0);  // 20 <= 26 - 4: unchanged
    EXPECT_EQ(s.capacity, 26);

    s.AllocBuffer(40, 1);
    EXPECT_EQ(s.capacity, 41);

    char* block = static_cast<char*>(std::malloc(32));
    // The eight bytes are copied without a zero, so the terminator expected at data[8] is the work
    // of Attach.
    std::memcpy(block, "attached", 8);
    s.Attach(32, 8, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(Text(s), "attached");
    EXPECT_EQ(s.data[8], 0);

    // The duplicate belongs to the caller and comes from malloc, so it is released with free.
    char* dup = s.DupSz();
    EXPECT_STREQ(dup, "attached");
    std::free(dup);

    CStr source("moved text");
    source.Reserve(100, 0);
    CStr target("old");
    // MoveFrom reports a capacity equal to the length, 10, and not the room reserved in the
    // source. The move constructor further down keeps the full room instead.
    target.MoveFrom(source);
    EXPECT_EQ(Text(target), "moved text");
    EXPECT_EQ(target.capacity, 10);
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(source.capacity, 0);

    // A moved string keeps its buffer and room; the one it left has none.
    target.Reserve(200, 0);
    const char* buffer = target.data;
    const int32_t room = target.capacity;
    CStr moved(std::move(target));
    EXPECT_EQ(moved.data, buffer);
    EXPECT_EQ(moved.capacity, room);
    EXPECT_EQ(Text(moved), "moved text");
    EXPECT_EQ(target.data, nullptr);
    EXPECT_EQ(target.length, 0);
    EXPECT_EQ(target.capacity, 0);
    // A moved-from string is empty but still usable: the next append allocates a fresh buffer.
    EXPECT_EQ(target.Append(3, "new"), 3);
    EXPECT_EQ(Text(target), "new");

    // A replaced buffer is a new empty one of the size asked, or none.
    moved.ReplaceBuffer(64);
    EXPECT_EQ(moved.length, 0);
    EXPECT_EQ(moved.capacity, 64);
    EXPECT_EQ(Text(moved), "");
    moved.ReplaceBuffer(0);
    EXPECT_EQ(moved.data, nullptr);
    EXPECT_EQ(moved.capacity, 0);
}

// An empty piece (an empty name, a root domain) may come with no bytes at
// all: nothing is read from it, empty or not, growing or not.
TEST(BinStr, EmptyPiecesWithoutBytes)
{
    CStr empty;
    EXPECT_EQ(empty.AppendRaw(0, nullptr), 0);
    EXPECT_EQ(Text(empty), "");
    CStr full(8);
    full.AppendSz("abcd");
    EXPECT_EQ(full.AppendRaw(0, nullptr), 4) << "the buffer must grow for the next byte";
    CStr roomy(64);
    roomy.AppendSz("abc");
    EXPECT_EQ(roomy.AppendRaw(0, nullptr), 3);
    // A negative count adds nothing, just like zero, and the unchanged length is returned.
    EXPECT_EQ(roomy.AppendRaw(-1, "x"), 3);
    roomy.Append(0, nullptr);
    roomy.Prepend(0, nullptr);
    roomy.Splice(0, 1, 0, nullptr);
    EXPECT_EQ(Text(roomy), "abc");
}

TEST(BinStr, InsertingAndSplicing)
{
    CStr s("world");
    s.Prepend(6, "hello ");
    EXPECT_EQ(Text(s), "hello world");
    EXPECT_EQ(s.capacity, 12);
    // The arguments are the bytes to remove, the position, the bytes to insert and their source: 5
    // bytes at offset 6, "world", give way to the 4 of "moon".
    s.Splice(5, 6, 4, "moon");
    EXPECT_EQ(Text(s), "hello moon");
    s.Splice(0, 0, 2, ">>");
    EXPECT_EQ(Text(s), ">>hello moon");
    s.Splice(2, 0, 0, nullptr);
    EXPECT_EQ(Text(s), "hello moon");

    CStr until;
    until.AppendUntilChar("key=value", '=');
    EXPECT_EQ(Text(until), "key");
    // A stop character of 0 matches the terminator, so the whole text is appended.
    until.AppendUntil("-rest of a longer text with no stop", 0);
    EXPECT_EQ(Text(until), "key-rest of a longer text with no stop");
}

TEST(BinStr, QuotedIfSpace)
{
    CStr s;
    s.SetQuotedIfSpace("plain");
    EXPECT_EQ(Text(s), "plain");
    s.SetQuotedIfSpace("two words");
    EXPECT_EQ(Text(s), "\"two words\"");
    CStr inPlace("a b");
    // Null means the string's own contents are quoted in place, whereas an empty text clears the
    // string.
    inPlace.SetQuotedIfSpace(nullptr);
    EXPECT_EQ(Text(inPlace), "\"a b\"");
    inPlace.SetQuotedIfSpace("");
    EXPECT_EQ(inPlace.length, 0);
}

TEST(BinStr, CuttingAndExtracting)
{
    struct MidCase { int32_t start, count; const char* expect; };
    // A count past the end is clipped and a negative start counts as 0. A start equal to the
    // length gives an empty string, but one beyond it, 7 for six characters, leaves the text
    // untouched.
    for (MidCase c : {MidCase{2, 100, "cdef"}, {0, 3, "abc"}, {7, 1, "abcdef"}, {-3, 2, "ab"}, {6, 4, ""}}) {
        CStr s("abcdef");
        s.Mid(c.start, c.count);
        EXPECT_EQ(Text(s), c.expect) << c.start << "," << c.count;
    }

    CStr s("head:tail");
    // The tail is a new string that the caller deletes. Splitting at the end, as the second call
    // does, yields null, whereas SplitOffCopy returns an empty string even for a position past the
    // end.
    CStr* tail = s.SplitOff(4);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(Text(*tail), ":tail");
    EXPECT_EQ(Text(s), "head");
    delete tail;
    EXPECT_EQ(s.SplitOff(4), nullptr);
    CStr* empty = s.SplitOffCopy(10);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->capacity, 4);
    delete empty;

    CStr cut("name; param, other");
    // The argument is a set of characters, not a substring: the cut falls at ';' because it comes
    // before ','.
    EXPECT_TRUE(cut.CutAtFirstOf(";,"));
    EXPECT_EQ(Text(cut), "name");
    CStr cutLast("a/b/c");
    EXPECT_TRUE(cutLast.CutAtLastOf("/"));
    EXPECT_EQ(Text(cutLast), "a/b");
    EXPECT_FALSE(cutLast.CutAtLastOf("#"));
}

TEST(BinStr, KeepBetween)
{
    struct Case { const char* text; const char* start; const char* end; int inclusive; const char* expect; };
    // In "a>b<c" the end mark precedes the start mark, so the text kept runs from the beginning to
    // the end mark. Missing marks keep everything and still return non-null; null is for an empty
    // string.
    const Case cases[] = {
        {"x<abc>y", "<", ">", 0, "abc"},
        {"x<abc>y", "<", ">", 1, "<abc>"},
        {"a>b<c", "<", ">", 0, "a"},
        {"x[[ab]]y", "[[", "]]", 1, "[[ab]]"},
        {"no marks", "<", ">", 0, "no marks"},
        {">ab", "<", ">", 0, ">ab"},  // end mark at position 0 means the end of the data
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        ASSERT_NE(s.KeepBetween(c.start, c.end, c.inclusive), nullptr);
        EXPECT_EQ(Text(s), c.expect) << c.text;
    }
    CStr empty;
    EXPECT_EQ(empty.KeepBetween("<", ">", 0), nullptr);
}

TEST(BinStr, NumberAppends)
{
    CStr s;
    s.AppendInt(-42);
    s.AppendChar(' ');
    // The smallest values have no positive counterpart of the same width, so a plain negation
    // before printing the digits would overflow.
    s.AppendInt(INT32_MIN);
    s.AppendChar(' ');
    s.AppendUInt64(UINT64_MAX);
    s.AppendChar(' ');
    s.AppendInt64(INT64_MIN);
    EXPECT_EQ(Text(s), "-42 -2147483648 18446744073709551615 -9223372036854775808");

    CStr hex;
    // Zero appends no digits at all, so a caller that wants "0" must add it.
    hex.AppendHex(0);
    EXPECT_EQ(hex.length, 0);
    hex.AppendHex(0x1F);
    hex.AppendChar(' ');
    hex.AppendHex64(0xDEADBEEFCAFEull);
    hex.AppendChar(' ');
    hex.AppendOnOff(7);
    hex.AppendOnOff(0);
    EXPECT_EQ(Text(hex), "1F DEADBEEFCAFE onoff");

    CStr ip;
    // The address is taken in network byte order, as inet_addr returns it.
    ip.AppendIPv4(inet_addr("192.168.0.1"));
    EXPECT_EQ(Text(ip), "192.168.0.1");
}

TEST(BinStr, ParseFunctions)
{
    // Commas are skipped and the first other character ends the number.
    EXPECT_EQ(ParseLongGrouped("-1,234x"), -1234);
    EXPECT_EQ(ParseLongGrouped(nullptr), 0);
    EXPECT_EQ(ParseLongGrouped2("12,345,678"), 12345678);
    EXPECT_EQ(ParseFirstNumber("abc 12,5"), 125);
    // ParseFirstNumber skips to the first digit, so a minus sign before it is lost.
    EXPECT_EQ(ParseFirstNumber("x-7"), 7);
    EXPECT_EQ(ParseFirstNumber("none"), 0);
    EXPECT_EQ(HexToLong("1fZ"), 0x1f);
    // At most eight hex digits are read. Eight F digits fill 32 bits and come back as -1, and the
    // 9 in the next case is ignored.
    EXPECT_EQ(HexToLong("FFFFFFFFFF"), -1);
    EXPECT_EQ(HexToLong("123456789"), 0x12345678);
    for (const char* yes : {"Yes", "TRUE", "on", "2", "y"})
        EXPECT_EQ(ParseBool(yes), 1) << yes;
    for (const char* no : {"off", "0", "", "no", "false"})
        EXPECT_EQ(ParseBool(no), 0) << no;
    EXPECT_EQ(ParseBool(nullptr), 0);
}

TEST(BinStr, StoredFormRoundTrip)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    CStr out(5, "a\0b\nc");
    CStr empty;
    // Each record is a four-byte length, lowest byte first, followed by the bytes without a
    // terminator. An empty string still writes its length.
    EXPECT_EQ(out.WriteTo(f), 1);
    EXPECT_EQ(empty.WriteTo(f), 1);
    // The stream must be repositioned between writing and reading.
    std::rewind(f);
    unsigned char header[4];
    ASSERT_EQ(std::fread(header, 1, 4, f), 4u);
    EXPECT_EQ(header[0], 5);
    EXPECT_EQ(header[3], 0);
    std::rewind(f);

    CStr in("keep");
    EXPECT_EQ(in.ReadFrom(f), 1);
    EXPECT_EQ(Text(in), std::string("a\0b\nc", 5));
    EXPECT_EQ(in.capacity, 6);
    CStr unchanged("keep");
    // A stored length of 0 succeeds but does not clear the target, so a reader that reuses a
    // string keeps its old text.
    EXPECT_EQ(unchanged.ReadFrom(f), 1);  // stored length 0
    EXPECT_EQ(Text(unchanged), "keep");
    EXPECT_EQ(unchanged.ReadFrom(f), 0);  // end of file
    std::fclose(f);

    FILE* truncated = tmpfile();
    // The header promises 100 bytes and 5 follow. The read must fail without disturbing the
    // string's earlier contents.
    uint32_t claims = 100;
    std::fwrite(&claims, 4, 1, truncated);
    std::fwrite("short", 1, 5, truncated);
    std::rewind(truncated);
    CStr partial("before");
    EXPECT_EQ(partial.ReadFrom(truncated), 0);
    EXPECT_EQ(Text(partial), "before");
    std::fclose(truncated);
}

TEST(BinStr, TrimAndLastChar)
{
    CStr s(" \t value \r\n");
    // Trim returns the new length, not the number of characters removed.
    EXPECT_EQ(s.Trim(), 5);
    EXPECT_EQ(Text(s), "value");
    EXPECT_EQ(s.LastChar(), 'e');
    CStr none;
    EXPECT_EQ(none.LastChar(), 0);
    EXPECT_EQ(none.Trim(), 0);
}

TEST(MimeBody, KeepsCopies)
{
    CMimeBody body;
    // A length of -1 means the text is measured up to its zero. With a length of 3 the copy is cut
    // and given its own terminator.
    body.SetData("zero terminated", -1);
    EXPECT_EQ(body.length, 15);
    body.SetData("abcdef", 3);
    EXPECT_EQ(body.length, 3);
    EXPECT_STREQ(body.data, "abc");
    EXPECT_TRUE(body.owned);
}

}  // namespace
