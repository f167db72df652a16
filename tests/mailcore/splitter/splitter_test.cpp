// The SMTP splitter through the e-mail processor: address entries before
// domain entries, one added recipient per recipient the message came with,
// targets not followed again, headers untouched.
#include "mailcore/splitter/smtp_splitter.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Recipients = std::vector<std::string>;

// Sends one mail per case through a CSMTPSplitter in a ProcessFlow and compares the recipients the
// queue holds afterwards with the expected list, so each row checks one matching rule. The cases
// share one table and one run; the counter n names the mails s0, s1 and so on, and restarts at
// zero so that each result is looked up under its own case. The last step configures the same
// splitter again with an empty setting.
TEST(SMTPSplitterTest, AddsTheTargetsOfTheRecipientsItCameWith)
{
    const char* kTable = "Splitters=ann@local.org:copy@backup.org, other.local:mirror.org, "
                         "copy@backup.org:never@x.org, mirror.org:never.org, ann@other.local:ann-only@x.org, "
                         "no colon here\n";
    struct Case {
        const char* name;
        Recipients recipients;
        Recipients expected;
    } cases[] = {
        {"an address entry adds its target", {"Ann@Local.org"}, {"Ann@Local.org", "copy@backup.org"}},
        {"a domain entry keeps the local part", {"bob@other.local"}, {"bob@other.local", "bob@mirror.org"}},
        {"the address entry wins over its domain's", {"ann@other.local"}, {"ann@other.local", "ann-only@x.org"}},
        {"a target alone is left as it is", {"copy@backup.org"}, {"copy@backup.org", "never@x.org"}},
        {"targets added are not followed", {"ann@local.org", "bob@other.local"},
         {"ann@local.org", "bob@other.local", "copy@backup.org", "bob@mirror.org"}},
        {"other recipients pass unchanged", {"carl@local.org"}, {"carl@local.org"}},
    };
    ProcessFlow flow;
    ASSERT_TRUE(flow.SetUp(std::string("[SMTPSplitter]\n") + kTable));
    CSMTPSplitter* splitter = flow.Add(std::make_unique<CSMTPSplitter>());
    // Six items are listed, but the one without a colon makes no entry.
    EXPECT_EQ(splitter->SourceCount(), 5u);
    const std::string raw = "From: <s@remote.org>\r\nTo: Ann <ann@local.org>\r\nSubject: s\r\n\r\nbody\r\n";
    int n = 0;
    for (const Case& c : cases)
        flow.PutIn("s" + std::to_string(n++), raw, "s@remote.org", c.recipients);
    flow.Run();
    auto queue = flow.Queue();
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QueuedEmail& email = queue["s" + std::to_string(n++)];
        Recipients got = email.recipients, expected = c.expected;
        // The order of added recipients is left open, so both lists are sorted.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        EXPECT_NE(email.raw.find("To: Ann <ann@local.org>\r\n"), std::string::npos);
    }

    // An empty setting removes the table.
    ASSERT_TRUE(flow.Reload("[SMTPSplitter]\nSplitters=\n"));
    splitter->Configure(&flow.config, flow.descriptor.root, 0);
    EXPECT_EQ(splitter->SourceCount(), 0u);
}

}  // namespace
