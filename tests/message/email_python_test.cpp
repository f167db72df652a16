// Messages the e-mail class writes after changes, read by python3's email
// package: the changed fields must be what python finds, every other
// header and the body unchanged.
#include "message/email.h"

#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// Prints, per file, "name\tvalue" lines of the headers python reads (a
// folded value unfolded), "From-address\tname|address" lines of the parsed
// address fields, and a "body\t" line with the body's text, trimmed.
constexpr char kScript[] = R"(
import email, email.policy, email.utils, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    print('file\t' + path)
    for name, value in message.items():
        print(name + '\t' + ' '.join(str(value).split()))
    for field in ('From', 'To', 'Cc'):
        for name, address in email.utils.getaddresses(message.get_all(field, [])):
            print(field + '-address\t' + name + '|' + address)
    print('body\t' + message.get_payload(decode=False).strip())
)";

// A multimap is used because one message can give several values under one name, as with two
// "To-address" lines. Values with equal keys keep the order in which they were inserted, so the
// address order python printed can be tested.
struct Read {
    std::multimap<std::string, std::string> headers;
    std::string body;
};

// Runs python once for all the paths and sorts its output by path. Each "file" line switches the
// entry that the following lines fill, so the result depends on the script printing that line
// before a message's headers and body.
std::map<std::string, Read> ReadWithPython(const std::vector<std::string>& files)
{
    // With "-c" python puts "-c" itself in sys.argv[0], so the paths appended behind the script
    // are exactly what sys.argv[1:] walks.
    std::vector<std::string> argv = {kPython, "-c", kScript};
    argv.insert(argv.end(), files.begin(), files.end());
    ToolResult run = RunTool(argv, 20000);
    // An EXPECT and not an ASSERT, because googletest's ASSERT macros return without a value and
    // this function returns a map. After a failure the parsing goes on with whatever was printed.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, Read> read;
    std::istringstream lines(run.output);
    std::string line, current;
    while (std::getline(lines, line)) {
        // Only the first tab separates name from value. Lines without a tab are skipped, which
        // also drops the second and later lines of a longer body, so test bodies should be one
        // line.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        // The names "file" and "body" steer the parser; a test message must not have headers
        // spelled exactly like that.
        const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "file")
            current = value;
        else if (key == "body")
            read[current].body = value;
        else
            read[current].headers.emplace(key, value);
    }
    return read;
}

std::string One(const Read& read, const std::string& name)
{
    auto range = read.headers.equal_range(name);
    if (range.first == range.second)
        return "<none>";
    EXPECT_EQ(std::distance(range.first, range.second), 1) << name;
    return range.first->second;
}

TEST(EmailPythonTest, ChangedHeadersReadBackAsSet)
{
    if (!std::filesystem::exists(kPython))
        GTEST_SKIP() << "python3 is not installed";
    TempFolder folder;
    // Every field that is changed below has an old value here, apart from Cc, which is added.
    // X-Keep and the body are left alone and must come back as they were.
    const std::string raw =
        "Received: from a by b; Tue, 3 Jun 2008 10:00:00 +0000\r\n"
        "Message-ID: <orig@example.net>\r\n"
        "From: Alice <alice@example.net>\r\n"
        "To: bob@example.org\r\n"
        "Subject: original\r\n"
        "X-Keep: kept value\r\n"
        "\r\n"
        "Body text\r\n";

    CEmail changed;
    AttachRaw(changed, raw);
    changed.subjectField.Set("=?UTF-8?B?w6l0w6k=?= report");
    // The comma and the parentheses are inside the quotes, so they belong to the name: python must
    // find one address, not a list of two and not a comment.
    changed.SetFrom("\"Doe, Jane (Sales)\" <jane@example.net>");
    changed.toField.Clear();
    changed.ccField.Clear();
    changed.toField.AddText("\"Smith, Bob\" <bob@example.org>");
    changed.toField.AddText("carol@example.org");
    changed.toField.SetChanged();
    changed.ccField.AddText("dave@example.com");
    changed.ccField.SetChanged();
    // The id is given without angle brackets; the written header is expected to have them.
    changed.messageIdField.Set("new-id@example.net");
    // 1212492153 seconds are 14033 whole days and 40953 seconds, that is 11:22:33 UTC on 3 June
    // 2008, the Date expected below.
    changed.SetDate(1212492153);
    // The name is passed with its colon, while python must see the header as "X-Added".
    changed.SetHeader("X-Added:", "added");
    changed.traceFields.RemoveReceivedLines(nullptr);
    const std::string changedPath = folder.Path("changed.eml");
    // Nothing can be read back from a file that was not written, so a failed save ends the test
    // here.
    ASSERT_EQ(changed.SaveAs(changedPath.c_str()), 1);

    CEmail created;
    ASSERT_EQ(created.Create(nullptr, "example.org", 1212492153), kEmailOk);
    created.subjectField.Set("new message");
    created.SetFrom("me@example.org");
    const std::string createdPath = folder.Path("created.eml");
    ASSERT_EQ(created.SaveAs(createdPath.c_str()), 1);

    std::map<std::string, Read> read = ReadWithPython({changedPath, createdPath});
    const Read& a = read[changedPath];
    // The compat32 policy leaves encoded words as they stand, so the raw text of the header is
    // compared, not its decoded form.
    EXPECT_EQ(One(a, "Subject"), "=?UTF-8?B?w6l0w6k=?= report");
    EXPECT_EQ(One(a, "From-address"), "Doe, Jane (Sales)|jane@example.net");
    auto to = a.headers.equal_range("To-address");
    ASSERT_EQ(std::distance(to.first, to.second), 2);
    EXPECT_EQ(to.first->second, "Smith, Bob|bob@example.org");
    // Nothing stands before the bar because the address has no display name.
    EXPECT_EQ(std::next(to.first)->second, "|carol@example.org");
    EXPECT_EQ(One(a, "Cc-address"), "|dave@example.com");
    EXPECT_EQ(One(a, "Message-ID"), "<new-id@example.net>");
    EXPECT_EQ(One(a, "Date"), "Tue, 03 Jun 2008 11:22:33 GMT");
    EXPECT_EQ(One(a, "X-Keep"), "kept value");
    EXPECT_EQ(One(a, "X-Added"), "added");
    EXPECT_EQ(One(a, "Received"), "<none>");
    // The line end of the raw body is missing because the script strips the text.
    EXPECT_EQ(a.body, "Body text");

    const Read& b = read[createdPath];
    EXPECT_EQ(One(b, "Subject"), "new message");
    EXPECT_EQ(One(b, "From-address"), "|me@example.org");
    // The expected id is taken from the object, since Create chose it and the test cannot know it
    // beforehand.
    EXPECT_EQ(One(b, "Message-ID"), "<" + std::string(created.messageIdField.Get()) + ">");
    EXPECT_EQ(b.body, "");
}

}  // namespace
