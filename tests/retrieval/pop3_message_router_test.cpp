// Recipients of a catch-all account from folded and hostile header lines:
// a folded To: line gives the addresses of its every line, and an address
// with a line break or another control character in it is no recipient.
#include "message/email.h"
#include "retrieval/pop3_account.h"
#include "retrieval/pop3_message_router.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(POP3MessageRouter, FoldedLinesAndControlCharacters)
{
    struct Case {
        const char* name;
        std::string headers;
        std::vector<std::string> recipients;
    } cases[] = {
        {"folded To:", "To: \"A, b\" <a@example.test>,\r\n\tb@example.test;\r\n c@other.test\r\n",
         {"a@example.test", "b@example.test"}},
        {"folded inside an address", "To: <a@\r\n\texample.test>, d@example.test\r\n", {"d@example.test"}},
        {"folded further header field", "X-Original-To:\r\n <e@example.test>\r\n", {"e@example.test"}},
        {"control character", "To: f\x01@example.test, g@example.test\r\n", {"g@example.test"}},
    };
    for (const Case& c : cases) {
        CPOP3Account account;
        account.target = "*@example.test";
        account.routing.catchAll = true;
        account.routing.domains = {"example.test"};
        account.routing.headerFields = {"X-Original-To"};
        CEmail email;
        AttachRaw(email, c.headers + "From: s@sender.test\r\nSubject: x\r\n\r\nbody\r\n");
        CPOP3MessageRouter router(account, nullptr, nullptr);
        router.Route(email, nullptr, nullptr);
        std::vector<std::string> recipients;
        for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
            recipients.emplace_back(email.envelope.GetRecipient(i));
        EXPECT_EQ(recipients, c.recipients) << c.name;
    }
}

// The local part that the account's recipient takes from a catch-all
// candidate is the whole local part before the domain's '@', a quoted '@'
// and all.
TEST(POP3MessageRouter, RewritingKeepsAQuotedLocalPartWhole)
{
    for (const char* recipient : {"<localpart>@second.test", "*@second.test"}) {
        SCOPED_TRACE(recipient);
        CPOP3Account account;
        account.target = "*@example.test";
        account.routing.catchAll = true;
        account.routing.domains = {"example.test"};
        account.routing.recipient = recipient;
        CEmail email;
        AttachRaw(email, "To: \"x@y\"@example.test\r\nFrom: s@sender.test\r\nSubject: x\r\n\r\nbody\r\n");
        CPOP3MessageRouter router(account, nullptr, nullptr);
        router.Route(email, nullptr, nullptr);
        ASSERT_EQ(email.envelope.GetRecipientCount(), 1);
        EXPECT_STREQ(email.envelope.GetRecipient(0), "\"x@y\"@second.test");
    }
}

// A POP3 message (no flags, no date) and an IMAP message without flags get
// no empty X-TWK-IMAPFlags:/X-TWK-IMAPDate: field; given values are kept.
TEST(POP3MessageRouter, ImapFieldsOnlyWithAValue)
{
    struct Case {
        const char* flags;
        const char* date;
    } cases[] = {
        {nullptr, nullptr},
        {"", ""},
        {"\\Seen", "03-Mar-2024 00:00:01 +0000"},
    };
    for (const Case& c : cases) {
        CPOP3Account account;
        account.target = "*@example.test";
        account.routing.catchAll = true;
        account.routing.domains = {"example.test"};
        CEmail email;
        AttachRaw(email, "To: a@example.test\r\nFrom: s@sender.test\r\nSubject: x\r\n\r\nbody\r\n");
        CPOP3MessageRouter router(account, nullptr, nullptr);
        ASSERT_TRUE(router.Route(email, c.flags, c.date));
        const std::string text = Serialised(email);
        if (c.flags && *c.flags) {
            EXPECT_NE(text.find(std::string("X-TWK-IMAPFlags: ") + c.flags + "\r\n"), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("X-TWK-IMAPDate: ") + c.date + "\r\n"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("X-TWK-IMAP"), std::string::npos) << text;
        }
    }
}
