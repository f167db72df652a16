/*
 * Pins down a printf-like formatter and the string methods and date, size and number texts that go
 * with it. Small variadic helpers pass their arguments on as a va_list, which also keeps the
 * compiler from checking formats that differ from printf on purpose. Where behaviour should match
 * the C library, the tests run both formatters on the same arguments and compare text and length.
 * The time tests share a fixture that sets TZ for the process and restores it afterwards.
 */
#include "foundation/text/binstr.h"
#include "foundation/time/date_text.h"
#include "foundation/text/format.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/foundation/sample_time.h"
#include "foundation/text/size_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Formats without the compiler's printf checking, so that the deliberate
// differences from printf ("%I64d", "%lld" with a 32-bit value) can be tested.
std::string Fmt(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int32_t n = FormatBufV(buffer, sizeof buffer, format, args);
    va_end(args);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int32_t>(sizeof buffer));
    return std::string(buffer, n);
}

// Taking the array by reference keeps its real size available to sizeof.
int32_t FormatInto(char (&buffer)[128], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = FormatBufV(buffer, sizeof buffer, format, args);
    va_end(args);
    return n;
}

int32_t FormatUnchecked(CBinStr& s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // FormatV is called after emptying the string, so the returned length covers this call's
    // output alone.
    s.Set(0, nullptr);
    int32_t n = s.FormatV(format, args);
    va_end(args);
    return n;
}

// The texts are produced while a table of these is being initialised; the loop afterwards just
// compares.
struct Case {
    std::string got;
    const char* expected;
};

