/*
 * Pins how UTF-16 text and Windows-1252 bytes are turned into each other, both by the free
 * functions AnsiToWide and WideToAnsi and by CWideStr, which holds a wide text and builds its byte
 * form on request. ToWide and ToAnsi wrap the free functions in a measure-then-fill pair of calls,
 * so most round trips also check that both calls agree on the length. The last test takes its
 * expected values from Python's own codec instead of literals: RunPython runs a script, and the
 * test parses the hex it prints. That test therefore needs python3, the timeout command and a
 * writable /tmp.
 */
#include "foundation/text/wide_str.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The call with a null output and capacity 0 only returns the count needed; the second call must
// then fill exactly that many. The size is passed explicitly, so a NUL byte inside the text is
// converted like any other.
std::u16string ToWide(const std::string& ansi)
{
    int32_t needed = AnsiToWide(ansi.data(), static_cast<int32_t>(ansi.size()), nullptr, 0);
    std::u16string wide(needed, u'\0');
    EXPECT_EQ(AnsiToWide(ansi.data(), static_cast<int32_t>(ansi.size()), wide.data(), needed), needed);
    return wide;
}

// Measures and fills as ToWide does, but the count is in bytes and can be smaller than the number
// of UTF-16 units, since a surrogate pair becomes a single '?'.
std::string ToAnsi(const std::u16string& wide)
{
    int32_t needed = WideToAnsi(wide.data(), static_cast<int32_t>(wide.size()), nullptr, 0);
    std::string ansi(needed, '\0');
    EXPECT_EQ(WideToAnsi(wide.data(), static_cast<int32_t>(wide.size()), ansi.data(), needed), needed);
    return ansi;
}

