// Addresses and address lists beside python's email.utils.getaddresses, the
// parser most mail tools share: where both read a text the same way the
// results must agree; where this parser reads it otherwise on purpose, the
// table below says how, and python is still asked so its reading shows.
#include "message/email_address_list.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kPythonProgram[] = "/usr/bin/python3";

using AddressPairs = std::vector<std::pair<std::string, std::string>>;  // name, address

// One line per text: the pairs getaddresses returns, each as hex(name)
// ":" hex(address), separated by blanks; "-" for an empty value.
constexpr char kAddressScript[] = R"(
import sys
from email.utils import getaddresses
def h(s):
    return s.encode('latin-1').hex() or '-'
for text in sys.argv[1:]:
    print(' '.join(h(n) + ':' + h(a) for n, a in getaddresses([text])))
)";

std::vector<AddressPairs> AskPython(const std::vector<std::string>& texts)
{
    std::vector<AddressPairs> results;
    for (const std::string& line : PythonLines(kAddressScript, texts)) {
        AddressPairs pairs;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const size_t colon = word.find(':');
            pairs.emplace_back(BytesOfHex(word.substr(0, colon)), BytesOfHex(word.substr(colon + 1)));
        }
        results.push_back(pairs);
    }
    return results;
}

// This parser's reading in python's terms: no name when the display name is
// only the address repeated.
AddressPairs OurPairs(const CEmailAddressList& list)
{
    AddressPairs pairs;
    for (int32_t i = 0; i < list.count; ++i) {
        const CEmailAddress& address = *list.items[i];
        const char* name = address.GetRawDisplayName();
        const std::string text = address.GetAddress() ? address.GetAddress() : "";
        pairs.emplace_back(name && text != name ? name : "", text);
    }
    return pairs;
}

class EmailAddressPython : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kPythonProgram))
            GTEST_SKIP() << "python3 is not installed";
    }
};

TEST_F(EmailAddressPython, AgreesWhereBothReadTheSame)
{
    const std::vector<std::string> texts = {
        "john@example.com",
        "<john@example.com>",
        "John Doe <john@example.com>",
        "\"Doe, John\" <john@example.com>",
        "\"John \\\"JD\\\" Doe\" <jd@example.com>",
        "=?ISO-8859-1?Q?J=E9r=F4me?= <jerome@example.com>",
        "\"Ann\" <ann@example.com>, \"Bob\" <bob@example.com>, \"Cy\" <cy@example.com>",
        "ann@example.com, bob@example.com, cy@example.com",
        "ann@example.com, \"Doe, John\" <john@example.com>",
        "\"a, \\\"b\\\" c\" <q@example.com>",
        "<a@example.com>, \"Smith, A. (Sales)\" <a.smith@sales.example.com>",
        "x.y+tag@sub.example.co.uk",
        // RFC 5322: names of several words with quoted strings, quoted local parts.
        "\"a b\" \"c\" <x@y.example>",
        "Ann \"the\" Smith <ann@example.com>",
        "<\"Books@Books\"@x.example>",
        "\"Books@Books\"@x.example",
        "\"Joe Q. Public\" <\"john q\"@example.com>",
        "\"john q\"@example.com",
        "\"a\\\"b\"@x.example",
    };
    const std::vector<AddressPairs> python = AskPython(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        CEmailAddressList list;
        list.Parse(texts[i].c_str());
        // A single address reads the same through the address parser alone;
        // there an unquoted name before '<' is kept.
        if (python[i].size() == 1) {
            CEmailAddress single(texts[i].c_str(), nullptr);
            const char* name = single.GetRawDisplayName();
            const std::string address = single.GetAddress();
            EXPECT_EQ(address, python[i][0].second);
            EXPECT_EQ(name && address != name ? name : "", python[i][0].first);
        }
        if (texts[i].find(" <") != std::string::npos && texts[i][0] != '"' && texts[i][0] != '<')
            continue;  // the list drops unquoted names: see the table below
        EXPECT_EQ(OurPairs(list), python[i]);
    }
}

// Texts this parser reads otherwise than python, on purpose.
TEST_F(EmailAddressPython, DiffersWhereThePartsSaySo)
{
    struct Difference {
        const char* text;
        bool asList;          // read by CEmailAddressList::Parse, else by CEmailAddress
        AddressPairs ours;    // name as GetRawDisplayName, "" when it repeats the address
        const char* why;
    };
    const Difference cases[] = {
        {"john@example.com (John Doe)", false, {{"(John Doe)", "john@example.com"}},
         "a trailing comment is the name, parentheses kept"},
        {"<john@example.com> \"John Doe\"", false, {{"John Doe", "john@example.com"}},
         "the envelope form: address first, quoted name after"},
        {"John Doe john@example.com>", false, {{"John Doe", "john@example.com"}},
         "a '>' without '<' still closes the address"},
        {"'Ann Smith' <ann@example.com>", false, {{"Ann Smith", "ann@example.com"}},
         "apostrophes around a name are dropped"},
        {"\"Joe\" joe@example.com", false, {{"Joe", "joe@example.com"}},
         "a quoted name before a bare address"},
        {"ann@example.com bob@example.com cy@example.com", true,
         {{"", "ann@example.com"}, {"", "bob@example.com"}, {"", "cy@example.com"}},
         "without any comma, blanks after an address separate addresses"},
        {"John Doe <john@example.com>, x@example.com", true,
         {{"", "john@example.com"}, {"", "x@example.com"}},
         "in a list an unquoted name before '<' is dropped"},
    };
    std::vector<std::string> texts;
    for (const Difference& c : cases)
        texts.emplace_back(c.text);
    const std::vector<AddressPairs> python = AskPython(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const Difference& c = cases[i];
        SCOPED_TRACE(std::string(c.text) + " (" + c.why + ")");
        AddressPairs ours;
        if (c.asList) {
            CEmailAddressList list;
            list.Parse(c.text);
            ours = OurPairs(list);
        } else {
            CEmailAddress single(c.text, nullptr);
            const char* name = single.GetRawDisplayName();
            const std::string address = single.GetAddress() ? single.GetAddress() : "";
            ours = {{name && address != name ? name : "", address}};
        }
        EXPECT_EQ(ours, c.ours);
        EXPECT_NE(ours, python[i]) << "python now reads this text the same way";
    }
}

}  // namespace
