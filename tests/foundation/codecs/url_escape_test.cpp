/*
 * Checks URL escaping and unescaping against Python's urllib and against fixed strings. Each
 * oracle case carries a text together with this code's encoding of it, and one script answers with
 * both decodings, the expected encoding and its own decoding of ours, so the round trip is judged
 * by an independent decoder. The in-place decoder and the one that returns a string are held to
 * the same answers.
 */
#include "foundation/text/binstr.h"
#include "foundation/codecs/url_escape.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Works on a private copy because URLDecodeN writes over its input. The added NUL is left out of
// the length passed, and the result is cut by the returned length, so a decoded %00 stays inside
// the string.
std::string UrlDecoded(std::string text, int plusIsSpace)
{
    text.push_back('\0');
    int32_t n = URLDecodeN(static_cast<int32_t>(text.size() - 1), text.data(), plusIsSpace);
    EXPECT_EQ(text[n], '\0');
    return text.substr(0, n);
}

std::string Encoded(const std::string& data)
{
    // Reading the result up to its NUL loses nothing, since a zero byte in the data comes out as
    // %00.
    char* out = URLEncode(static_cast<int32_t>(data.size()), data.data());
    std::string result(out);
    std::free(out);
    return result;
}

TEST(URLEscape, AgreesWithPythonUrllib)
{
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    std::vector<OracleCase> cases;
    for (const std::string& text : {std::string("a+b%20c%2"), std::string("%4a%4A"), std::string("%%41"),
                                    std::string("%G1%"), std::string("x=1&y=%C3%A9+z"), std::string("a b+c-d.e_f~g"),
                                    std::string("%00end"), all})
        cases.push_back({text, Encoded(text)});
    // Python's quote() keeps '-', '.', '_' and '~'; here only letters and
    // digits stay, so its output is compared with those four escaped.
    auto expected = RunPythonOracle(R"PY(
from urllib.parse import quote_from_bytes, unquote_to_bytes
for text, ours in cases():
    quoted = quote_from_bytes(text, safe='')
    for c in '-._~':
        quoted = quoted.replace(c, '%%%02X' % ord(c))
    answer(unquote_to_bytes(text), unquote_to_bytes(text.replace(b'+', b' ')), quoted, unquote_to_bytes(ours))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string& text = cases[i][0];
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(UrlDecoded(text, 0), expected[i][0]);
        EXPECT_EQ(UrlDecoded(text, 1), expected[i][1]);
        EXPECT_EQ(URLDecoded(text, 0), expected[i][0]);
        EXPECT_EQ(URLDecoded(text, 1), expected[i][1]);
        EXPECT_EQ(cases[i][1], expected[i][2]);
        EXPECT_EQ(expected[i][3], text);
    }
}

TEST(URLEscape, EdgeCases)
{
    char text[] = "a+b%20c%2";
    // Of 9 characters, %20 shrinks by two, which gives 7; the cut-off %2 at the end is kept as
    // text.
    EXPECT_EQ(URLDecode(text, 1), 7);
    EXPECT_STREQ(text, "a b c%2");
    char kept[] = "a+b%20c%2";
    URLDecode(kept, 0);
    EXPECT_STREQ(kept, "a+b c%2");
    char lower[] = "%4a";
    URLDecode(lower, 0);
    EXPECT_STREQ(lower, "J");
    EXPECT_EQ(URLDecode(nullptr, 1), 0);
    EXPECT_EQ(Encoded("a b+c"), "a%20b%2Bc");
    EXPECT_EQ(Encoded(""), "");

    CStr s("q=");
    // The escaped text is appended and the whole length returned: 2 for q= plus 9 for x%2Fy%20z.
    EXPECT_EQ(URLEncode("x/y z", s), 11);
    EXPECT_STREQ(s.data, "q=x%2Fy%20z");
    CStr none;
    EXPECT_EQ(URLEncode(std::string_view(), none), 0);
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