TEST(WideStr, EmptyAndNullTexts)
{
    // An object without text and one with an empty text both give a null byte pointer, so a caller
    // must check it before using it as a C string.
    CWideStr none;
    EXPECT_EQ(none.GetAnsi(), nullptr);
    EXPECT_EQ(none.ansiLength, 0);

    CWideStr empty(u"");
    // The 99 and "xyz" are there to be overwritten: even when GetAnsiEx returns null it must still
    // report length 0 and leave an empty string in the caller's buffer.
    int32_t n = 99;
    char copy[4] = "xyz";
    EXPECT_EQ(empty.GetAnsiEx(&n, 3, copy), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(copy, "");
    EXPECT_EQ(empty.length, 0);

    CWideStr fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(fromNull.wide, nullptr);
    EXPECT_EQ(fromNull.length, 0);

    CWideStr later;
    later.SetW(u"set later");
    EXPECT_EQ(later.length, 9);
    EXPECT_STREQ(later.GetAnsi(), "set later");
    later.SetW(u"again");  // an object that already has text is not leaked
    EXPECT_STREQ(later.GetAnsi(), "again");
}

TEST(WideStr, CompareNoCase)
{
    CWideStr address(u"SMTP:user");
    EXPECT_EQ(address.CompareNoCase(u"smtp:", 5), 0);
    // The limit of 5 ends the comparison before "other" is reached. A limit beyond both texts, as
    // with 100 below, stops at their common end.
    EXPECT_EQ(address.CompareNoCase(u"smtp:other", 5), 0);
    EXPECT_EQ(address.CompareNoCase(u"smtp:user", 100), 0);
    EXPECT_EQ(address.CompareNoCase(u"x400:", 5), -1);
    EXPECT_EQ(address.CompareNoCase(u"smtp", 9), 1);  // the text ends first
    EXPECT_EQ(address.CompareNoCase(nullptr, 5), -1);
    EXPECT_EQ(address.CompareNoCase(u"zzz", 0), 0);

    CWideStr accented(u"\u00C9T\u00C9");
    EXPECT_NE(accented.CompareNoCase(u"\u00E9t\u00E9", 3), 0);  // only ASCII letters fold
    EXPECT_EQ(accented.CompareNoCase(u"\u00C9t\u00C9", 3), 0);

    // A missing text sorts after a present one: a null argument gave -1 above, and an object
    // without text gives 1 here. Two missing texts are equal.
    CWideStr none;
    EXPECT_EQ(none.CompareNoCase(u"a", 1), 1);
    EXPECT_EQ(none.CompareNoCase(nullptr, 1), 0);
}

TEST(WideStr, AnsiCopyAndBoundedCopy)
{
    CWideStr text(u"0123456789");
    int32_t n = 0;
    char buffer[8];
    // The '#' filling shows where the bounded copy stops. With a limit of 3 it writes "012" and a
    // NUL, so a buffer needs one byte more than the limit. The reported length stays 10, that of
    // the whole text.
    std::memset(buffer, '#', sizeof buffer);
    const char* whole = text.GetAnsiEx(&n, 3, buffer);
    EXPECT_EQ(n, 10);
    EXPECT_STREQ(whole, "0123456789");
    EXPECT_EQ(std::string(buffer, 4), std::string("012\0", 4));
    EXPECT_EQ(buffer[4], '#');

    CWideStr limited(4, u"abcdefgh");
    EXPECT_EQ(limited.length, 4);
    EXPECT_STREQ(limited.GetAnsi(), "abcd");
    // A negative count is taken as 0, and a count past the terminator stops there: 50 with "abc"
    // gives 3.
    EXPECT_EQ(CWideStr(-3, u"abc").length, 0);
    EXPECT_EQ(CWideStr(50, u"abc").length, 3);

    // The copy follows the text: it is rebuilt on every call.
    limited.length = 2;
    EXPECT_STREQ(limited.GetAnsi(), "ab");
    EXPECT_EQ(limited.ansiLength, 2);

    CWideStr accents(u"caf\u00e9 \u20ac5");
    // The literal is split because a hex escape takes every hex digit after it, so "\x805" would
    // not be the byte 80 followed by '5'.
    EXPECT_STREQ(accents.GetAnsi(), "caf\xE9 \x80" "5");
}

TEST(WideStr, AllBytesRoundTrip)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    std::u16string wide = ToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    // Windows-1252 assigns no character to these five bytes. They map to the code point of the
    // same value, and without that the round trip of all 256 bytes would lose them.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(wide[b], static_cast<char16_t>(b)) << "unassigned byte " << b;
    EXPECT_EQ(wide[0x80], u'\u20AC');
    EXPECT_EQ(wide[0x9F], u'\u0178');
    EXPECT_EQ(ToAnsi(wide), all);
}

TEST(WideStr, ConversionLengthsAndCapacities)
{
    char16_t wide[8];
    EXPECT_EQ(AnsiToWide("abc", 3, nullptr, 0), 3);
    // A buffer that is too small gives 0, not a partial count, so 0 can mean failure as well as an
    // empty text.
    EXPECT_EQ(AnsiToWide("abc", 3, wide, 2), 0);  // too small
    EXPECT_EQ(AnsiToWide("abc", -1, wide, 8), 4);  // the NUL is converted too
    EXPECT_EQ(wide[3], u'\0');
    EXPECT_EQ(AnsiToWide("", 0, wide, 8), 0);
    EXPECT_EQ(AnsiToWide(nullptr, 3, wide, 8), 0);

    char out[8];
    EXPECT_EQ(WideToAnsi(u"\u00e9t\u00e9", 3, nullptr, 0), 3);
    EXPECT_EQ(WideToAnsi(u"\u00e9t\u00e9", 3, out, 2), 0);
    EXPECT_EQ(WideToAnsi(u"ab", -1, out, 8), 3);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(WideToAnsi(u"ab", 0, out, 8), 0);
}

