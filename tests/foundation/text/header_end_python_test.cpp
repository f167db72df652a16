// The end of a message's header block beside python's email parser: the body
// that follows FindHeaderEnd's blank line is the body python gives. The texts
// are those that the three header-end searches once read apart (the first
// blank line of either line end, a blank line with little or nothing after
// it, a blank line at the very start).
#include "foundation/text/search.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line per text: the body python's parser leaves after the headers,
// hex-coded ("-" when empty).
constexpr char kBodyScript[] = R"(
import sys
from email.parser import Parser
from email.policy import compat32
for text in sys.argv[1:]:
    text = bytes.fromhex(text.strip('-')).decode('latin-1')
    body = Parser(policy=compat32).parsestr(text, headersonly=True).get_payload()
    print(body.encode('latin-1').hex() or '-')
)";

std::vector<std::string> PythonBodies(const std::vector<std::string>& texts)
{
    std::vector<std::string> hexTexts;
    for (const std::string& text : texts)
        hexTexts.push_back(HexOfBytes(text));
    std::vector<std::string> bodies;
    for (const std::string& line : PythonLines(kBodyScript, hexTexts))
        bodies.push_back(BytesOfHex(line));
    return bodies;
}

// The body after the header end, past its blank line (CR LF CR LF, else
// the CR LF or LF LF there); empty without a header end.
std::string BodyAfterHeaderEnd(const std::string& text)
{
    const char* end = FindHeaderEnd(text.data(), static_cast<int32_t>(text.size()));
    if (!end)
        return "";
    const size_t at = static_cast<size_t>(end - text.data());
    return text.substr(at + (text.compare(at, 4, "\r\n\r\n") == 0 ? 4 : 2));
}

TEST(HeaderEndPython, TheBodyBeginsWherePythonsDoes)
{
    const std::vector<std::string> texts = {
        "A: b\r\n\r\nbody",
        "A: b\n\nbody",
        "A: b\r\n\r\nx",                    // one byte after the blank line
        "A: b\r\n\r\n",                     // nothing after it
        "A: b\nC: d\n\nbody\r\n\r\nmore",   // LF LF first
        "A: b\r\n\r\nbody\n\nmore",         // CR LF CR LF first
        "\r\nbody",                         // no header lines
        "A: b\r\n\r\n\r\nbody",             // further blank lines are body
        "A: b\r\n\nbody",                   // CR LF, then LF alone
        "A: b\r\nC: d\r\n",                 // no blank line: no body
        "A: b\r\n\tfolded\r\n\r\nbody",
    };
    const std::vector<std::string> python = PythonBodies(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(BodyAfterHeaderEnd(texts[i]), python[i]) << testing::PrintToString(texts[i]);
}

TEST(HeaderEndPython, ALoneCRIsNoLineEnd)
{
    // python reads a lone CR as a line end; mail on the wire never ends a
    // line so, and neither does the header end.
    const std::string text = "A: b\r\rbody";
    EXPECT_EQ(FindHeaderEnd(text.data(), static_cast<int32_t>(text.size())), nullptr);
    const std::vector<std::string> python = PythonBodies({text});
    ASSERT_EQ(python.size(), 1u);
    EXPECT_EQ(python[0], "body");
}

}  // namespace
