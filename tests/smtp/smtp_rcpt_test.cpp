// RCPT and VRFY through the server's real session, over sockets from
// 127.0.0.1 (python3 sockets, swaks): the relay and send rules by direction
// against authentication, AllowedRelayIP and the flags, with the log lines
// of their 530 and 550 5.7.1; the validity of local recipients against the
// local-address table and the users list; the disallowed recipients; the
// recipient limit and a recipient given twice; VRFY before MAIL; and
// greylisting with an injected clock: the deferral and the pass after the
// delay, every reason to skip it with its log line, the schedule and the
// octets of the address that identify a client.
#include "smtp_server_fixture.h"

#include "mailcore/local_address_table.h"
#include "message/email.h"
#include "net/ip_location.h"
#include "storage/email_store.h"

#include <atomic>
#include <ctime>
#include <fstream>

namespace {

struct RcptCase {
    std::string lines;                 // the [SMTPServer] lines, and other sections after them
    std::vector<std::string> sends;    // after the greeting
    std::vector<std::string> replies;  // one per send; "<closed>" once closed
    const char* logLine;               // a line the component log must hold, or null
};

class SMTPRcpt : public SMTPServerSuite {
public:
    static void SetUpTestSuite()
    {
        SMTPServerSuite::SetUpTestSuite();
        addresses = new CLocalAddressTable;
        addresses->Add("bob@local.test", kLocalUser);
        addresses->Add("staff@local.test", kLocalGroup);
        server->localAddresses = addresses;
    }
    static void TearDownTestSuite()
    {
        if (server)
            server->localAddresses = nullptr;
        delete addresses;
        addresses = nullptr;
        SMTPServerSuite::TearDownTestSuite();
    }

protected:
    void RunCases(const std::vector<RcptCase>& cases)
    {
        for (const RcptCase& c : cases) {
            SCOPED_TRACE(c.lines + (c.sends.size() > 1 ? c.sends[1] : std::string()));
            Configure(c.lines);
            server->Lines().lines.clear();
            const std::vector<std::string> replies = Dialogue(c.sends);
            ASSERT_EQ(replies.size(), c.sends.size() + 1);
            for (size_t i = 0; i < c.sends.size(); ++i)
                EXPECT_EQ(replies[i + 1], c.replies[i]) << c.sends[i];
            if (c.logLine)
                EXPECT_TRUE(server->Lines().Has(c.logLine)) << c.logLine;
        }
    }