TEST(Format, ConversionsAndFlags)
{
    // Some rows show rules that are easy to break. A precision cancels the '0' flag, so "%08.3d"
    // pads 007 with blanks. 'h' keeps the low 16 bits: 70000 - 65536 = 4464. A negative star width
    // means left alignment, and a negative star precision means none. In "%5.2f|%d" the f takes no
    // argument, so the 7 reaches %d. "%hhd" has one modifier: the second h is an unknown letter
    // and is printed, and d follows as plain text.
    const Case cases[] = {
        {Fmt("%5d", 42), "   42"},
        {Fmt("%-5d|", 42), "42   |"},
        {Fmt("%05d", -42), "-0042"},
        {Fmt("%+d", 5), "+5"},
        {Fmt("% d", 5), " 5"},
        {Fmt("%+ d", 5), "+5"},
        {Fmt("% d", -5), "-5"},
        {Fmt("%.3d", 7), "007"},
        {Fmt("%08.3d", 7), "     007"},
        {Fmt("[%.0d]", 0), "[]"},
        {Fmt("[%5.0d]", 0), "[     ]"},
        {Fmt("%d", INT_MIN), "-2147483648"},
        {Fmt("%i", INT_MAX), "2147483647"},
        {Fmt("%u", -1), "4294967295"},
        {Fmt("%#x", 255), "0xff"},
        {Fmt("%#x", 0), "0"},
        {Fmt("%#X", 255), "0XFF"},
        {Fmt("%#o", 8), "010"},
        {Fmt("%#o", 0), "0"},
        {Fmt("%#.0o", 0), "0"},
        {Fmt("%#.3o", 8), "010"},
        {Fmt("%X", 255), "FF"},
        {Fmt("%o", 8), "10"},
        {Fmt("%#010x", 255), "0x000000ff"},
        {Fmt("%-#6x|", 10), "0xa   |"},
        {Fmt("%hd", 70000), "4464"},
        {Fmt("%hd", 0xFFFF), "-1"},
        {Fmt("%hu", -1), "65535"},
        {Fmt("%hx", 0x12345678), "5678"},
        {Fmt("%ld %lu %lx", -3, 3u, 0xabcu), "-3 3 abc"},
        {Fmt("%D %O %U", -9, 8, 7), "-9 10 7"},
        {Fmt("%'d", 1234567), "1234567"},
        // Width and precision from the arguments.
        {Fmt("%*d", -4, 7), "7   "},
        {Fmt("%*d|", 4, 7), "   7|"},
        {Fmt("%.*s", 2, "abcdef"), "ab"},
        {Fmt("%.*d", -1, 0), "0"},
        {Fmt("%*.*d", 6, 3, -5), "  -005"},
        // Text conversions.
        {Fmt("[%s]", static_cast<const char*>(nullptr)), "[]"},
        {Fmt("[%3s]", static_cast<const char*>(nullptr)), "[   ]"},
        {Fmt("[%.0s]", "abc"), "[]"},
        {Fmt("[%.10s]", "abc"), "[abc]"},
        {Fmt("[%5s]", "ab"), "[   ab]"},
        {Fmt("[%-5s]", "ab"), "[ab   ]"},
        {Fmt("[%05s]", "ab"), "[000ab]"},
        {Fmt("[%-05s]", "ab"), "[ab   ]"},
        {Fmt("[%3c]", 'x'), "[  x]"},
        {Fmt("%c", 0x141), "A"},
        {Fmt("%%"), "%"},
        {Fmt("%5%"), "    %"},
        {Fmt("%-3%|"), "%  |"},
        {Fmt("%05%"), "0000%"},
        // Deliberate differences from printf: every argument is 32 bits,
        // unknown letters are output as themselves and take no argument.
        {Fmt("%lld|%d", 5, 6), "5|6"},
        {Fmt("%I64d|%d", 6), "I64d|6"},
        {Fmt("%5.2f|%d", 7), "f|7"},
        {Fmt("%e%g%n%d", 8), "egn8"},
        {Fmt("%hhd", 9), "hd"},
        {Fmt("%010q"), "q"},
        {Fmt("abc%"), "abc"},
        {Fmt("abc%-5"), "abc"},
        {Fmt(""), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);

}

TEST(Format, PointerIsReadAsAPointer)
{
    // 64-bit pointers show 16 digits when the high half is used, 8 otherwise;
    // either way the next argument is read correctly.
    EXPECT_EQ(Fmt("%p|%d", reinterpret_cast<void*>(0x1A2B), 5), "00001A2B|5");
    EXPECT_EQ(Fmt("%p|%s", reinterpret_cast<void*>(0x123456789ABCDEF0ULL), "x"), "123456789ABCDEF0|x");
    // Null has no special text, unlike the "(nil)" of glibc.
    EXPECT_EQ(Fmt("%p", static_cast<void*>(nullptr)), "00000000");
    EXPECT_EQ(Fmt("[%10p]", reinterpret_cast<void*>(0xFF)), "[  000000FF]");
    EXPECT_EQ(Fmt("[%-10p]", reinterpret_cast<void*>(0xFF)), "[000000FF  ]");
}

// Compares every ordinary combination of flags, width, precision and length
// modifier with the C library's own formatter.
TEST(Format, AgreesWithSnprintf)
{
    const char* const flagSets[] = {"", "-", "0", "+", " ", "#", "-0", "+0", " 0", "#0", "-#", "+ ", "-+0#", "0 #"};
    const char* const widths[] = {"", "0", "1", "5", "12", "*"};
    const char* const precisions[] = {"", ".", ".0", ".1", ".3", ".10", ".*"};
    const char* const modifiers[] = {"", "h"};
    const char numeric[] = "diuoxX";
    const int values[] = {0, 1, -1, 7, -42, 255, 0x7FFF, 0x8000, 65535, 123456789, INT_MIN, INT_MAX};
    // The negative value covers left alignment when used as a width and an absent precision when
    // used as a precision.
    const int stars[] = {-7, 0, 3, 9};

    // With widths up to 12 and precisions up to 11, no result comes near 128 bytes, so cutting
    // plays no part in this comparison.
    char ours[128];
    char theirs[128];
    int compared = 0;
    for (const char* flags : flagSets)
        for (const char* width : widths)
            for (const char* precision : precisions)
                for (const char* modifier : modifiers)
                    for (const char* letter = numeric; *letter; letter++) {
                        // The angle brackets expose misplaced padding and show that output resumes
                        // correctly after the conversion.
                        std::string format = std::string("<%") + flags + width + precision + modifier + *letter + ">";
                        bool starWidth = *width == '*';
                        bool starPrecision = std::string(precision) == ".*";
                        for (int value : values)
                            for (int star : stars) {
                                int32_t n = 0;
                                int expected = 0;
                                const char* f = format.c_str();
                                // One argument list feeds both formatters, so they cannot be given
                                // different values.
                                auto both = [&](auto... args) {
                                    n = FormatInto(ours, f, args...);
                                    expected = std::snprintf(theirs, sizeof theirs, f, args...);
                                };
                                // Width comes before precision in the argument list. The offset of
                                // 2 keeps them different, so reading them in the wrong order shows
                                // up.
                                if (starWidth && starPrecision)
                                    both(star, star + 2, value);
                                else if (starWidth || starPrecision)
                                    both(star, value);
                                else
                                    both(value);
                                // Stopping at the first mismatch avoids thousands of repeated
                                // failures; the message names the format, value and star.
                                ASSERT_EQ(n, expected) << f << " " << value << " " << star;
                                ASSERT_STREQ(ours, theirs) << f << " " << value << " " << star;
                                compared++;
                                // Without a star in the format the other star values would repeat
                                // the same call.
                                if (!starWidth && !starPrecision)
                                    break;
                            }
                    }

    // Text conversions, without the '0' flag (zeros pad text here, blanks in printf).
    const char* const texts[] = {"", "a", "hello", "a longer text here"};
    for (const char* flags : {"", "-", "#", "+", " "})
        for (const char* width : widths)
            for (const char* precision : precisions)
                for (const char* text : texts)
                    for (int star : stars) {
                        // Text and character share flags and width, but the precision applies to
                        // the text alone. A star width is therefore passed twice, once for each
                        // conversion.
                        std::string format = std::string("[%") + flags + width + precision + "s|%" + flags + width + "c]";
                        const char* f = format.c_str();
                        bool starWidth = *width == '*';
                        bool starPrecision = std::string(precision) == ".*";
                        int32_t n;
                        int expected;
                        if (starWidth && starPrecision) {
                            n = FormatInto(ours, f, star, star + 1, text, star, 'q');
                            expected = std::snprintf(theirs, sizeof theirs, f, star, star + 1, text, star, 'q');
                        } else if (starWidth) {
                            n = FormatInto(ours, f, star, text, star, 'q');
                            expected = std::snprintf(theirs, sizeof theirs, f, star, text, star, 'q');
                        } else if (starPrecision) {
                            n = FormatInto(ours, f, star, text, 'q');
                            expected = std::snprintf(theirs, sizeof theirs, f, star, text, 'q');
                        } else {
                            n = FormatInto(ours, f, text, 'q');
                            expected = std::snprintf(theirs, sizeof theirs, f, text, 'q');
                        }
                        ASSERT_EQ(n, expected) << f;
                        ASSERT_STREQ(ours, theirs) << f;
                        compared++;
                    }
    // Guards against loops that compare next to nothing. The tables above give 157,248 numeric and
    // 3,360 text comparisons, so the bound leaves room to shorten them.
    EXPECT_GT(compared, 20000);
}

// The size is a separate argument here, so that a test can claim less room than the buffer has.
int32_t FormatSized(char* buffer, int32_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = FormatBufV(buffer, size, format, args);
    va_end(args);
    return n;
}

TEST(Format, CutOutputKeepsFullLength)
{
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    // With no room even for a terminator the call fails and must leave the buffer alone.
    EXPECT_EQ(FormatSized(buffer, 0, "abcdef"), -1);
    EXPECT_EQ(buffer[0], 'z');  // nothing written

    EXPECT_EQ(FormatSized(buffer, 4, nullptr), 0);  // a null format is the empty one
    EXPECT_EQ(buffer[0], 0);

    // Four bytes hold three characters and the zero, while the return value is the full length of
    // 6.
    EXPECT_EQ(FormatSized(buffer, 4, "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'z');  // never past size

    // Every size cuts exactly where snprintf does and reports the same length.
    const std::string formatText = "%s=%-6d|%#x|%5.3s";  // not a literal: cut output is the point here
    const char* format = formatText.c_str();
    char expected[16];
    // The uncut text is 23 characters long, so it is cut at every size tried, within the key, the
    // padding or a number.
    for (int32_t size = 1; size <= 16; size++) {
        std::memset(buffer, 'z', sizeof buffer);
        int32_t n = FormatSized(buffer, size, format, "key", -12, 0xbeef, "value");
        int want = std::snprintf(expected, size, format, "key", -12, 0xbeef, "value");
        EXPECT_EQ(n, want);
        EXPECT_STREQ(buffer, expected) << size;
        // At size 16 there is no byte behind the written area to look at.
        if (size < 16) {
            EXPECT_EQ(buffer[size], 'z') << size;
        }
    }

    // Huge widths are counted, not written, and the count stops at the 32-bit limit.
    EXPECT_EQ(FormatSized(buffer, 8, "%*d", 1000000000, 5), 1000000000);
    EXPECT_STREQ(buffer, "       ");
    // Two fields of INT_MAX would overflow the sum, so the total stays at INT_MAX.
    EXPECT_EQ(FormatSized(buffer, 8, "%*d%*d", INT_MAX, 1, INT_MAX, 2), INT_MAX);
    EXPECT_EQ(FormatSized(buffer, 8, "%99999999999d", 1), INT_MAX);
    // A negative width means left alignment, and the magnitude of INT_MIN does not fit in 32 bits,
    // so it is held at INT_MAX. The digit therefore comes first, followed by blanks.
    EXPECT_EQ(FormatSized(buffer, 8, "%*d", INT_MIN, 1), INT_MAX);
    EXPECT_STREQ(buffer, "1      ");
}

TEST(Format, FormatSizesItsBufferFromTheFormat)
{
    CStr s;
    EXPECT_EQ(s.Format("%d-%s", 12, "ab"), 5);
    EXPECT_EQ(Text(s), "12-ab");
    // The guess is twice the format's length plus 256: five characters give 266.
    EXPECT_EQ(s.capacity, 2 * 5 + 256);

    // A larger buffer is kept; a smaller one is resized to exactly the guess.
    CStr large(1000);
    large.Format("x");
    EXPECT_EQ(large.capacity, 1000);
    CStr small(10);
    small.Format("%s", "y");
    EXPECT_EQ(small.capacity, 2 * 2 + 256);
    // A capacity equal to the guess for "%s", 2 * 2 + 256, counts as enough.
    CStr exact(260);
    exact.Format("%s", "z");
    EXPECT_EQ(exact.capacity, 260);

    // The previous content is replaced whole.
    CStr old("a much longer previous text");
    old.Format("%d", 1);
    EXPECT_EQ(Text(old), "1");
}

TEST(Format, FormatReallocatesOnlyWhenTheResultFillsTheBuffer)
{
    const int32_t capacity = 1000;  // above the guess for "%s" (260), so it stays
    // This is the longest text that fits, with the last byte left for the terminator.
    std::string fits(capacity - 1, 'a');
    CStr s(capacity);
    EXPECT_EQ(s.Format("%s", fits.c_str()), capacity - 1);
    EXPECT_EQ(s.capacity, capacity);
    EXPECT_EQ(Text(s), fits);

    std::string full(capacity, 'b');
    CStr t(capacity);
    // A result of 1000 characters lacks a byte for its zero, so the text is formatted again into a
    // buffer of the result's length plus 4.
    EXPECT_EQ(t.Format("%s", full.c_str()), capacity);
    EXPECT_EQ(t.capacity, capacity + 4);
    EXPECT_EQ(Text(t), full);

    // A long result in one go: the arguments are read again on the retry.
    std::string longText(5000, 'c');
    CStr u;
    // The first guess for this format is 272 bytes, far too small for 5004 characters, so the
    // second pass does the work.
    EXPECT_EQ(u.Format("%d:%s:%d", 1, longText.c_str(), 2), 5004);
    EXPECT_EQ(u.capacity, 5008);
    EXPECT_EQ(Text(u), "1:" + longText + ":2");
}

TEST(Format, FormatStopsWhenTheBufferCannotGrow)
{
    // The text would need more than the 32-bit length allows: the string keeps
    // what fitted instead of retrying for ever.
    CStr s;
    int32_t n = s.Format("%*d", INT_MAX, 7);
    // The return value is what the string really holds, 261 blanks, and not the length that was
    // wanted.
    EXPECT_EQ(n, s.capacity - 1);
    EXPECT_EQ(s.capacity, 2 * 3 + 256);
    EXPECT_EQ(Text(s), std::string(s.capacity - 1, ' '));
}

TEST(Format, FormatVAndAppendFormat)
{
    CStr s;
    EXPECT_EQ(FormatUnchecked(s, "%I64d%d", 3), 5);  // FormatV on a string without a buffer
    EXPECT_EQ(Text(s), "I64d3");

    CStr line("id=");
    // The total length is returned, so the 3 characters already present are included.
    EXPECT_EQ(line.AppendFormat("%05d;%s", 42, "ok"), 3 + 8);
    EXPECT_EQ(Text(line), "id=00042;ok");
    // A null format appends nothing and reports the current length.
    EXPECT_EQ(line.AppendFormat(nullptr), 11);
    EXPECT_EQ(Text(line), "id=00042;ok");

    std::string big(3000, 'x');
    CStr empty;
    empty.AppendFormat("<%s>", big.c_str());
    EXPECT_EQ(Text(empty), "<" + big + ">");

    // Appending the string's own text is safe: it is formatted elsewhere first.
    CStr self("ab");
    self.AppendFormat("%s%s", self.data, self.data);
    EXPECT_EQ(Text(self), "ababab");
}

TEST(Format, SizesWithUnits)
{
    struct SizeCase {
        uint64_t value;
        const char* unit;
        uint32_t scale;
        const char* expected;
    };
    // The value times the scale gives bytes, which are divided down to the unit and rounded down:
    // 5000000 / 1024 is 4882. Anything smaller than one unit drops to a smaller one, so 512 KB
    // asked for in MB stays 512KB, and the least shown is 1KB. A null or unknown unit is treated
    // as KB.
    const SizeCase cases[] = {
        {5000000, "KB", 1, "4,882KB"},
        {500, "KB", 1, "1KB"},
        {0, "KB", 1, "1KB"},
        {1024, "KB", 1, "1KB"},
        {999 * 1024, "KB", 1, "999KB"},
        {1000 * 1024, "KB", 1, "1,000KB"},
        {2048, "KB", 1024, "2,048KB"},
        {1234567, "KB", 1024, "1234,567KB"},  // one separator only
        {512, "MB", 1024, "512KB"},
        {3 * 1048576, "MB", 1, "3MB"},
        {100, "MB", 1, "1KB"},
        {2097152, "GB", 1024, "2GB"},
        {1048575, "GB", 1024, "1,023MB"},
        {1024 * 999, "GB", 1024, "999MB"},
        {512, "GB", 1024, "512KB"},
        {7, "bytes", 1, "1KB"},
        {2048, nullptr, 1, "2KB"},
        {5, "KB", 4096, "5KB"},  // a scale above the unit: no division
        {5, "KB", 0, "1KB"},
    };
    for (const SizeCase& c : cases) {
        CStr s("size ");
        AppendSizeText(s, c.value, c.unit, c.scale);
        EXPECT_EQ(Text(s), std::string("size ") + c.expected) << c.value << " " << (c.unit ? c.unit : "null");
        // Values that fit are also passed as 32 bits, where multiplying by the scale must give the
        // same text.
        if (c.value <= UINT32_MAX) {
            CStr t;
            EXPECT_EQ(AppendSizeText(t, static_cast<uint32_t>(c.value), c.unit, c.scale),
                      static_cast<int32_t>(strlen(c.expected)));
            EXPECT_EQ(Text(t), c.expected);
        }
    }

    CStr huge;
    AppendSizeText(huge, 5000000000000ULL, "GB", 1);  // 4656 GB: beyond 32 bits
    EXPECT_EQ(Text(huge), "4,656GB");
}

// Sizes as the web interface's lists show them: bytes below a kilobyte,
// one decimal below ten units, whole units above, each rounded.
TEST(Format, ReadableSizes)
{
    const struct {
        uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},          {243, "243 bytes"},       {1023, "1023 bytes"},
        {1024, "1.0 KB"},        {1434, "1.4 KB"},       {10188, "9.9 KB"},        {10189, "10 KB"},
        {13000, "13 KB"},        {1048575, "1.0 MB"},   {1048576, "1.0 MB"},      {5 * 1048576 / 2, "2.5 MB"},
        {3221225472ULL, "3.0 GB"}, {5000000000000ULL, "4.5 TB"}, {UINT64_MAX, "16777216 TB"},
    };
    // The prefix is 5 characters long, and the returned length includes it.
    for (const auto& c : cases) {
        CStr s("size ");
        EXPECT_EQ(AppendReadableSize(s, c.bytes), static_cast<int32_t>(5 + strlen(c.shown))) << c.bytes;
        EXPECT_EQ(Text(s), std::string("size ") + c.shown) << c.bytes;
    }
}

TEST(Format, GroupedDecimals)
{
    struct GroupCase {
        int64_t value;
        char separator;
        const char* expected;
    };
    // A separator of 0 turns grouping off. INT64_MIN is included because its magnitude does not
    // fit in a signed 64-bit value.
    const GroupCase cases[] = {
        {0, ',', "0"},
        {7, ',', "7"},
        {999, ',', "999"},
        {1000, ',', "1,000"},
        {123456, '.', "123.456"},
        {1234567, ',', "1,234,567"},
        {-1234567, ',', "-1,234,567"},
        {INT64_MAX, '\'', "9'223'372'036'854'775'807"},
        {INT64_MIN, ',', "-9,223,372,036,854,775,808"},
        {1234567, 0, "1234567"},
    };
    for (const GroupCase& c : cases) {
        CStr s("n=");
        EXPECT_EQ(AppendGrouped(s, c.value, c.separator), static_cast<int32_t>(2 + strlen(c.expected)));
        EXPECT_EQ(Text(s), std::string("n=") + c.expected);
    }
}

// Runs a test body under a chosen TZ and puts the old one back.
class ZoneTest : public ::testing::Test {
protected:
    void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        // The C library need not notice the changed variable until tzset is called.
        tzset();
    }
    void SetUp() override
    {
        // The text is copied because setenv may invalidate the pointer from getenv. hadZone
        // separates an unset TZ from an empty one, which mean different things.
        const char* old = getenv("TZ");
        hadZone = old != nullptr;
        if (old)
            oldZone = old;
        UseZone("UTC");
    }
    // Runs even after a fatal assertion in the test body, so a failed test does not leave its zone
    // to later ones.
    void TearDown() override
    {
        if (hadZone)
            setenv("TZ", oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadZone = false;
    std::string oldZone;
};

constexpr int64_t kJan5 = 1104894245;    // Wed 2005-01-05 03:04:05 UTC

TEST_F(ZoneTest, DateAndTimeTexts)
{
    // The first flag selects local time and the second adds the numeric offset to it. GMT texts
    // carry their label whatever the second flag says.
    CStr s;
    SetDate(s, kJune17, 0);
    EXPECT_EQ(Text(s), "Tue, 17 Jun 2003");
    SetTime(s, kJune17, 0);
    EXPECT_EQ(Text(s), "19:03:00 GMT");
    SetDateTime(s, kJune17, 0, 1);
    EXPECT_EQ(Text(s), "Tue, 17 Jun 2003 19:03:00 GMT");
    SetDateTime(s, kJan5, 1, 0);
    EXPECT_EQ(Text(s), "Wed, 05 Jan 2005 03:04:05");
    SetDateTime(s, kJan5, 1, 1);
    EXPECT_EQ(Text(s), "Wed, 05 Jan 2005 03:04:05 +0000");

    // The Set functions replace the contents, whereas the Append functions keep the "when " placed
    // here.
    s.Set(5, "when ");
    AppendDate(s, kJan5, 0);
    s.AppendChar('|');
    AppendTime(s, kJan5, 1);  // never with the zone
    EXPECT_EQ(Text(s), "when Wed, 05 Jan 2005|03:04:05");

    SetDate(s, 1, 0);
    EXPECT_EQ(Text(s), "Thu, 01 Jan 1970");
    // This is the largest 32-bit signed time.
    SetDateTime(s, 2147483647, 0, 0);
    EXPECT_EQ(Text(s), "Tue, 19 Jan 2038 03:14:07 GMT");

    // A time of 0 or less leaves the string as it was.
    CStr kept("kept");
    // Zero and a negative value are both tried with each function, because each must make the
    // check itself.
    for (int64_t t : {int64_t{0}, int64_t{-1}}) {
        SetDateTime(kept, t, 1, 0);
        SetDate(kept, t, 0);
        SetTime(kept, t, 0);
        AppendDate(kept, t, 0);
        AppendTime(kept, t, 0);
    }
    EXPECT_EQ(Text(kept), "kept");
}

TEST_F(ZoneTest, LocalTimesShowTheOffsetOfTheirMoment)
{
    // POSIX zone strings count hours west of Greenwich, so -5:30 is ahead of UTC: 19:03 becomes
    // 00:33 on the next day, and the date must move as well.
    UseZone("IST-5:30");
    CStr s;
    SetDateTime(s, kJune17, 1, 1);
    EXPECT_EQ(Text(s), "Wed, 18 Jun 2003 00:33:00 +0530");

    // A zone with summer time: each date shows its own offset.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    SetDateTime(s, kJune17, 1, 1);
    EXPECT_EQ(Text(s), "Tue, 17 Jun 2003 15:03:00 -0400");
    // In January the offset is -5 hours, so 03:04:05 falls on the previous evening. Using the
    // offset of June or of today would be an hour out.
    SetDateTime(s, kJan5, 1, 1);
    EXPECT_EQ(Text(s), "Tue, 04 Jan 2005 22:04:05 -0500");

    // The free functions format any time, as the date class needs.
    CStr t;
    // Unlike the string functions above, these accept 0 and print the epoch.
    AppendDateText(t, 0, 0);
    t.AppendChar(' ');
    AppendTimeText(t, 0, 0, 1);
    EXPECT_EQ(Text(t), "Thu, 01 Jan 1970 00:00:00 GMT");
}

int32_t AppendV(CBinStr& text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t length = text.AppendFormatV(format, args);
    va_end(args);
    return length;
}

TEST(Format, AppendFormatVGrowsInPlaceOverManyAppends)
{
    CStr text;
    std::string expected;
    std::string big(5000, 'b');
    // Every hundredth piece is 5000 characters among very short ones, so both small steps and
    // sudden large growth are covered, with all earlier text kept.
    for (int i = 0; i < 300; i++) {
        AppendV(text, "%d:%s;", i, i % 100 == 99 ? big.c_str() : "ab");
        expected += std::to_string(i) + ":" + (i % 100 == 99 ? big : "ab") + ";";
    }
    EXPECT_EQ(text.length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Text(text), expected);
    // A null format adds nothing and returns the length unchanged.
    EXPECT_EQ(AppendV(text, nullptr), text.length);
}

}  // namespace
