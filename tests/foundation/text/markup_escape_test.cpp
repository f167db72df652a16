#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "tests/foundation/python_oracle.h"
#include "tests/foundation/byte_samples.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string Escaped(const std::string& text, int mode, const char* before = "")
{
    CStr out(before);
    int32_t n = out.AppendEscaped(static_cast<int32_t>(text.size()), text.data(), mode);
    EXPECT_EQ(n, out.length);
    return out.data ? std::string(out.data, out.length) : std::string();
}

// Every byte value but NUL.
std::string NonNulBytes()
{
    return AllBytes().substr(1);
}

std::vector<std::string> EightBitTexts()
{
    std::vector<std::string> texts = {"a<b & 'c'\x01", "\xe9", "\x7f", "tab\there\r\nline \"quoted\"",
                                      "caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd", "\xe9x", "&amp; already", NonNulBytes()};
    std::mt19937 rng(5);
    for (int i = 0; i < 10; i++) {
        std::string text;
        for (size_t n = 1 + rng() % 200; n > 0; n--)
            text += static_cast<char>(1 + rng() % 255);
        texts.push_back(text);
    }
    return texts;
}

TEST(MarkupEscape, XmlFormsParseBackWithPython)
{
    // Python's XML parser reads each output as an attribute value and as
    // element text. Mode 1 reads the input as ISO-8859-1; mode 3 as UTF-8,
    // each byte that is not part of well-formed UTF-8 as ISO-8859-1. Control
    // characters other than TAB, LF and CR, and the non-characters U+FFFE and
    // U+FFFF, cannot appear in XML and become blanks.
    std::vector<OracleCase> cases;
    for (const auto& text : EightBitTexts()) {
        cases.push_back({"1", text, Escaped(text, kEscapeXml)});
        cases.push_back({"3", text, Escaped(text, kEscapeXmlFromUtf8)});
    }
    for (const std::string text : {"\xef\xbf\xbe\xef\xbf\xbf", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80",
                                   "\xf0\x9f\x98\x80 smile", "\xe2\x82", "\xe2\x82" "A", "\xf8\x88\x80\x80\x80"})
        cases.push_back({"3", text, Escaped(text, kEscapeXmlFromUtf8)});
    auto expected = RunPythonOracle(R"PY(
import codecs
import xml.etree.ElementTree as ET
codecs.register_error('latin1', lambda e: (e.object[e.start:e.start + 1].decode('latin-1'), e.start + 1))
def allowed(c):
    return c in '\t\n\r' or (c >= ' ' and c not in '\ufffe\uffff')
for mode, text, escaped in cases():
    plain = text.decode('latin-1') if mode == b'1' else text.decode('utf-8', 'latin1')
    plain = ''.join(c if allowed(c) else ' ' for c in plain)
    root = ET.fromstring(b'<a b="' + escaped + b'">' + escaped + b'</a>')
    answer(root.get('b').encode('utf-8'), (root.text or '').encode('utf-8'), plain.encode('utf-8'))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("mode " + cases[i][0] + " " + testing::PrintToString(cases[i][1]));
        EXPECT_EQ(expected[i][0], expected[i][2]);
        EXPECT_EQ(expected[i][1], expected[i][2]);
    }
}

TEST(MarkupEscape, XmlEdgeCases)
{
    EXPECT_EQ(Escaped("a<b & 'c'\x01", kEscapeXml), "a&lt;b &amp; &apos;c&apos; ");
    EXPECT_EQ(Escaped("\xe9", kEscapeXml), "&#233;");
    EXPECT_EQ(Escaped("\x7f", kEscapeXml), "&#127;");
    EXPECT_EQ(Escaped("\t\n\r\"", kEscapeXml), "&#9;&#10;&#13;&quot;");
    EXPECT_EQ(Escaped(std::string("a\0b", 3), kEscapeXml), "a b");
    EXPECT_EQ(Escaped("\xc3\xa9", kEscapeXml), "&#195;&#169;");

    EXPECT_EQ(Escaped("\xc3\xa9", kEscapeXmlFromUtf8), "&#233;");
    EXPECT_EQ(Escaped("\xe2\x82\xac", kEscapeXmlFromUtf8), "&#8364;");
    EXPECT_EQ(Escaped("\xef\xbf\xbd", kEscapeXmlFromUtf8), "&#65533;");
    EXPECT_EQ(Escaped("\xe9x", kEscapeXmlFromUtf8), "&#233;x");
    EXPECT_EQ(Escaped("\x01", kEscapeXmlFromUtf8), " ");
    EXPECT_EQ(Escaped("\xf0\x9f\x98\x80", kEscapeXmlFromUtf8), "&#128512;");
    // A sequence cut short by the end of the data reads as 8-bit text.
    EXPECT_EQ(Escaped("\xe2\x82", kEscapeXmlFromUtf8), "&#226;&#130;");
    // U+FFFF cannot be referenced in XML: a blank instead of the
    // unparseable "&#0020;".
    EXPECT_EQ(Escaped("\xef\xbf\xbf", kEscapeXmlFromUtf8), " ");
    // Appends to what the string holds.
    EXPECT_EQ(Escaped("<", kEscapeXml, "x="), "x=&lt;");
}

