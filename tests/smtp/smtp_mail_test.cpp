// MAIL through the server's real session: one table of MAIL dialogues over
// sockets (python3 sockets, swaks) for the sender forms, SIZE, the sender
// lists, the local-user restriction, the restriction of authenticated users
// to their own addresses and the auto-login of a recent login from the same
// address; and the message a MAIL creates, named with and without the
// client's country code.
#include "smtp_server_fixture.h"

#include "foundation/codecs/checksum.h"
#include "foundation/text/ascii_case.h"
#include "net/ip_location.h"
#include "net/server_socket.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"
#include "storage/email_store.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>

namespace {

constexpr time_t kSessionTime = 0x65000000;

time_t SessionTime()
{
    return kSessionTime;
}

class SMTPMail : public SMTPServerSuite {
public:
    static void SetUpTestSuite()
    {
        SMTPServerSuite::SetUpTestSuite();
        const time_t now = time(nullptr);
        struct User {
            const char* name;
            const char* address;
            std::vector<std::string> aliases;
            time_t loginTime;
            const char* loginAddress;
        };
        const User made[] = {
            {"carl", "carl@local.test", {"c.smith@local.test"}, 0, nullptr},
            // Logged in two minutes ago from this client's address.
            {"dora", "dora@local.test", {}, now - 120, "127.0.0.1"},
            // Two minutes ago, but from elsewhere.
            {"eve", "eve@local.test", {}, now - 120, "10.1.1.1"},
            // From here, but ten minutes ago.
            {"fred", "fred@local.test", {}, now - 600, "127.0.0.1"},
        };
        for (const User& user : made) {
            CUserRecord record(users);
            record.SetUserName(user.name);
            record.SetEmail(user.address);
            record.SetPassword("Secret-Pass-7");
            if (!user.aliases.empty())
                record.SetAliases(user.aliases);
            if (user.loginAddress) {
                record.SetLoginTime(user.loginTime);
                record.SetIPText(user.loginAddress);
            }
            ASSERT_EQ(users->AddUser(&record, true), 1) << user.name;
        }
    }
};

// Whether a line of log begins with prefix (read once the sessions ended).
bool AnyLineStarts(const LinesLog& log, const std::string& prefix)
{
    for (const std::string& line : log.lines) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

struct MailCase {
    const char* lines;                 // the [SMTPServer] lines
    std::vector<std::string> sends;    // after the greeting
    std::vector<std::string> replies;  // one per send; "<closed>" once closed
};

// The case as a client sends it: a MAIL after an accepted one comes after
// an RSET, which ends the transaction the earlier one began.
MailCase WithResets(const MailCase& c)
{
    MailCase sent{c.lines, {}, {}};
    bool open = false;
    for (size_t i = 0; i < c.sends.size(); ++i) {
        if (open && AsciiStartsWithNoCase(c.sends[i].c_str(), "MAIL", 4)) {
            sent.sends.push_back("RSET\r\n");
            sent.replies.push_back("250 Ok resetting state\r\n");
            open = false;
        }
        sent.sends.push_back(c.sends[i]);
        if (i < c.replies.size()) {
            sent.replies.push_back(c.replies[i]);
            if (c.replies[i].compare(0, 11, "250 Sender ") == 0)
                open = true;
        }
    }
    return sent;
}

TEST_F(SMTPMail, MailDialogues)
{
    const std::string carlLogin = "AUTH PLAIN " + Base64Of(std::string("\0carl\0Secret-Pass-7", 19)) + "\r\n";
    const char* kSized = "MaxMessageSize=10240\n";
    const char* kLists = "DisallowedFrom=*spam*, boss@corp.test\nAllowedFrom=friend@spam.test\n";
    const char* kRestricted = "UserRestrictSend=1\nUsers=listed@local.test\n";
    const char* kOwnAddresses = "AuthRestrict=1\nSecureAuth=0\nDisallowedFrom=c.smith@local.test\n";
    const char* kAutoLogin = "AutoLoginMaxTime=5\nAuthRestrict=1\n";
    const std::string notAllowed = "553 Sender not allowed\r\n";
    const std::vector<MailCase> cases = {
        {kSized, {"MAIL FROM:<bob@remote.test>\r\n"}, {"250 Sender <bob@remote.test> Ok\r\n"}},
        // The null sender, however written.
        {kSized,
         {"MAIL FROM:<>\r\n", "MAIL FROM:< >\r\n", "MAIL FROM:\r\n", "mail from: <>\r\n", "MAIL FROM:<> SIZE=10\r\n"},
         {"250 Sender <unspecified> Ok\r\n", "250 Sender <unspecified> Ok\r\n", "250 Sender <unspecified> Ok\r\n",
          "250 Sender <unspecified> Ok\r\n", "250 Sender <unspecified> and extensions (SIZE=10) Ok\r\n"}},
        // SIZE against 10240 KB: the maximum itself passes, a byte more or
        // a number past any type does not; the name is read in any case.
        {kSized,
         {"MAIL FROM:<bob@remote.test> SIZE=1000\r\n", "MAIL FROM:<bob@remote.test> SIZE=10485760\r\n",
          "MAIL FROM:<bob@remote.test> SIZE=10485761\r\n",
          "MAIL FROM:<bob@remote.test> SIZE=99999999999999999999999999\r\n",
          "MAIL FROM:<bob@remote.test> size=99999999\r\n"},
         {"250 Sender <bob@remote.test> and extensions (SIZE=1000) Ok\r\n",
          "250 Sender <bob@remote.test> and extensions (SIZE=10485760) Ok\r\n",
          "552 Message size exceeds fixed maximum message size: 10485760 bytes\r\n",
          "552 Message size exceeds fixed maximum message size: 10485760 bytes\r\n",
          "552 Message size exceeds fixed maximum message size: 10485760 bytes\r\n"}},
        // An address without brackets ends at its first blank; a BATV
        // wrapper is answered unwrapped.
        {kSized,
         {"MAIL FROM:bob@remote.test SIZE=1000\r\n", "MAIL FROM:<prvs=0123abcd=bob@remote.test>\r\n"},
         {"250 Sender <bob@remote.test> and extensions (SIZE=1000) Ok\r\n", "250 Sender <bob@remote.test> Ok\r\n"}},
        {kSized,
         {"MAIL FROM:<no-at-sign>\r\n", "MAIL FROM:<a@b@c>\r\n", "MAIL TO:<bob@remote.test>\r\n"},
         {"553 Invalid address syntax\r\n", "553 Invalid address syntax\r\n",
          "500 Command Unknown: 'MAIL TO:<bob@remote.test>'\r\n"}},
        // The address forms: a quoted '@' stays in the local part, a
        // comment goes; an IPv6 literal, a UTF-8 domain, no domain and a
        // local part ending in '.' fail the domain and address checks.
        {kSized,
         {"MAIL FROM:<\"x@y\"@victim.test>\r\n", "MAIL FROM:<\"x\\\"@y\"@victim.test>\r\n",
          "MAIL FROM:<ann(c)@example.test>\r\n", "MAIL FROM:<x@[192.0.2.1]>\r\n",
          "MAIL FROM:<ann@example.test.>\r\n", "MAIL FROM:<x@[IPv6:2001:db8::1]>\r\n",
          "MAIL FROM:<j\xc3\xb6rg@b\xc3\xbc" "cher.example>\r\n", "MAIL FROM:<postmaster>\r\n",
          "MAIL FROM:<ann.@example.test>\r\n"},
         {"250 Sender <\"x@y\"@victim.test> Ok\r\n", "250 Sender <\"x\\\"@y\"@victim.test> Ok\r\n",
          "250 Sender <ann@example.test> Ok\r\n", "250 Sender <x@[192.0.2.1]> Ok\r\n",
          "250 Sender <ann@example.test.> Ok\r\n", "553 Invalid address syntax\r\n",
          "553 Invalid address syntax\r\n", "553 Invalid address syntax\r\n", "553 Invalid address syntax\r\n"}},
        {"AddressAutoComplete=1\n",
         {"MAIL FROM:<ann>\r\n", "MAIL FROM:<bob@remote.test>\r\n"},
         {"250 Sender <ann@local.test> Ok\r\n", "250 Sender <bob@remote.test> Ok\r\n"}},
        {"", {"MAIL FROM:<ann>\r\n"}, {"553 Invalid address syntax\r\n"}},
        // Allowed over disallowed, whole addresses without regard to case;
        // refusals from 127.0.0.1 never close the session.
        {kLists,
         {"MAIL FROM:<friend@spam.test>\r\n", "MAIL FROM:<FRIEND@Spam.Test>\r\n",
          "MAIL FROM:<friend@spam.test.evil.test>\r\n", "MAIL FROM:<other@spam.test>\r\n",
          "MAIL FROM:<Boss@Corp.Test>\r\n", "MAIL FROM:<boss@corp.test.example>\r\n", "NOOP\r\n"},
         {"250 Sender <friend@spam.test> Ok\r\n", "250 Sender <FRIEND@Spam.Test> Ok\r\n", notAllowed, notAllowed,
          notAllowed, "250 Sender <boss@corp.test.example> Ok\r\n", "250 Ok\r\n"}},
        // Without its own AllowedFrom the server takes the spam blocker's.
        {"DisallowedFrom=*@spam.test\n[SpamBlocker]\nAllowedFrom=friend@spam.test\n",
         {"MAIL FROM:<friend@spam.test>\r\n", "MAIL FROM:<foe@spam.test>\r\n"},
         {"250 Sender <friend@spam.test> Ok\r\n", notAllowed}},
        {"DisallowedFrom=*@spam.test\nAllowedFrom=\n[SpamBlocker]\nAllowedFrom=friend@spam.test\n",
         {"MAIL FROM:<friend@spam.test>\r\n"},
         {notAllowed}},
        // A refused MAIL ends the transaction an earlier one began.
        {kLists,
         {"MAIL FROM:<friend@spam.test>\r\n", "MAIL FROM:<other@spam.test>\r\n", "DATA\r\n"},
         {"250 Sender <friend@spam.test> Ok\r\n", notAllowed, "503 Bad sequence of commands (specify MAIL first)\r\n"}},
        // Local senders must be users of the database while users exist.
        {kRestricted,
         {"MAIL FROM:<ann@local.test>\r\n", "MAIL FROM:<nobody@local.test>\r\n", "MAIL FROM:<listed@local.test>\r\n",
          "MAIL FROM:<bob@remote.test>\r\n", "MAIL FROM:<>\r\n"},
         {"250 Sender <ann@local.test> Ok\r\n", notAllowed, notAllowed, "250 Sender <bob@remote.test> Ok\r\n",
          "250 Sender <unspecified> Ok\r\n"}},
        {"UserRestrictSend=1\n", {"MAIL FROM:<nobody@local.test>\r\n"}, {"250 Sender <nobody@local.test> Ok\r\n"}},
        // An authenticated user sends as its address or alias (whatever the
        // lists say), as nobody else; unauthenticated sessions are not bound.
        {kOwnAddresses,
         {carlLogin, "MAIL FROM:<carl@local.test>\r\n", "MAIL FROM:<C.Smith@local.test>\r\n",
          "MAIL FROM:<ann@local.test>\r\n", "MAIL FROM:<bob@remote.test>\r\n", "MAIL FROM:<>\r\n"},
         {"235 Authentication successful\r\n", "250 Sender <carl@local.test> Ok\r\n",
          "250 Sender <C.Smith@local.test> Ok\r\n", notAllowed, notAllowed, notAllowed}},
        {kOwnAddresses,
         {"MAIL FROM:<ann@local.test>\r\n", "MAIL FROM:<c.smith@local.test>\r\n"},
         {"250 Sender <ann@local.test> Ok\r\n", notAllowed}},
        // A login two minutes ago from this address makes dora's session
        // authenticated, which then may send as dora only; eve's login came
        // from elsewhere and fred's is too old.
        {kAutoLogin,
         {"MAIL FROM:<dora@local.test>\r\n", "MAIL FROM:<ann@local.test>\r\n"},
         {"250 Sender <dora@local.test> Ok\r\n", notAllowed}},
        {kAutoLogin,
         {"MAIL FROM:<eve@local.test>\r\n", "MAIL FROM:<ann@local.test>\r\n", "MAIL FROM:<fred@local.test>\r\n",
          "MAIL FROM:<ann@local.test>\r\n"},
         {"250 Sender <eve@local.test> Ok\r\n", "250 Sender <ann@local.test> Ok\r\n",
          "250 Sender <fred@local.test> Ok\r\n", "250 Sender <ann@local.test> Ok\r\n"}},
        {"AuthRestrict=1\n",
         {"MAIL FROM:<dora@local.test>\r\n", "MAIL FROM:<ann@local.test>\r\n"},
         {"250 Sender <dora@local.test> Ok\r\n", "250 Sender <ann@local.test> Ok\r\n"}},
    };
    // Cases under the same lines run together.
    std::map<std::string, std::vector<size_t>> byLines;
    std::vector<std::string> order;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!byLines.count(cases[i].lines))
            order.push_back(cases[i].lines);
        byLines[cases[i].lines].push_back(i);
    }
    for (const std::string& lines : order) {
        Configure(lines);
        server->Lines().lines.clear();
        std::vector<std::vector<std::string>> sends;
        for (size_t i : byLines[lines])
            sends.push_back(WithResets(cases[i]).sends);
        auto answers = Dialogues(sends);
        ASSERT_EQ(answers.size(), sends.size()) << lines;
        for (size_t k = 0; k < sends.size(); ++k) {
            const MailCase c = WithResets(cases[byLines[lines][k]]);
            ASSERT_EQ(answers[k].size(), c.replies.size() + 1) << lines << c.sends[0];
            for (size_t j = 0; j < c.replies.size(); ++j)
                EXPECT_EQ(answers[k][j + 1], c.replies[j]) << lines << c.sends[j];
        }
        if (lines == kAutoLogin) {
            EXPECT_TRUE(server->Lines().Has(
                "Sender dora@local.test (127.0.0.1) authenticated 2 minutes ago and so can send and relay"));
            EXPECT_FALSE(AnyLineStarts(server->Lines(), "Sender eve@local.test (127.0.0.1) authenticated"));
            EXPECT_FALSE(AnyLineStarts(server->Lines(), "Sender fred@local.test (127.0.0.1) authenticated"));
        }
        if (lines == kLists) {
            EXPECT_TRUE(server->Lines().Has("Sender <friend@spam.test> matched allowed sender 'friend@spam.test'"));
            EXPECT_TRUE(server->Lines().Has("Sender <other@spam.test> matches blocked senders list, entry '*spam*'"));
            EXPECT_TRUE(server->Lines().Has("127.0.0.1 Sender <other@spam.test> rejected: '553 Sender not allowed'"));
        }
        if (lines == kOwnAddresses)
            EXPECT_TRUE(server->Lines().Has(
                "127.0.0.1 Sender <ann@local.test> rejected: '553 Sender does not match authenticated users addresses'"));
    }
}

