// Multipart bodies beside python's email parser: the parts the one reader
// gives web forms and archive uploads are python's parts, byte for byte.
// The bodies are those that the form parser and the upload parser once read
// apart (delimiter-like lines, a first delimiter inside a line, padding).
#include "net/multipart_reader.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// One line per hex-coded body: each part's payload, hex-coded and
// blank-separated (an empty line for none); "!" when python finds no
// multipart.
constexpr char kPartsScript[] = R"(
import sys, email
from email.policy import compat32
for text in sys.argv[1:]:
    body = bytes.fromhex(text.strip('-')).decode('latin-1')
    msg = email.message_from_string('Content-Type: multipart/form-data; boundary=b\r\n\r\n' + body, policy=compat32)
    if not msg.is_multipart():
        print('!')
        continue
    print(' '.join(p.get_payload().encode('latin-1').hex() or '-' for p in msg.get_payload()))
)";

std::vector<std::vector<std::string>> PythonParts(const std::vector<std::string>& bodies)
{
    std::vector<std::string> hexBodies;
    for (const std::string& body : bodies)
        hexBodies.push_back(HexOfBytes(body));
    std::vector<std::vector<std::string>> all;
    for (const std::string& line : PythonLines(kPartsScript, hexBodies)) {
        std::vector<std::string> parts;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            parts.push_back(BytesOfHex(word));
        all.push_back(parts);
    }
    return all;
}

class CPartBytes : public CMultipartSink {
public:
    std::vector<std::string> parts;
    int BeginPart(std::string_view) override
    {
        parts.emplace_back();
        return 0;
    }
    int PartData(const char* data, size_t length) override
    {
        parts.back().append(data, length);
        return 0;
    }
    int EndPart() override { return 0; }
};

TEST(MultipartPython, PartsArePythonsParts)
{
    const std::vector<std::string> bodies = {
        "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n--b\r\n"
        "Content-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\ntwo\r\nlines\r\n--b--\r\n",
        // A line that only begins with the delimiter is data.
        "--b\r\n\r\nbefore\r\n--b-not-a-delimiter\r\n--bb\r\nafter\r\n--b--",
        // So is such a first line: the upload parser refused the body, the
        // form parser took it for a delimiter.
        "--bX\r\n\r\npreamble\r\n--b\r\n\r\nonly part\r\n--b--",
        // A delimiter inside a line is none: the form parser took the first.
        "text--b\r\n\r\nstill preamble\r\n--b\r\n\r\npart\r\n--b--",
        // Blanks and tabs may pad a delimiter line.
        "--b \t\r\n\r\npadded\r\n--b\t\r\n\r\nagain\r\n--b--",
        // Preamble and epilogue belong to no part.
        "preamble\r\n--b\r\nX: 1\r\n\r\ndata\r\n--b--\r\nepilogue\r\n",
        // Empty parts, and a part of line breaks.
        "--b\r\n\r\n\r\n--b\r\n\r\n\r\n\r\n\r\n--b--",
    };
    const std::vector<std::vector<std::string>> python = PythonParts(bodies);
    ASSERT_EQ(python.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(bodies[i]));
        CPartBytes sink;
        CMultipartReader reader("b", false, sink);
        EXPECT_EQ(reader.Feed(bodies[i].data(), bodies[i].size()), kMultipartComplete);
        EXPECT_EQ(sink.parts, python[i]);
    }
}

TEST(MultipartPython, AClosingDelimiterAloneIsAnEmptyBody)
{
    // python reads no multipart there at all; an upload of no files is
    // complete and takes nothing, as it always was.
    const std::string body = "--b--\r\n";
    CPartBytes sink;
    CMultipartReader reader("b", false, sink);
    EXPECT_EQ(reader.Feed(body.data(), body.size()), kMultipartComplete);
    EXPECT_TRUE(sink.parts.empty());
    const std::vector<std::string> python = PythonLines(kPartsScript, {HexOfBytes(body)});
    EXPECT_EQ(python, (std::vector<std::string>{"!"}));
}

TEST(MultipartPython, ABodyWithoutItsClosingDelimiterIsRefused)
{
    // python keeps the unfinished part and notes a defect; a form or an
    // upload cut short is not taken.
    const std::string body = "--b\r\n\r\nwhole\r\n--b\r\n\r\ncut short";
    CPartBytes sink;
    CMultipartReader reader("b", false, sink);
    EXPECT_EQ(reader.Feed(body.data(), body.size()), kMultipartMore);
    EXPECT_EQ(reader.Finish(), kMultipartTruncated);
    const std::vector<std::vector<std::string>> python = PythonParts({body});
    ASSERT_EQ(python.size(), 1u);
    EXPECT_EQ(python[0], (std::vector<std::string>{"whole", "cut short"}));
}

}  // namespace
