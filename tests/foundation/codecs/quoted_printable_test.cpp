#include "foundation/text/binstr.h"
#include "foundation/codecs/quoted_printable.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string InPlace(std::string text, int exactCase)
{
    text.push_back('\0');  // room for the NUL the decoder writes
    int32_t n = QPDecode(static_cast<int32_t>(text.size() - 1), text.data(), exactCase);
    EXPECT_EQ(text[n], '\0');
    return text.substr(0, n);
}

std::string CodecDecode(const std::string& text, int* valid)
{
    CStr out;
    *valid = CQPCodec::Instance().Decode(static_cast<int32_t>(text.size()), text.data(), out);
    return out.data ? std::string(out.data, out.length) : std::string();
}

std::string Encode(const std::string& text, int32_t* lastLine = nullptr)
{
    CStr out;
    int32_t last = CQPCodec::Instance().Encode(static_cast<int32_t>(text.size()), text.data(), out);
    if (lastLine)
        *lastLine = last;
    return out.data ? std::string(out.data, out.length) : std::string();
}

TEST(QuotedPrintable, DecodersAgreeWithPython)
{
    std::vector<OracleCase> cases;
    for (const char* text : {"a=3Db", "a=3db", "ab=\r\ncd", "plain text", "=C3=A9t=C3=A9", "a=\r\nb=\r\n",
                             "trailing  \r\nblanks", "caf=E9 cr=E8me=0D=0A", "=00=FF", "a=G1", "a=ZZ"})
        cases.push_back({text});
    auto expected = RunPythonOracle(R"PY(
import quopri
for (text,) in cases():
    answer(quopri.decodestring(text))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string& text = cases[i][0];
        SCOPED_TRACE(text);
        int valid = 0;
        EXPECT_EQ(CodecDecode(text, &valid), expected[i][0]);
        // The in-place decoder drops a '=' that starts no escape, where
        // python keeps it.
        if (text.find("=G") == std::string::npos && text.find("=Z") == std::string::npos) {
            EXPECT_EQ(InPlace(text, 0), expected[i][0]);
        }
    }
}

TEST(QuotedPrintable, InPlaceDecoder)
{
    EXPECT_EQ(InPlace("a=3Db", 1), "a=b");
    // Differences from python's quopri, all deliberate:
    EXPECT_EQ(InPlace("a=3db", 1), "a3db");  // exact case: lower-case digits are no escape
    EXPECT_EQ(InPlace("a=ZZ", 0), "aZZ");    // python: "a=ZZ"
    EXPECT_EQ(InPlace("a=G1", 0), "aG1");    // python: "a=G1"
    EXPECT_EQ(InPlace("x==3D", 0), "x=");    // python: "x=="
    EXPECT_EQ(InPlace("a=\nb", 0), "ab");    // "=" LF is a soft break, as python takes it
    EXPECT_EQ(InPlace("a=\r\nb=\nc=", 0), "abc");
    EXPECT_EQ(InPlace("a=4", 0), "a4");
    EXPECT_EQ(InPlace("a=", 0), "a");
    EXPECT_EQ(InPlace("", 0), "");
}

TEST(QuotedPrintable, CodecDecoderReportsInvalidEscapes)
{
    int valid = -1;
    EXPECT_EQ(CodecDecode("a=3D=\r\nb", &valid), "a=b");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(CodecDecode("a=3d", &valid), "a=");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(CodecDecode("a=G1b", &valid), "a=G1b");
    EXPECT_EQ(valid, 0);
    // "=" LF is a soft break, as python takes it.
    EXPECT_EQ(CodecDecode("a=\nb=\nc", &valid), "abc");
    EXPECT_EQ(valid, 1);
    // Differences from python's quopri, deliberate: a '=' too near the end is
    // kept and reported instead of dropped.
    EXPECT_EQ(CodecDecode("a=", &valid), "a=");
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(CodecDecode("a=\r", &valid), "a=\r");
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(CodecDecode("x==3D", &valid), "x==3D");  // python: "x=3D"
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(CodecDecode("", &valid), "");
    EXPECT_EQ(valid, 1);
}

std::vector<std::string> EncoderCases()
{
    std::vector<std::string> cases = {"a b\r\nc", "a \r\n", "x=y", std::string(100, 'a'),
                                      std::string(76, 'a') + "\r\nb", std::string(75, 'a') + "\r\nb",
                                      std::string(74, 'a') + "\xff\r\n", std::string(73, 'a') + "\xff" + "bbbbbbbbbb",
                                      std::string(40, '\xff'), std::string(75, 'a') + "\xff",
                                      std::string(74, 'a') + "\xff", "a\tb\t", "tab\t\r\nx", "caf\xe9 cr\xe8me",
                                      "line1\nline2\rline3\r\n", "abc\n", "abc\r", std::string(74, 'a') + " " + "bbbbb",
                                      std::string(75, 'a') + " b", std::string(80, ' '), std::string(1, '\0')};
    std::string all;
    for (int i = 1; i < 256; i++)
        all += static_cast<char>(i);
    cases.push_back(all);
    std::mt19937 rng(11);
    const std::string alphabet("abc =\t\r\n\xe9\x00.x", 12);
    for (int i = 0; i < 40; i++) {
        std::string text;
        for (size_t n = 1 + rng() % 300; n > 0; n--)
            text += alphabet[rng() % alphabet.size()];
        cases.push_back(text);
    }
    return cases;
}