TEST_F(SMTPMail, SwaksSendsTheNullAndAnAllowedSender)
{
    Configure("DisallowedFrom=*@spam.test\nAllowedFrom=friend@spam.test\n");
    struct Case {
        const char* from;
        const char* reply;
    };
    const Case cases[] = {
        {"<>", "<-  250 Sender <unspecified> Ok"},
        {"friend@spam.test", "<-  250 Sender <friend@spam.test> Ok"},
        {"foe@spam.test", "<** 553 Sender not allowed"},
    };
    for (const Case& c : cases) {
        ToolResult run = Swaks({"--from", c.from, "--to", "ann@local.test", "--quit-after", "MAIL"});
        EXPECT_NE(run.output.find(c.reply), std::string::npos) << c.from << "\n" << run.output;
    }
}

// Python's smtplib, a real client, sends MAIL parameters as given, here in
// lower and mixed case: they count as in capitals.
TEST_F(SMTPMail, SmtplibParametersAreReadInAnyCase)
{
    Configure("MaxMessageSize=10240\n");
    static constexpr char kScript[] = R"PY(
import smtplib, sys
port = int(sys.argv[1])
for case in sys.argv[2:]:
    with smtplib.SMTP('127.0.0.1', port, timeout=20) as s:
        s.ehlo('client.test')
        code, text = s.mail('bob@remote.test', case.split())
        print(code, text.decode())
)PY";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"size=100 body=8bitmime", "250 Sender <bob@remote.test> and extensions (SIZE=100) Ok"},
        {"size=99999999", "552 Message size exceeds fixed maximum message size: 10485760 bytes"},
        {"Body=7bit Size=10485761", "552 Message size exceeds fixed maximum message size: 10485760 bytes"},
    };
    std::vector<std::string> arguments = {std::to_string(port)};
    for (const auto& c : cases)
        arguments.push_back(c.first);
    const std::vector<std::string> replies = PythonLines(kScript, arguments);
    ASSERT_EQ(replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(replies[i], cases[i].second) << cases[i].first;
}

