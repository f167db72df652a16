// HTTP and e-mail dates beside python's email.utils.parsedate_tz, which
// python's own HTTP server reads If-Modified-Since with: where both read a
// text, the instants must agree; the few texts read otherwise on purpose say
// how in the table, and python is still asked so its reading shows.
#include "net/http_response_header.h"
#include "tests/support/python_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line per text: the instant in seconds since 1970 (a text without zone
// is UTC), or -1 when python cannot read it.
constexpr char kDateScript[] = R"(
import sys, calendar
from email.utils import parsedate_tz
for text in sys.argv[1:]:
    t = parsedate_tz(text)
    print(-1 if t is None else calendar.timegm(t[:9]) - (t[9] or 0))
)";

std::vector<int64_t> PythonDates(const std::vector<std::string>& texts)
{
    std::vector<int64_t> instants;
    for (const std::string& line : PythonLines(kDateScript, texts))
        instants.push_back(std::stoll(line));
    return instants;
}

struct DateCase {
    const char* text;
    int64_t departure;  // this reader's answer where it departs from python's on purpose, else 0
};

TEST(HTTPDatePython, ReadsAsPythonsEmailDatesDo)
{
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0},     // the HTTP form
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0},      // as this server writes it
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},    // the older HTTP form
        {"Sun Nov  6 08:49:37 1994", 0},          // asctime's form
        {"sun, 06 nov 1994 08:49:37 gmt", 0},     // names without case
        {"Tue, 17 Jun 2003 19:03:00 +0200", 0},   // a numeric zone counts
        {"17 Jun 2003 19:03:00 -0530", 0},        // no day name
        {"Tue, 17 Jun 2003 19:03 +0000", 0},      // no seconds
        {"Thu, 01 Jan 1970 00:00:01 GMT", 0},
        {"Tue, 19 Jan 2038 03:14:07 GMT", 0},     // the last instant read
        {"Tue, 17 June 2003 19:03:00 GMT", 0},    // a whole month name
        {"yesterday", 0},
        {"", 0},
        // Instants past January 2038 are not read, as for every date of mail.
        {"Fri, 01 Jan 2100 00:00:00 GMT", -1},
        // Numbers alone are a date to this reader, as in mail headers.
        {"2003/06/17 19:03:00", 1055876580},
    };
    std::vector<std::string> texts;
    for (const DateCase& c : cases)
        texts.push_back(c.text);
    const std::vector<int64_t> python = PythonDates(texts);
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const int64_t ours = ParseHTTPDate(cases[i].text);
        if (cases[i].departure != 0) {
            EXPECT_EQ(ours, cases[i].departure) << "\"" << texts[i] << "\"";
            EXPECT_NE(ours, python[i]) << "\"" << texts[i] << "\" python now agrees";
        } else {
            EXPECT_EQ(ours, python[i]) << "\"" << texts[i] << "\"";
        }
    }
}

}  // namespace