TEST(QuotedPrintable, EncoderAgreesWithPython)
{
    std::vector<OracleCase> cases;
    for (const auto& text : EncoderCases())
        cases.push_back({text});
    // Python is given the text with its line breaks already as CR LF (this
    // encoder writes every line break as CR LF). Its first answer is its
    // encoding with the soft breaks as CR LF too; the second is what python
    // decodes this encoder's output to, the third what that must be.
    std::vector<OracleCase> withOurs;
    for (const auto& c : cases)
        withOurs.push_back({c[0], Encode(c[0])});
    auto expected = RunPythonOracle(R"PY(
import binascii, re
def crlf(data):
    return re.sub(rb'\r\n|\r|\n', b'\r\n', data)
for text, ours in cases():
    encoded = re.sub(rb'(?<!\r)\n', b'\r\n', binascii.b2a_qp(crlf(text)))
    if text.endswith((b'\r', b'\n')) and not text.endswith(b'\r\n'):
        plain = crlf(text[:-1]) + text[-1:]
    else:
        plain = crlf(text)
    answer(encoded, binascii.a2b_qp(ours), plain)
)PY", withOurs);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string& text = cases[i][0];
        const std::string& ours = withOurs[i][1];
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(expected[i][1], expected[i][2]);  // python reads back the text
        size_t lineStart = 0;
        for (size_t end; (end = ours.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2)
            EXPECT_LE(end - lineStart, 76u);
        EXPECT_LE(ours.size() - lineStart, 76u);

        // Deliberate differences: python writes a '.' that starts a line and
        // is followed by a line break, a NUL or the end as "=2E" (for SMTP);
        // a line break that is the last byte of the text is written here as
        // an escape ("=0D", "=0A"), not as a line break.
        std::string python;
        for (size_t at = 0; at < expected[i][0].size(); at++) {
            bool dot = expected[i][0].compare(at, 3, "=2E") == 0;
            python += dot ? '.' : expected[i][0][at];
            at += dot ? 2 : 0;
        }
        std::string mine = ours;
        if (text.size() >= 1 && (text.back() == '\r' || text.back() == '\n') &&
            !(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)) {
            ASSERT_GE(mine.size(), 3u);
            EXPECT_EQ(mine.substr(mine.size() - 3), text.back() == '\r' ? "=0D" : "=0A");
            mine.resize(mine.size() - 3);
            mine += "\r\n";
        }
        EXPECT_EQ(mine, python);
    }
}

TEST(QuotedPrintable, EncoderEdgeCases)
{
    EXPECT_EQ(Encode("a b\r\nc"), "a b\r\nc");
    EXPECT_EQ(Encode("a \r\n"), "a=20\r\n");
    EXPECT_EQ(Encode("x=y"), "x=3Dy");
    int32_t last = 0;
    std::string hundred = Encode(std::string(100, 'a'), &last);
    EXPECT_EQ(hundred.substr(0, 78), std::string(75, 'a') + "=\r\n");
    EXPECT_EQ(hundred.substr(78), std::string(25, 'a'));
    EXPECT_EQ(last, 25);
    // A last byte that would run the line past 76 characters gets a soft
    // break first.
    EXPECT_EQ(Encode(std::string(75, 'a') + "\xff"), std::string(75, 'a') + "=\r\n=FF");
    EXPECT_EQ(Encode(std::string(73, 'a') + "\xff"), std::string(73, 'a') + "=FF");
    EXPECT_EQ(Encode(std::string(76, 'a')), std::string(76, 'a'));
    EXPECT_EQ(Encode(std::string(77, 'a')), std::string(75, 'a') + "=\r\naa");
    EXPECT_EQ(Encode(""), "");
    // A line break as the last byte is a byte like any other.
    EXPECT_EQ(Encode("caf\xe9\n"), "caf=E9=0A");
}

TEST(QuotedPrintable, LineBreakHelpers)
{
    EXPECT_EQ(LineBreakLength("\r\nx"), 2);
    EXPECT_EQ(LineBreakLength("\rx"), 1);
    EXPECT_EQ(LineBreakLength("\n"), 1);
    EXPECT_EQ(LineBreakLength("x\n"), 0);
    EXPECT_EQ(LineBreakLength(""), 0);
    EXPECT_EQ(EqualIgnoringLineBreaks("a\r\nb\rc\nd", "a\nb\r\nc\rd"), 1);
    EXPECT_EQ(EqualIgnoringLineBreaks("a\r\n\r\nb", "a\nb"), 0);
    EXPECT_EQ(EqualIgnoringLineBreaks("ab", "ab\n"), 0);
    EXPECT_EQ(EqualIgnoringLineBreaks("ab", "ac"), 0);
    EXPECT_EQ(EqualIgnoringLineBreaks("", ""), 1);
}

}  // namespace