// Steps a session without a socket as the multiplexer would, every reply
// taken as sent; the replies it gave.
std::string Settle(CSMTPServerConnection& session)
{
    std::string replies;
    for (int steps = 0; steps < 16 && session.IsActive(); ++steps) {
        if (session.send.text.length > 0)
            replies.append(session.send.text.data, static_cast<size_t>(session.send.text.length));
        session.send.Empty();
        session.sending = 0;
        const int32_t before = session.GetState();
        session.GetStateMachine()->Step();
        if (session.GetState() == before && session.send.text.length == 0)
            break;
    }
    return replies;
}

std::string Say(CSMTPServerConnection& session, const char* line)
{
    session.receive.AppendSz(line);
    session.receiving = 1;
    return Settle(session);
}

// Connects session as a client of 127.0.0.1 and greets it with HELO.
void GreetFromLoopback(CSMTPServerConnection& session)
{
    session.Init();
    auto* peer = new CServerSocket;
    peer->peerAddress.AppendSz("127.0.0.1");
    session.SetSocket(peer);
    session.SetState(SMTP_CONNECT);
    Settle(session);
    Say(session, "HELO client.test\r\n");
}

TEST_F(SMTPMail, TheMessageOfAMailIsNamedByCountryTimeSenderAndCounter)
{
    Configure("");
    serving.reset();
    const std::string csv = folder->Write("ranges.csv", "\"2130706432\",\"2147483647\",\"ripe\",\"0\",\"GB\",\"GBR\","
                                                       "\"United Kingdom\"\n");
    CIPLocation located;
    ASSERT_EQ(located.ImportCSV(csv.c_str()), kLocatorOk);
    CIPLocation unlocated;
    struct Case {
        CIPLocation* table;
        const char* from;
        const char* sender;   // on the message and in X-Sender:
        std::string country;  // what the name begins with
    };
    const Case cases[] = {
        {&located, "<Bob@Remote.test>", "Bob@Remote.test", "GB"},
        {&unlocated, "<bob@remote.test>", "bob@remote.test", "UU"},
        {nullptr, "<bob@remote.test>", "bob@remote.test", ""},
        {nullptr, "<>", "", ""},
    };
    for (const Case& c : cases) {
        server->ipLocation = c.table;
        CSMTPServerConnection session(server, SessionTime);
        GreetFromLoopback(session);
        const uint32_t number = server->NextMessageNumber() + 1;
        const std::string reply = Say(session, (std::string("MAIL FROM:") + c.from + "\r\n").c_str());
        EXPECT_EQ(reply.substr(0, 3), "250") << reply;
        ASSERT_TRUE(session.transaction.open);
        ASSERT_NE(session.transaction.message, nullptr);
        CStoreEmail& message = *session.transaction.message;
        CStr name;
        name.Format("%s%x%x_%x.local.test@[127.0.0.1]", c.country.c_str(), static_cast<unsigned>(kSessionTime),
                    HashString(c.sender, 0, 255), number % 4095);
        EXPECT_STREQ(message.GetName(), name.data) << c.from;
        EXPECT_STREQ(message.clientIP.data, "127.0.0.1");
        EXPECT_STREQ(message.headerBlock.EditedValue("X-Originating-IP:"), "127.0.0.1");
        const char* xSender = message.headerBlock.EditedValue("X-Sender:");
        EXPECT_STREQ(xSender ? xSender : "", c.sender);
        EXPECT_STREQ(message.envelope.GetHelo(), "client.test");
        EXPECT_EQ(message.envelope.GetReceivedTime(), kSessionTime);
        const char* sender = message.envelope.GetSender() ? message.envelope.GetSender()->GetAddress() : nullptr;
        EXPECT_STREQ(sender ? sender : "", c.sender);
        EXPECT_EQ(session.countryCode, c.country);
        // RSET lets the message go.
        EXPECT_EQ(Say(session, "RSET\r\n"), "250 Ok resetting state\r\n");
        EXPECT_EQ(session.transaction.message, nullptr);
        session.Disconnect();
    }
    server->ipLocation = nullptr;
}

