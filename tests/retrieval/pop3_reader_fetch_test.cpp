// Mail fetched by the POP3 Reader from dovecot (POP3 and IMAP) through the
// pipeline into the In store: recipients found by catch-all accounts
// (Delivered-To:, further header fields, To:/Cc:/Bcc:, Received: ... for),
// recipient, subject and sender routes, domain and "<localpart>"
// rewriting, remove-To and display-To, strip texts, the local-address
// restriction and the default recipient, the envelope sender rules, a
// message without recipients (deleted, its UID kept), and the counters.
#include "mailcore/local_address_table.h"
#include "tests/retrieval/pop3_reader_fixture.h"
#include "tests/support/net/dovecot_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// One account with one message. The name is also the message's subject, by which the delivered
// message is found again, so names must differ. The position in Cases(), counted from 0, gives the
// login and the record number, for example user4 for "domain rewritten". The log texts expected
// below name these logins, so a new case belongs at the end.
struct FetchCase {
    const char* name;
    // An address starting with * makes a catch-all account, whose recipients come from the
    // message.
    std::string email;            // the account's address
    // Each line ends in a newline. AccountRecord replaces every # it finds, so a value cannot
    // contain one.
    std::string extra;            // its further settings ("#" for the record number)
    std::string headers;          // the message's header lines before Subject:
    std::vector<std::string> recipients;  // expected, in order; empty: the message is dropped
    std::string sender;
};

const char* const kFrom = "From: Sam Sender <sam@sender.test>\r\n";