TEST(WideStr, SurrogatesAndUnmappableCharacters)
{
    // A pair is one character: one '?'.
    EXPECT_EQ(ToAnsi(u"a\U0001F600b"), "a?b");
    CWideStr emoji(u"a\U0001F600b");
    EXPECT_EQ(emoji.length, 4);
    EXPECT_STREQ(emoji.GetAnsi(), "a?b");
    // A pair cut in half, and lone surrogates, are never dropped silently.
    CWideStr cut(2, u"a\U0001F600");
    EXPECT_STREQ(cut.GetAnsi(), "a?");
    // Without their partner each half becomes its own '?', so four units give four bytes. The
    // final 0 only ends the array.
    const char16_t lone[] = {u'x', 0xDC00, u'y', 0xD800, 0};
    EXPECT_EQ(ToAnsi(lone), "x?y?");
    EXPECT_EQ(ToAnsi(u"\u4e2d\u0100"), "??");
    EXPECT_EQ(ToAnsi(u"\uFF21\uFF42"), "Ab");  // fullwidth forms map to ASCII
}

// Writes script to a temporary file and returns what python3 prints for it.
std::string RunPython(const std::string& script)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char path[] = "/tmp/quarn_wide_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(fd);
    std::string output;
    if (written) {
        // The time limit keeps a hanging interpreter from blocking the test run.
        std::string command = std::string("timeout 20 python3 ") + path;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char chunk[4096];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
                output.append(chunk, got);
            pclose(pipe);
        }
    }
    unlink(path);
    return output;
}

// Takes two digits per byte, so "e9" gives 0xE9; an odd last digit is ignored.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

TEST(WideStr, AgreesWithPythonCodecs)
{
    const std::string script = R"(
row = []
for b in range(256):
    try:
        row.append('%04x' % ord(bytes([b]).decode('cp1252')))
    except UnicodeDecodeError:
        row.append('-')
print(' '.join(row))
samples = ['plain ASCII text, 123',
           'caf\u00e9 \u20acuro \u2013 \u201cquoted\u201d \u2018x\u2019 \u2026',
           '\u0178 \u017e \u0152 \u2122 \u2022 \u02c6 \u02dc \u0160',
           '\u00a0\u00ff\u00c0\u00bf\u00d7',
           '\u4e2d\u6587 \u0100 \u0430\u0431',
           'a\U0001f600b\U00010348',
           '\x7f\x01\x1b']
for s in samples:
    print(s.encode('utf-16-le').hex(), s.encode('cp1252', errors='replace').hex())
)";
    std::istringstream lines(RunPython(script));
    std::string decodeRow;
    ASSERT_TRUE(std::getline(lines, decodeRow)) << "python3 gave no output";

    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    std::u16string wide = ToWide(all);
    std::istringstream cells(decodeRow);
    std::string cell;
    int b = 0;
    for (; cells >> cell; b++) {
        ASSERT_LT(b, 256);
        char16_t expected = cell == "-" ? static_cast<char16_t>(b)  // unassigned: the C1 control
                                        : static_cast<char16_t>(std::strtol(cell.c_str(), nullptr, 16));
        EXPECT_EQ(wide[b], expected) << "byte " << b;
    }
    EXPECT_EQ(b, 256);

    int samples = 0;
    std::string utf16Hex, cp1252Hex;
    while (lines >> utf16Hex >> cp1252Hex) {
        std::string utf16 = FromHex(utf16Hex);
        std::u16string text;
        // The low byte comes first, so E9 00 becomes 0x00E9. The casts to unsigned char keep bytes
        // from 0x80 up from being sign-extended into the other half.
        for (size_t i = 0; i + 1 < utf16.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                          static_cast<unsigned char>(utf16[i + 1]) << 8);
        EXPECT_EQ(Hex(ToAnsi(text)), cp1252Hex) << utf16Hex;
        CWideStr held(text.c_str());
        EXPECT_EQ(held.length, static_cast<int32_t>(text.size()));
        EXPECT_EQ(Hex(held.GetAnsi()), cp1252Hex);
        // Back to UTF-16: every character the code page holds comes back as it was.
        if (FromHex(cp1252Hex).find('?') == std::string::npos) {
            // No sample contains a '?' of its own, so finding one in the bytes means a character
            // was lost and the text cannot come back.
            EXPECT_EQ(ToWide(FromHex(cp1252Hex)), text);
        }
        samples++;
    }
    // Catches a script that stopped early, which the loop alone would accept. The number must
    // follow the samples list.
    EXPECT_EQ(samples, 7);
}

}  // namespace
