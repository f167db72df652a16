#include "foundation/codecs/latin_entities.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kNames[64] = {
    "agrave", "aacute", "acirc",  "auml",   "aring",  "atilde", "aelig",  "eacute", "egrave", "ecirc",  "euml",
    "eth",    "igrave", "iacute", "icirc",  "iuml",   "ograve", "oacute", "ocirc",  "otilde", "ouml",   "oslash",
    "ugrave", "uacute", "ucirc",  "uuml",   "Agrave", "Aacute", "Acirc",  "Auml",   "Aring",  "Atilde", "AElig",
    "Eacute", "Egrave", "Ecirc",  "Euml",   "ETH",    "Igrave", "Iacute", "Icirc",  "Iuml",   "Ograve", "Oacute",
    "Ocirc",  "Otilde", "Ouml",   "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "yuml",   "yacute", "Yacute",
    "divide", "Ccedil", "Ntilde", "times",  "THORN",  "szlig",  "ccedil", "ntilde", "thorn"};

std::string DecodedEntities(std::string text, const unsigned char* table = kLatin1EntityBytes)
{
    text.push_back('\0');
    int32_t n = DecodeLatinEntities(static_cast<int32_t>(text.size() - 1), text.data(), table);
    EXPECT_EQ(text[n], '\0');
    return text.substr(0, n);
}

TEST(LatinEntities, AgreeWithPythonHtmlUnescape)
{
    // Each of the 64 references, alone, between words and at the very end,
    // and decimal references from 1 to 255 outside 128-159 (which HTML reads
    // as Windows-1252).
    std::vector<OracleCase> cases;
    std::string all;
    for (const char* name : kNames) {
        std::string reference = std::string("&") + name + ";";
        all += reference;
        cases.push_back({"x" + reference + "y"});
        cases.push_back({"end " + reference});
    }
    cases.push_back({all});
    cases.push_back({"caf&eacute; &#65;&#66 &#233;&#0065; & alone &; &#; &#x"});
    for (int value : {9, 38, 60, 126, 160, 200, 255})
        cases.push_back({"[&#" + std::to_string(value) + ";]"});
    auto expected = RunPythonOracle(R"PY(
import html
for (text,) in cases():
    answer(html.unescape(text.decode('latin-1')).encode('latin-1'))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(DecodedEntities(cases[i][0]), expected[i][0]) << cases[i][0];
}

TEST(LatinEntities, DifferencesFromPythonAndMends)
{
    EXPECT_EQ(DecodedEntities("caf&eacute;"), "caf\xe9");
    EXPECT_EQ(DecodedEntities("&Eacute;"), "\xc9");
    EXPECT_EQ(DecodedEntities("&#65;"), "A");
    // Python also knows references without ';' and the whole HTML list;
    // these stay here.
    EXPECT_EQ(DecodedEntities("&eacute"), "&eacute");
    EXPECT_EQ(DecodedEntities("&nbsp;&copy;"), "&nbsp;&copy;");
    // A decimal reference takes only a ';' after its digits, and one that
    // names no byte (0, above 255) stays as it is.
    EXPECT_EQ(DecodedEntities("&#65 and"), "A and");
    EXPECT_EQ(DecodedEntities("&#65x"), "Ax");
    EXPECT_EQ(DecodedEntities("&#8217;s"), "&#8217;s");
    EXPECT_EQ(DecodedEntities("&#256;"), "&#256;");
    EXPECT_EQ(DecodedEntities("&#0;"), "&#0;");
    EXPECT_EQ(DecodedEntities("&#150;"), "\x96");
    // Python drops references to control characters; here they are bytes.
    EXPECT_EQ(DecodedEntities("[&#1;&#127;]"), "[\x01\x7f]");  // python: U+2013, the same character in Windows-1252
    EXPECT_EQ(DecodedEntities(""), "");
}

TEST(LatinEntities, CallerTable)
{
    unsigned char folded[64];
    for (int i = 0; i < 64; i++)
        folded[i] = static_cast<unsigned char>(kNames[i][0]);
    EXPECT_EQ(DecodedEntities("caf&eacute; &Uuml;ber", folded), "cafe Uber");
    EXPECT_EQ(DecodedEntities("&thorn;", nullptr), "\xfe");
}

TEST(LatinEntities, ReplacePrefixWithChar)
{
    char text[] = "&amp;rest";
    int32_t removed = -1;
    EXPECT_EQ(ReplacePrefixWithChar(&removed, 9, text, 5, "&amp;", '&'), 1);
    EXPECT_EQ(removed, 4);
    EXPECT_EQ(std::string(text, 5), "&rest");
    char shorter[] = "&am";
    EXPECT_EQ(ReplacePrefixWithChar(&removed, 3, shorter, 5, "&amp;", '&'), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_STREQ(shorter, "&am");
    char other[] = "&lt;x";
    EXPECT_EQ(ReplacePrefixWithChar(&removed, 5, other, 5, "&amp;", '&'), 0);
}

}  // namespace