std::vector<FetchCase> Cases()
{
    // The sender rows show an order. NONE with the force setting gives an empty sender even though
    // Return-Path: and From: are present. Unforced, Return-Path: wins over both From: and the
    // configured text. The configured text is used when the message has neither field. A From:
    // without an address, with nothing configured, gives POP3__ at the account's domain. A sender
    // route adds recipients: boss@* adds z to the x and y of the recipient route.
    return {
        {"catch-all by Delivered-To", "*@example.test", "",
         std::string("Delivered-To: bob@example.test\r\nTo: other@elsewhere.test\r\n") + kFrom,
         {"bob@example.test"}, "sam@sender.test"},
        {"catch-all by a further header field", "*@example.test",
         "POP3AccountUseDeliveredTo#=0\nPOP3AccountUseToCcBcc#=0\nPOP3AccountHeaderField#=X-Original-To\n",
         std::string("X-Original-To: <carol@example.test>\r\nTo: zed@example.test\r\n") + kFrom,
         {"carol@example.test"}, "sam@sender.test"},
        {"catch-all by To, Cc and Bcc", "*@example.test", "",
         std::string("To: \"A, the first\" <a@example.test>, b@other.test\r\nCc: c@example.test; x@other.test\r\n"
                     "Bcc: d@example.test\r\n") + kFrom,
         {"a@example.test", "c@example.test", "d@example.test"}, "sam@sender.test"},
        {"catch-all by Received for", "*@example.test",
         "POP3AccountUseDeliveredTo#=0\nPOP3AccountUseToCcBcc#=0\n",
         std::string("Received: from relay.test by mx.test for <dave@example.test>; Tue, 1 Dec 2026 10:00:00 "
                     "+0000\r\nTo: nobody@example.test\r\n") + kFrom,
         {"dave@example.test"}, "sam@sender.test"},
        {"domain rewritten", "*@first.test", "POP3AccountRecipient#=*@second.test\n",
         std::string("Delivered-To: carol@first.test\r\n") + kFrom, {"carol@second.test"}, "sam@sender.test"},
        {"local part rewritten", "*@first.test", "POP3AccountRecipient#=<localpart>-box@second.test\n",
         std::string("Delivered-To: carol@first.test\r\n") + kFrom, {"carol-box@second.test"}, "sam@sender.test"},
        {"recipient and sender routes", "*@example.test",
         "POP3AccountRecipientRoutes#=\"erin@example.test:x@local.test,y@local.test\"\n"
         "POP3AccountSenderRoutes#=\"boss@*:z@local.test\"\n",
         "Delivered-To: erin@example.test\r\nFrom: The Boss <boss@corp.test>\r\n",
         {"x@local.test", "y@local.test", "z@local.test"}, "boss@corp.test"},
        {"subject route", "frank@example.test", "POP3AccountSubjectRoutes#=\"subject route*:acct@local.test\"\n",
         kFrom, {"acct@local.test"}, "sam@sender.test"},
        {"remove-To and display-To", "gina@example.test",
         "POP3AccountRemoveTo#=1\nPOP3AccountDisplayTo#=1\n"
         "POP3AccountRecipientRoutes#=\"gina@example.test:g1@local.test,g2@local.test\"\n",
         std::string("To: orig@x.test\r\nCc: cc@x.test\r\n") + kFrom, {"g1@local.test", "g2@local.test"},
         "sam@sender.test"},
        {"strip texts", "henry@example.test",
         "POP3AccountRecipient#=pre.henry@example.test.suffix\nPOP3AccountStripStart#=PRE.\n"
         "POP3AccountStripEnd#=.suffix\n",
         kFrom, {"henry@example.test"}, "sam@sender.test"},
        {"local-address restriction", "*@example.test",
         "POP3AccountUserRestrictRecipient#=1\nPOP3AccountUnresolvedForwardTo#=postmaster@local.test\n",
         std::string("To: ivan@example.test, jack@example.test\r\n") + kFrom, {"ivan@example.test"},
         "sam@sender.test"},
        {"default recipient", "*@example.test",
         "POP3AccountUserRestrictRecipient#=1\nPOP3AccountUnresolvedForwardTo#=postmaster@local.test\n",
         std::string("To: nobody@example.test\r\n") + kFrom, {"postmaster@local.test"}, "sam@sender.test"},
        {"forced empty sender", "kate@example.test", "POP3AccountSender#=NONE\nPOP3AccountSenderForce#=1\n",
         std::string("Return-Path: <bounce@list.test>\r\n") + kFrom, {"kate@example.test"}, ""},
        {"Return-Path sender", "kate@example.test", "POP3AccountSender#=fallback@local.test\n",
         std::string("Return-Path: <bounce@list.test>\r\n") + kFrom, {"kate@example.test"}, "bounce@list.test"},
        {"sender text without From", "kate@example.test", "POP3AccountSender#=fallback@local.test\n", "",
         {"kate@example.test"}, "fallback@local.test"},
        {"generated sender", "*@gen.test", "", "Delivered-To: x@gen.test\r\nFrom: not an address\r\n",
         {"x@gen.test"}, "POP3__@gen.test"},
        {"no recipients", "*@example.test", "", std::string("To: someone@other.test\r\n") + kFrom, {}, ""},
    };
}

struct DovecotReader : ReaderPipeline {
    DovecotServer dovecot;
    CLocalAddressTable local;
    // Set when the server could not be started. A constructor cannot skip a test, so the tests
    // look at this first.
    std::string skip;

    explicit DovecotReader(const std::vector<std::string>& users, bool imap = false)
    {
        DovecotServer::Options options;
        options.tls = false;
        options.imap = imap;
        std::vector<DovecotServer::User> logins;
        for (const std::string& user : users)
            logins.push_back({user, "pw-" + user});
        // Start writes its error into skip. If dovecot is not available, Start is not called, and
        // the still empty skip gets a text here.
        if (!DovecotServer::Available(options) || !dovecot.Start(folder.Path(), logins, options, skip))
            skip = skip.empty() ? "dovecot is not installed" : skip;
        // The one address in the table: in the restriction rows ivan is kept, while jack and
        // nobody are unlisted.
        local.Add("ivan@example.test", kLocalUser);
        manager.SetLocalAddresses(&local);
    }
};

// Messages with the same subject collapse into the last one, so a double delivery does not show in
// the map's size; a message fetched twice shows in Downloaded() instead.
std::map<std::string, StoredMessage> BySubject(const std::vector<StoredMessage>& messages)
{
    std::map<std::string, StoredMessage> out;
    for (const StoredMessage& message : messages)
        out[message.subject] = message;
    return out;
}

}  // namespace