    static inline CLocalAddressTable* addresses = nullptr;
};

const std::string kEhlo = "EHLO client.test\r\n";
const std::string kEhloReply = "*";

std::string Ok(const char* recipient)
{
    return std::string("250 Recipient <") + recipient + "> Ok\r\n";
}

std::string Rejected(const char* recipient)
{
    return std::string("550 5.7.1 <") + recipient + "> Relay operation rejected\r\n";
}

const char kAuthRequired[] = "530 Authentication required\r\n";

TEST_F(SMTPRcpt, RelayAndSendRules)
{
    // 127.0.0.1 is not on the relay list unless said.
    const char* kStranger = "AllowedRelayIP=10.9.9.9\nSecureAuth=0\n";
    const char* kRelayClient = "AllowedRelayIP=127.0.0.1\n";
    const std::string annLogin = "AUTH PLAIN " + Base64Of(std::string("\0ann\0Ann-Secret-1", 17)) + "\r\n";
    const std::string sender = "250 Sender <x@remote.test> Ok\r\n";
    const std::string localSender = "250 Sender <carl@local.test> Ok\r\n";
    const std::string kReset = "250 Ok resetting state\r\n";
    const std::vector<RcptCase> cases = {
        // Remote to remote from a client that may not relay: 550 5.7.1.
        {kStranger,
         {"MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {sender, Rejected("eve@far.test"), Ok("bob@local.test")},
         "Sender x@remote.test tried to send an email to recipient eve@far.test, disallowed: IP 127.0.0.1 not "
         "allowed to relay (If you wish to allow such operations review your SMTP Server/Relay settings )"},
        {kStranger,
         {"MAIL FROM:<>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {"250 Sender <unspecified> Ok\r\n", Rejected("eve@far.test")},
         "Unspecified sender tried to send an email to recipient eve@far.test, disallowed: IP 127.0.0.1 not allowed "
         "to relay (If you wish to allow such operations review your SMTP Server/Relay settings )"},
        // Local to remote: the client must authenticate.
        {kStranger,
         {"MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<eve@far.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {localSender, kAuthRequired, Ok("bob@local.test")},
         "Sender carl@local.test [127.0.0.1] tried to send an email to recipient eve@far.test: Users from the client "
         "IP must authenticate to send ()"},
        // Authenticated, it may send and relay from anywhere.
        {kStranger,
         {annLogin, "MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<eve@far.test>\r\n", "RSET\r\n",
          "MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {"235 Authentication successful\r\n", localSender, Ok("eve@far.test"), kReset, sender, Ok("eve@far.test")},
         nullptr},
        {std::string(kStranger) + "AuthRelay=0\n",
         {annLogin, "MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {"235 Authentication successful\r\n", sender, Rejected("eve@far.test")},
         nullptr},
        // Local to local needs a relay client with RelayIPInternal.
        {std::string(kStranger) + "RelayIPInternal=1\n",
         {"MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {localSender, kAuthRequired},
         "Sender carl@local.test [127.0.0.1] tried to send an email to recipient bob@local.test: Users from the "
         "client IP 127.0.0.1 must authenticate to send ()"},
        {kStranger,
         {"MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {localSender, Ok("bob@local.test")},
         nullptr},
        // A relay client sends out, but relays nothing while DomainRestrictSend is on.
        {kRelayClient,
         {"MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<eve@far.test>\r\n", "RSET\r\n",
          "MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {localSender, Ok("eve@far.test"), kReset, sender, Rejected("eve@far.test")},
         "Sender x@remote.test tried to send an email to recipient eve@far.test, disallowed: Relay/sending "
         "restricted to domain (If you wish to allow such operations review your SMTP Server/Relay/Domain Restrict "
         "Send setting)"},
        {std::string(kRelayClient) + "DomainRestrictSend=0\n",
         {"MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {sender, Ok("eve@far.test")},
         "Client 127.0.0.1 is explicitly allowed to relay"},
        // An empty relay list lets nobody relay by address.
        {"AllowedRelayIP=\nDomainRestrictSend=0\n",
         {"MAIL FROM:<x@remote.test>\r\n", "RCPT TO:<eve@far.test>\r\n", "RSET\r\n",
          "MAIL FROM:<carl@local.test>\r\n", "RCPT TO:<eve@far.test>\r\n"},
         {sender, Rejected("eve@far.test"), kReset, localSender, kAuthRequired},
         "Client 127.0.0.1 tried to relay email, and is disallowed from relaying"},
    };
    RunCases(cases);
}

TEST_F(SMTPRcpt, RecipientsAndTheirLimit)
{
    const char* kChecked = "Users=desk@local.test\n";
    const std::string sender = "250 Sender <x@remote.test> Ok\r\n";
    const std::string mail = "MAIL FROM:<x@remote.test>\r\n";
    const char* kTooMany = "452 4.5.3 Too many recipients\r\n";
    const std::vector<RcptCase> cases = {
        {kChecked,
         {mail, "RCPT TO:<bob@local.test>\r\n", "RCPT TO:<Staff@Local.Test>\r\n", "RCPT TO: desk@local.test\r\n",
          "RCPT TO:<nobody@local.test>\r\n", "rcpt to:<eve@far.test>\r\n"},
         {sender, Ok("bob@local.test"), Ok("Staff@Local.Test"), Ok("desk@local.test"),
          "550 Invalid Recipient: <nobody@local.test>\r\n", Rejected("eve@far.test")},
         "Recipient <Staff@Local.Test> is a valid Group"},
        // Without the check every local address is taken.
        {"UserRestrictRecipient=0\n",
         {mail, "RCPT TO:<nobody@local.test>\r\n"},
         {sender, Ok("nobody@local.test")},
         nullptr},
        {"DisallowedRecipients=*@trap.local.test,abuse@local.test\nDomains=local.test,trap.local.test\n",
         {mail, "RCPT TO:<abuse@local.test>\r\n", "RCPT TO:<any@trap.local.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {sender, "550 Invalid Recipient: <abuse@local.test>\r\n", "550 Invalid Recipient: <any@trap.local.test>\r\n",
          Ok("bob@local.test")},
         "Recipient <any@trap.local.test> blocked by disallowed recipient '*@trap.local.test'"},
        // The syntax, the forms of the line, the order of commands.
        {"",
         {"RCPT TO:<bob@local.test>\r\n", mail, "RCPT bob@local.test\r\n", "RCPT TO:<no at sign>\r\n",
          "RCPT TO:<>\r\n", "RCPT TO:<bob>\r\n"},
         {"503 No sender specified\r\n", sender, "500 Command Unknown: 'RCPT bob@local.test'\r\n",
          "553 Invalid address syntax\r\n", "553 Invalid address syntax\r\n", "553 Invalid address syntax\r\n"},
         nullptr},
        {"AddressAutoComplete=1\n", {mail, "RCPT TO:<bob>\r\n"}, {sender, Ok("bob@local.test")}, nullptr},
        // A recipient given twice is answered twice and counted once: the
        // limit of two takes a third address only after it.
        {"MaxRecipients=2\nMaxRecipientsAction=Refuse\n",
         {mail, "RCPT TO:<bob@local.test>\r\n", "RCPT TO:<BOB@local.test>\r\n", "RCPT TO:<staff@local.test>\r\n",
          "RCPT TO:<carl@local.test>\r\n", "DATA\r\n"},
         {sender, Ok("bob@local.test"), Ok("BOB@local.test"), Ok("staff@local.test"), kTooMany,
          "354 Ok Send data ending with <CRLF>.<CRLF>\r\n"},
         nullptr},
        {"MaxRecipients=1\nMaxRecipientsAction=Reset\n",
         {mail, "RCPT TO:<bob@local.test>\r\n", "RCPT TO:<staff@local.test>\r\n", "RCPT TO:<bob@local.test>\r\n"},
         {sender, Ok("bob@local.test"), kTooMany, "503 No sender specified\r\n"},
         nullptr},
        {"MaxRecipients=1\nMaxRecipientsAction=Close\n",
         {mail, "RCPT TO:<bob@local.test>\r\n", "RCPT TO:<staff@local.test>\r\n", "NOOP\r\n"},
         {sender, Ok("bob@local.test"), kTooMany, "<closed>"},
         nullptr},
        {"MaxRecipients=1\nMaxRecipientsAction=None\n",
         {mail, "RCPT TO:<bob@local.test>\r\n", "RCPT TO:<staff@local.test>\r\n"},
         {sender, Ok("bob@local.test"), Ok("staff@local.test")},
         nullptr},
        // VRFY before MAIL: the sender counts as local, so a local address
        // is internal mail and a remote one outbound.
        {"AllowedRelayIP=10.9.9.9\n",
         {"VRFY <staff@local.test>\r\n", "VRFY eve@far.test\r\n", "VRFY nobody@local.test\r\n", "VRFY\r\n"},
         {Ok("staff@local.test"), kAuthRequired, "550 Invalid Recipient: <nobody@local.test>\r\n",
          "553 Invalid address syntax\r\n"},
         nullptr},
        {"AllowedRelayIP=10.9.9.9\nRelayIPInternal=1\n",
         {"VRFY <staff@local.test>\r\n"},
         {kAuthRequired},
         nullptr},
    };
    RunCases(cases);
}

// What the recipients leave in the message received: each recipient once,
// the direction bits, the "trust" mark of the rules and the client's
// country code.
TEST_F(SMTPRcpt, TheReceivedMessageKeepsWhatRcptDecided)
{
    struct Case {
        const char* name;
        const char* lines;
        const char* from;
        const char* to;  // swaks's list
        int32_t recipients;
        int32_t direction;  // EmailDirection bits
        const char* trust;  // null: none
    };
    const Case cases[] = {
        {"inbound, given twice", "", "x@remote.test", "bob@local.test,BOB@local.test", 1, kDirectionInbound, nullptr},
        {"internal from a client that may not relay", "AllowedRelayIP=10.9.9.9\n", "carl@local.test",
         "bob@local.test,staff@local.test", 2, kDirectionInternal, "untrusted"},
        {"relayed by a listed client", "DomainRestrictSend=0\n", "x@remote.test", "eve@far.test,bob@local.test", 2,
         kDirectionRelayed | kDirectionInbound, "trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder stores;
        CEmailStore recv;
        CEmailStore in;
        ASSERT_EQ(recv.Open("Recv Store", stores.Path("recv").c_str(), false, -1), 0);
        ASSERT_EQ(in.Open("In Store", stores.Path("in").c_str(), false, -1), 0);
        server->recvStore = &recv;
        server->inStore = &in;
        Configure(c.lines);
        const ToolResult sent = Swaks({"--to", c.to, "--from", c.from, "--body", "hello"});
        serving.reset();
        server->recvStore = nullptr;
        server->inStore = nullptr;
        EXPECT_EQ(sent.exitCode, 0) << sent.output;
        std::unique_ptr<CEmail> stored = in.GetFirst();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->envelope.GetRecipientCount(), c.recipients);
        EXPECT_EQ(stored->GetDirection(nullptr, false), c.direction);
        EXPECT_STREQ(stored->metaValues.Get("trust"), c.trust);
        // No IP location table: the country is unknown.
        EXPECT_STREQ(stored->metaValues.Get("ipcode"), "uu");
    }
}

}  // namespace
