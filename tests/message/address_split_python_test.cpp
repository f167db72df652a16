// The split of an address text into local part and domain, which every
// place that wants an address's domain now takes from AddressAt, beside
// python's email.headerregistry.Address. The texts are those that the
// hand-written splits at the first or at the last '@' read apart.
#include "message/email_address.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line per text: python's domain, hex-coded ("-" when empty), or "!"
// when python refuses the text as an address.
constexpr char kDomainScript[] = R"(
import sys
from email.headerregistry import Address
for text in sys.argv[1:]:
    try:
        print(Address(addr_spec=text).domain.encode('latin-1').hex() or '-')
    except Exception:
        print('!')
)";

std::vector<std::string> PythonDomains(const std::vector<std::string>& texts)
{
    std::vector<std::string> domains;
    for (const std::string& line : PythonLines(kDomainScript, texts))
        domains.push_back(line == "!" ? line : BytesOfHex(line));
    return domains;
}

struct SplitCase {
    const char* text;
    const char* local;
    const char* domain;
    bool pythonRefuses;  // python reads no address there; the split still stands
};

TEST(AddressSplitPython, DomainsAgreeWherePythonReadsTheAddress)
{
    const SplitCase cases[] = {
        {"user@example.com", "user", "example.com", false},
        {"User.Name+tag@Sub.Example.COM", "User.Name+tag", "Sub.Example.COM", false},
        // A quoted local part may hold '@': the first '@' split took
        // 'b"@example.com' for the domain.
        {"\"a@b\"@example.com", "\"a@b\"", "example.com", false},
        {"\"q\\\"x@y\"@d.example", "\"q\\\"x@y\"", "d.example", false},
        // The last '@' split took "c" here; a domain never holds '@', so
        // such a text is no address, and its domain check fails.
        {"a@b@c", "a", "b@c", true},
        {"noat", "noat", "", true},
        {"@d.example", "", "d.example", true},
        {"u@", "u", "", true},
        {"", "", "", true},
    };
    std::vector<std::string> texts;
    for (const SplitCase& c : cases)
        texts.push_back(c.text);
    const std::vector<std::string> python = PythonDomains(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(std::string(AddressLocalText(texts[i])), cases[i].local);
        EXPECT_EQ(std::string(AddressDomainText(texts[i])), cases[i].domain);
        EXPECT_EQ(python[i], cases[i].pythonRefuses ? "!" : cases[i].domain);
    }
}

}  // namespace