TEST(POP3ReaderFetch, MessagesFromDovecotReachTheInStoreWithTheirAccountsRecipientsAndSenders)
{
    const std::vector<FetchCase> cases = Cases();
    std::vector<std::string> users;
    for (size_t i = 0; i < cases.size(); ++i)
        users.push_back("user" + std::to_string(i));
    DovecotReader f(users);
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    std::string lines;
    size_t expectedDelivered = 0;
    int64_t totalKBytes = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const FetchCase& c = cases[i];
        std::string body = "Body of " + std::string(c.name) + "\r\n";
        // This message comes to 3169 bytes and counts as 3. The others stay below 1024 and count
        // as 0, so without it the kilobyte counter would be compared with zero.
        if (i == 0)
            body += std::string(3000, 'x') + "\r\n";  // a message of some kilobytes
        const std::string content = c.headers + "Subject: " + c.name + "\r\n\r\n" + body;
        f.dovecot.AddMessage(users[i], content);
        lines += AccountRecord(static_cast<int>(i), c.email, users[i], f.dovecot.pop3Port, c.extra);
        expectedDelivered += c.recipients.empty() ? 0 : 1;
        totalKBytes += static_cast<int64_t>(content.size()) / 1024;
    }
    f.Configure(lines);
    // RunChecks waits only for accounts that exist, so a record that was not accepted has to be
    // caught here.
    ASSERT_EQ(f.manager.Accounts().size(), cases.size());
    ASSERT_TRUE(f.RunChecks()) << f.dovecot.Log();

    std::map<std::string, StoredMessage> delivered = BySubject(f.Delivered());
    EXPECT_EQ(delivered.size(), expectedDelivered);
    for (const FetchCase& c : cases) {
        auto found = delivered.find(c.name);
        if (c.recipients.empty()) {
            EXPECT_EQ(found, delivered.end()) << c.name;
            continue;
        }
        ASSERT_NE(found, delivered.end()) << c.name;
        const StoredMessage& message = found->second;
        EXPECT_EQ(message.recipients, c.recipients) << c.name;
        EXPECT_EQ(message.sender, c.sender) << c.name;
    }
    // The message without recipients does not count as downloaded: 17 cases give 16.
    EXPECT_EQ(f.manager.Downloaded(), static_cast<int64_t>(expectedDelivered));
    EXPECT_EQ(f.manager.DownloadedKBytes(), totalKBytes);
    EXPECT_TRUE(f.log.Has("System Account user5 Rewriting address 'carol@first.test' to 'carol-box@second.test'"));
    EXPECT_TRUE(f.log.Has("System Account user4 Rewriting domain 'carol@first.test' to 'carol@second.test'"));
    EXPECT_TRUE(f.log.Has("System Account user0 Adding 'Delivered/Envelope-To' recipient 'bob@example.test' for email"));
    EXPECT_TRUE(f.log.Has("System Account user6 Sender Route 'boss@*' routing 'boss@corp.test' to 'z@local.test'"));
    EXPECT_TRUE(f.log.Has("System Account user10 Invalid, unlisted internal recipient : 'jack@example.test'"));

    // What display-To leaves in To:, and the marks of a fetched message.
    const StoredMessage& shown = delivered["remove-To and display-To"];
    // The leading CRLF ties the match to the start of a line; a bare To: would also match inside
    // Delivered-To:.
    const size_t to = shown.text.find("\r\nTo: ");
    ASSERT_NE(to, std::string::npos) << shown.text;
    // The field with its folded lines.
    size_t end = shown.text.find("\r\n", to + 2);
    // A line that starts with a space or tab continues the field, so end moves on to the next CRLF
    // until the following line starts otherwise. Long address lists can be folded this way.
    while (end != std::string::npos && (shown.text[end + 2] == ' ' || shown.text[end + 2] == '\t'))
        end = shown.text.find("\r\n", end + 2);
    const std::string toLine = shown.text.substr(to + 2, end - to - 2);
    EXPECT_NE(toLine.find("g1@local.test"), std::string::npos) << toLine;
    EXPECT_NE(toLine.find("g2@local.test"), std::string::npos) << toLine;
    EXPECT_EQ(toLine.find("orig@x.test"), std::string::npos) << toLine;
    EXPECT_EQ(shown.text.find("cc@x.test"), std::string::npos) << shown.text;
    // The store keeps the position of GetFirst and GetNext itself, so the loop must not call
    // Delivered(), which walks the same store.
    for (std::unique_ptr<CEmail> email = f.in.GetFirst(); email; email = f.in.GetNext()) {
        EXPECT_STREQ(email->metaValues.Get("src"), "pop3");
        EXPECT_STREQ(email->metaValues.Get("trust"), "untrusted");
    }

    // Every message was deleted from the Recv store or moved on; the one
    // without recipients is not fetched again at the next check.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder.Path("recv")),
                            std::filesystem::directory_iterator()),
              0);
    EXPECT_EQ(f.log.Count("System Account user16 queued to check email on server 127.0.0.1:" +
                          std::to_string(f.dovecot.pop3Port) + " (POP3)"),
              1u);
    // Makes every account due again and makes RunChecks wait for it; with the times of the first
    // run it would be done after one pass.
    for (const auto& account : f.manager.Accounts())
        account->lastCheck = 0;
    // The second run gets one new message, so the counter must rise by exactly one, from 16 to 17;
    // anything fetched again would raise it further.
    f.dovecot.AddMessage(users[0], std::string("Delivered-To: late@example.test\r\n") + kFrom +
                                       "Subject: late\r\n\r\nlate\r\n");
    ASSERT_TRUE(f.RunChecks()) << f.dovecot.Log();
    EXPECT_EQ(f.manager.Downloaded(), static_cast<int64_t>(expectedDelivered) + 1);
    EXPECT_EQ(BySubject(f.Delivered()).count("no recipients"), 0u);
    size_t skipped = 0;
    for (const std::string& line : f.log.lines)
        skipped += line.find("Skipping message") == 0 ? 1 : 0;
    EXPECT_EQ(skipped, 1u) << "the message without recipients is fetched once";
}