// The message counter starts again with each server: one started again within
// the second its predecessor was killed makes the names that one made. A name
// whose file is in the In store is passed over, so the new message never takes
// the place of one already acknowledged.
TEST_F(SMTPMail, ANameWhoseMessageIsInTheInStoreIsPassedOver)
{
    Configure("");
    serving.reset();
    CEmailStore in;
    ASSERT_EQ(in.Open("In Store", folder->Path("in").c_str(), false, -1), 0);
    server->inStore = &in;
    const uint32_t next = server->NextMessageNumber() + 1;
    const unsigned hash = HashString("bob@remote.test", 0, 255);
    CStr taken;
    taken.Format("%x%x_%x.local.test@[127.0.0.1]", static_cast<unsigned>(kSessionTime), hash, next % 4095);
    const std::string planted = in.Files().GetPath(taken.data, false);
    const std::string acknowledged = "an acknowledged message";
    { std::ofstream(planted, std::ios::binary) << acknowledged; }

    CSMTPServerConnection session(server, SessionTime);
    GreetFromLoopback(session);
    const std::string reply = Say(session, "MAIL FROM:<bob@remote.test>\r\n");
    EXPECT_EQ(reply.substr(0, 3), "250") << reply;
    ASSERT_NE(session.transaction.message, nullptr);
    CStr expected;
    expected.Format("%x%x_%x.local.test@[127.0.0.1]", static_cast<unsigned>(kSessionTime), hash, (next + 1) % 4095);
    EXPECT_STREQ(session.transaction.message->GetName(), expected.data);
    std::ifstream kept(planted, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), acknowledged);
    session.Disconnect();
    server->inStore = nullptr;
}

}  // namespace