TEST(MarkupEscape, XmlDecodingAgreesWithPython)
{
    // Python parses the text as element content; characters up to U+00FF
    // must come out as single bytes, others in UTF-8.
    std::vector<OracleCase> cases;
    for (const char* text : {"&lt;p&gt;&#65;&amp;x", "caf\xc3\xa9", "\xe2\x82\xac and \xc3\xbf", "&#8364;&#233;&#9;",
                             "&quot;q&quot; &apos;a&apos;", "&#00065;", "plain", "\xf0\x9f\x98\x80",
                             "&amp;lt; stays once decoded"})
        cases.push_back({text, Escaped(text, kDecodeXml)});
    auto expected = RunPythonOracle(R"PY(
import xml.etree.ElementTree as ET
for text, ours in cases():
    parsed = ET.fromstring(b'<a>' + text + b'</a>').text or ''
    answer(b''.join(bytes([ord(c)]) if ord(c) <= 0xFF else c.encode('utf-8') for c in parsed))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i][1], expected[i][0]) << cases[i][0];
}

TEST(MarkupEscape, XmlDecodingDifferencesAndMends)
{
    EXPECT_EQ(Escaped("&lt;p&gt;&#65;&#66&amp;x", kDecodeXml), "<p>AB&x");  // ';' is optional
    EXPECT_EQ(Escaped("\xc3\xa9", kDecodeXml), "\xe9");
    EXPECT_EQ(Escaped("\xe2\x82\xac", kDecodeXml), "\xe2\x82\xac");
    EXPECT_EQ(Escaped("&nbsp;", kDecodeXml), "&nbsp;");    // not an XML reference: kept
    EXPECT_EQ(Escaped("&#x41;", kDecodeXml), "&#x41;");    // no decimal digits: kept
    EXPECT_EQ(Escaped("a&lt", kDecodeXml), "a&lt");        // too near the end to be examined
    EXPECT_EQ(Escaped("&#0;x", kDecodeXml), "&#0;x");      // names no character: kept
    EXPECT_EQ(Escaped("&#8364;", kDecodeXml), "\xe2\x82\xac");  // UTF-8, not its low 8 bits
    EXPECT_EQ(Escaped("\xc3\xbf", kDecodeXml), "\xff");     // U+00FF is a byte too
    // Bytes that are no UTF-8 stay as they are and never become NUL.
    EXPECT_EQ(Escaped("\x80\xbf\xfe\xff", kDecodeXml), "\x80\xbf\xfe\xff");
    EXPECT_EQ(Escaped("caf\xe9 ok", kDecodeXml), "caf\xe9 ok");
    EXPECT_EQ(Escaped("\xe9x\xc3", kDecodeXml), "\xe9x\xc3");
    EXPECT_EQ(Escaped("\xc0\x80", kDecodeXml), "\xc0\x80");  // an overlong NUL
}

TEST(MarkupEscape, HtmlAndScriptFormsAgreeWithPython)
{
    // Mode 4 of ASCII text is python's html.escape without quotes. HTML
    // reads the references of 0x80-0x9F as Windows-1252, which is what the
    // system's 8-bit text is. Mode 5 reads back as a string literal (python
    // and script literals share these escapes).
    std::vector<OracleCase> cases;
    for (std::string text : EightBitTexts()) {
        if (text.find('\n') != std::string::npos)
            text += "\\ back\\slash";
        cases.push_back({text, Escaped(text, kEscapeHtml), Escaped(text, kEscapeScriptString)});
    }
    auto expected = RunPythonOracle(R"PY(
import ast, html
def cp1252(b):
    if 0x80 <= b <= 0x9F:
        try:
            return bytes([b]).decode('cp1252')
        except UnicodeDecodeError:
            pass
    return chr(b)
for text, htmlText, script in cases():
    plain = ''.join(cp1252(b) for b in text)
    ascii = all(b < 0x80 for b in text)
    same = html.escape(text.decode('latin-1'), quote=False).encode('latin-1') == htmlText if ascii else True
    literal = ast.literal_eval("'" + html.unescape(script.decode('ascii')) + "'")
    answer(int(same), int(html.unescape(htmlText.decode('ascii')) == plain), int(literal == plain))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(testing::PrintToString(cases[i][0]));
        EXPECT_EQ(expected[i][0], "1");
        EXPECT_EQ(expected[i][1], "1");
        EXPECT_EQ(expected[i][2], "1");
    }
    EXPECT_EQ(Escaped("<b>&", kEscapeHtml), "&lt;b&gt;&amp;");
    EXPECT_EQ(Escaped("\"'", kEscapeHtml), "\"'");
    EXPECT_EQ(Escaped("\xe9", kEscapeHtml), "&#233;");
    EXPECT_EQ(Escaped("<b title=\"it's\">&amp;\xc3\xa9</b>", kEscapeHtmlAttribute),
              "&lt;b title=&quot;it&#39;s&quot;&gt;&amp;amp;\xc3\xa9&lt;/b&gt;");
    // Inside a quoted attribute neither quote may stay as it is: each is
    // escaped for the script and referenced for the attribute.
    EXPECT_EQ(Escaped("say \"hi\"\\\n<x>\t'", kEscapeScriptString),
              "say \\&quot;hi\\&quot;\\\\\\n&lt;x&gt;\\t\\&#39;");
}

TEST(MarkupEscape, LineBreaksAndOtherModes)
{
    EXPECT_EQ(Escaped("a\nb\r\nc", kCrLfLineBreaks), "a\r\nb\r\nc");
    EXPECT_EQ(Escaped("\n\n\r", kCrLfLineBreaks, "x\r"), "x\r\r\n\r\n\r");  // only the input's own CR counts
    EXPECT_EQ(Escaped("a<&\n\xe9", 0), "a<&\n\xe9");
    EXPECT_EQ(Escaped("a<&\n\xe9", 9), "a<&\n\xe9");
    CStr s("keep");
    EXPECT_EQ(s.AppendEscaped(0, "x", kEscapeXml), 4);
    EXPECT_EQ(s.AppendEscaped(3, nullptr, kEscapeXml), 4);
}

}  // namespace