TEST(POP3ReaderFetch, ImapMessagesCarryTheirFlagsDateAndFolder)
{
    DovecotReader f({"imapuser"}, true);
    if (!f.skip.empty())
        GTEST_SKIP() << f.skip;
    f.dovecot.AddMessage("imapuser", std::string("Delivered-To: olga@example.test\r\n") + kFrom +
                                         "Subject: over IMAP\r\n\r\nbody\r\n");
    // The two folder tag settings belong to the section, not to a record, so they have no # and
    // stand outside AccountRecord.
    f.Configure("AccountFolderTag=1\nAccountFolderTagName=X-Fetched-Folder\n" +
                AccountRecord(0, "*@example.test", "imapuser", f.dovecot.imapPort,
                              "POP3AccountProt#=IMAP\nPOP3AccountAction#=Delete\n"));
    ASSERT_EQ(f.manager.Accounts().size(), 1u);
    ASSERT_TRUE(f.RunChecks()) << f.dovecot.Log();
    std::vector<StoredMessage> delivered = f.Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].recipients, std::vector<std::string>{"olga@example.test"});
    // Only the names of the flags and date fields are checked, as their values depend on the
    // server and the time; the folder's value is known.
    EXPECT_NE(delivered[0].text.find("X-TWK-IMAPFlags:"), std::string::npos) << delivered[0].text;
    EXPECT_NE(delivered[0].text.find("X-TWK-IMAPDate:"), std::string::npos) << delivered[0].text;
    EXPECT_NE(delivered[0].text.find("X-Fetched-Folder: INBOX"), std::string::npos) << delivered[0].text;
    std::unique_ptr<CEmail> email = f.in.GetFirst();
    ASSERT_TRUE(email);
    EXPECT_STREQ(email->metaValues.Get("src"), "imap");
    // Asks the server's mailbox, so it shows that the message was deleted there and not just
    // delivered here.
    EXPECT_EQ(f.dovecot.CountMessages("imapuser"), 0u) << "the Delete action";
}
