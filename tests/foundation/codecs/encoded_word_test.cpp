#include "foundation/codecs/encoded_word.h"
#include "foundation/text/binstr.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string DecodedWord(const std::string& header, std::string* charset = nullptr)
{
    CStr s;
    CStr cs("unset");
    EXPECT_EQ(DecodeEncodedWords(header, s, &cs), s.length);
    if (charset)
        *charset = std::string(cs.View());
    EXPECT_EQ(s.data[s.length], 0);
    return std::string(s.View());
}

TEST(EncodedWords, AgreeWithPythonEmailHeader)
{
    std::vector<OracleCase> cases;
    for (const char* header : {"Re: =?iso-8859-1?q?caf=E9?=", "=?utf-8?B?YWJj?=", "x =?utf-8?Q?a_b?= y",
                               "=?UTF-8?Q?=C3=A9t=C3=A9?= report", "no words here", "=?iso-8859-1?Q?a=5Fb?=",
                               "Fw: =?windows-1252?B?k3F1b3RlZJQ=?=", "=?utf-8?b?w6k=?=", "price =?utf-8?Q?=E2=82=AC5?="})
        cases.push_back({header});
    // Python gives the decoded pieces and the charset of the last word.
    auto expected = RunPythonOracle(R"PY(
from email.header import decode_header
for (header,) in cases():
    parts = decode_header(header.decode('latin-1'))
    text = b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, _ in parts)
    charsets = [c for _, c in parts if c]
    answer(text, charsets[-1] if charsets else 'unset')
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i][0]);
        std::string charset;
        EXPECT_EQ(DecodedWord(cases[i][0], &charset), expected[i][0]);
        EXPECT_TRUE(strcasecmp(charset.c_str(), expected[i][1].c_str()) == 0) << charset;
    }
}

TEST(EncodedWords, DeliberateDifferencesFromPython)
{
    std::string charset;
    // Blanks between adjacent encoded words stay (python drops them).
    EXPECT_EQ(DecodedWord("=?utf-8?B?YWJj?= =?utf-8?B?ZGVm?=", &charset), "abc def");
    EXPECT_EQ(charset, "utf-8");
    // The charset name is reported as written; python lower-cases it.
    DecodedWord("=?ISO-8859-1?Q?x?=", &charset);
    EXPECT_EQ(charset, "ISO-8859-1");
    // A word without its closing "?=" still decodes, up to the last '=' of
    // the rest or the end; python leaves it as text.
    EXPECT_EQ(DecodedWord("=?utf-8?Q?abc"), "abc");
    EXPECT_EQ(DecodedWord("=?utf-8?Q?abc=3D"), "abc=3D");
    // A decoded NUL ends the text.
    EXPECT_EQ(DecodedWord("a =?utf-8?Q?b=00c?= d"), "a b");
}

TEST(EncodedWords, ScanRules)
{
    std::string charset = "keep";
    EXPECT_EQ(DecodedWord("Re: =?iso-8859-1?q?caf=E9?=", &charset), "Re: caf\xe9");
    EXPECT_EQ(charset, "iso-8859-1");
    // No encoded word: nothing changes, not even the charset.
    EXPECT_EQ(DecodedWord("plain =? text", &charset), "plain =? text");
    EXPECT_EQ(charset, "unset");
    // A second "=?" before the kind makes the first one plain text.
    EXPECT_EQ(DecodedWord("=?x =?utf-8?Q?ok?="), "=?x ok");
    // A '?' not followed by a kind belongs to the charset name.
    EXPECT_EQ(DecodedWord("=?a?x?Q?ok?=", &charset), "ok");
    EXPECT_EQ(charset, "a?x");
    // The last word sets the charset; text between and after words stays.
    EXPECT_EQ(DecodedWord("=?utf-8?Q?a?=, =?koi8-r?B?Yg==?= end", &charset), "a, b end");
    EXPECT_EQ(charset, "koi8-r");
    // What out holds stays in front; a NUL ends only what was appended.
    CStr out("head:");
    EXPECT_EQ(DecodeEncodedWords("=?utf-8?Q?x_y?=", out, nullptr), 8);
    EXPECT_STREQ(out.data, "head:x y");
    EXPECT_EQ(DecodeEncodedWords("=?utf-8?Q?=00?=", out, nullptr), 8);
    CStr none;
    EXPECT_EQ(DecodeEncodedWords(std::string_view(), none, nullptr), 0);
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
