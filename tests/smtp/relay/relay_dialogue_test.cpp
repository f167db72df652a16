// The relay's session against scripted python3 servers: the bytes of the
// message data as they go out (dot-stuffing, repaired line ends, both end
// lines), replies that come in pieces or not at all, garbled replies,
// STARTTLS once, and AUTH PLAIN, LOGIN and CRAM-MD5 against aiosmtpd, with
// credentials never sent in clear to another machine; the HELO lines always
// name this server, and aiosmtpd takes the mail server's default one.
#include "foundation/codecs/base64.h"
#include "smtp/relay/smtp_relay_helo.h"
#include "tests/smtp/relay_fixture.h"
#include "tests/support/net/relay_script_server.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/run_tool.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

class RelayDialogueTest : public RelayFixture {
protected:
    // Starts the scripted server and routes remote.test to it.
    void StartScripted(const std::string& script, const std::string& extra = "")
    {
        std::string error;
        ASSERT_TRUE(server.StartScripted(folder, script, error)) << error;
        Configure("DomainRoutes=remote.test:127.0.0.1:" + std::to_string(server.port) + "\n" + extra);
    }

    // The raw data of the n-th message the scripted server took.
    std::string Data(size_t n)
    {
        const std::string record = server.Record();
        size_t at = 0;
        for (size_t i = 0; i <= n; ++i) {
            at = record.find("<data>", at);
            if (at == std::string::npos)
                return "<none>";
            at += 6;
        }
        return record.substr(at, record.find("</data>\n", at) - at);
    }

    PythonSMTPServer server;
};

TEST_F(RelayDialogueTest, DataIsDotStuffedWithItsLineEndsRepairedAndEndedOnce)
{
    StartScripted("{}");
    // Lines beginning with a dot, bare line feeds, no line end at the end.
    Queue("w1", "Subject: wire\r\n\r\n.hidden\r\nbare\nline\n..two\r\n.\r\nlast", "sender@local.test",
          {"one@remote.test"});
    // Ending with CR LF: the end line follows at once.
    Queue("w2", "Subject: wire2\r\n\r\nfirst\r\n.\r\n", "sender@local.test", {"two@remote.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    std::vector<std::string> data = {Data(0), Data(1)};
    std::sort(data.begin(), data.end());
    // The message ending without a line end got one before the end line.
    const std::string& unended = data[0].find("wire2") == std::string::npos ? data[0] : data[1];
    const std::string& ended = data[0].find("wire2") == std::string::npos ? data[1] : data[0];
    EXPECT_NE(unended.find("\r\n..hidden\r\nbare\r\nline\r\n...two\r\n..\r\nlast\r\n"), std::string::npos)
        << unended;
    EXPECT_EQ(unended.substr(unended.size() - 6), "last\r\n") << unended;
    EXPECT_EQ(ended.substr(ended.size() - 11), "first\r\n..\r\n") << ended;
    EXPECT_TRUE(relay->Logged("Email contained unmatched LF at end of line 'bare', correcting")) << relay->Text();
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0);
}

TEST_F(RelayDialogueTest, RepliesInPiecesAreWaitedFor)
{
    StartScripted(R"({"split": true, "EHLO": "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n"})",
                  "HeloLine=EHLO relay.local.test\n");
    Queue("s1", OutgoingMessage("split", "Body\r\n"), "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    EXPECT_NE(Data(0).find("Body"), std::string::npos) << server.Record();
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0) << relay->Text();
}

// Replies no state expects end the destination at once; silence ends it at
// the time-out. Each leaves the message for a retry. The sessions' clock
// stands, so that no time-out ends a destination that a reply ends however
// slow the machine; once the relay waits for a reply that never comes whole
// the clock moves on past the time-out at each pass.
TEST_F(RelayDialogueTest, GarbledAndMissingRepliesFailTheDestination)
{
    struct Case {
        std::string script;
        std::string logged;
        int32_t silentIn;  // the state waiting for the reply that never comes whole; -1: none
    };
    const std::vector<Case> cases = {
        {R"({"greeting": "hello there\r\n"})", "Unexpected response 'hello there' received to the greeting", -1},
        {R"({"MAIL": "399 what\r\n"})", "Unexpected response '399 what' received to MAIL FROM", -1},
        {R"({"RCPT": "250-partial\r\n"})", "Communicating with server 127.0.0.1:",
         CSMTPClientConnection::kWaitRcptToResp},
        {R"({"DATA": ""})", "Communicating with server 127.0.0.1:", CSMTPClientConnection::kWaitDataReq},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        PythonSMTPServer scripted;
        std::string error;
        ASSERT_TRUE(scripted.StartScripted(folder, c.script, error)) << error;
        Configure("DomainRoutes=remote.test:127.0.0.1:" + std::to_string(scripted.port) + "\nTimeout=60\n");
        StandSessionClock();
        Queue("g-" + std::to_string(scripted.port), OutgoingMessage("odd", "Body\r\n"), "sender@local.test",
              {"one@remote.test"});
        if (c.silentIn >= 0) {
            ASSERT_TRUE(PollUntilIn(c.silentIn)) << relay->Text();
            // A part of the reply read late starts the time-out again.
            while (PollUntilIn(c.silentIn, 0))
                MoveSessionClock(61);
        }
        ASSERT_TRUE(Drain(60000)) << relay->Text();
        EXPECT_TRUE(relay->Logged(c.logged)) << relay->Text();
        EXPECT_EQ(scripted.Record().find("<data>"), std::string::npos);
    }
    EXPECT_EQ(Count(CMailStores::kRetry), static_cast<int32_t>(cases.size()));
}

TEST_F(RelayDialogueTest, StartTLSOnceThenEhloAgain)
{
    ASSERT_EQ(MakeTestCertificate(folder, "relay").exitCode, 0);
    const std::string ehlo = "250-scripted\\r\\n250-STARTTLS\\r\\n250 8BITMIME\\r\\n";
    StartScripted("{\"EHLO\": \"" + ehlo + "\", \"cert\": \"" + folder.Path("certs/relay.pem") + "\", \"key\": \"" +
                      folder.Path("certs/relay.key") + "\"}",
                  "HeloLine=EHLO relay.local.test\nTLS=1\n");
    Queue("t1", OutgoingMessage("tls", "Secret body\r\n"), "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    const std::string record = server.Record();
    size_t starts = 0;
    for (size_t at = record.find("STARTTLS"); at != std::string::npos; at = record.find("STARTTLS", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << record;
    const size_t tls = record.find("<tls>\n");
    ASSERT_NE(tls, std::string::npos) << record << relay->Text();
    EXPECT_EQ(record.find("EHLO relay.local.test\r\n", tls), tls + 6) << record;
    EXPECT_NE(Data(0).find("Secret body"), std::string::npos) << record;
    EXPECT_TRUE(relay->Logged("TLS Started"));
}

// Only an EHLO keyword line announces STARTTLS, in any case: neither the
// greeting text, nor a word inside another line, nor a longer keyword.
TEST_F(RelayDialogueTest, OnlyAnAnnouncedKeywordStartsTLS)
{
    ASSERT_EQ(MakeTestCertificate(folder, "relay").exitCode, 0);
    struct Case {
        const char* ehlo;  // JSON-escaped
        bool tls;
    };
    const Case cases[] = {
        {"250-scripted STARTTLS\\r\\n250 8BITMIME\\r\\n", false},
        {"250-scripted\\r\\n250-X-NOTE ask for STARTTLS\\r\\n250 8BITMIME\\r\\n", false},
        {"250-scripted\\r\\n250-XSTARTTLS\\r\\n250 8BITMIME\\r\\n", false},
        {"250-scripted\\r\\n250-starttls\\r\\n250 8BITMIME\\r\\n", true},
        {"250-scripted\\r\\n250 STARTTLS\\r\\n", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ehlo);
        PythonSMTPServer scripted;
        std::string error;
        ASSERT_TRUE(scripted.StartScripted(folder,
                                           std::string("{\"EHLO\": \"") + c.ehlo + "\", \"cert\": \"" +
                                               folder.Path("certs/relay.pem") + "\", \"key\": \"" +
                                               folder.Path("certs/relay.key") + "\"}",
                                           error))
            << error;
        Configure("DomainRoutes=remote.test:127.0.0.1:" + std::to_string(scripted.port) +
                  "\nHeloLine=EHLO relay.local.test\nTLS=1\n");
        Queue("k" + std::to_string(++n), OutgoingMessage("keyword", "Body\r\n"), "sender@local.test",
              {"one@remote.test"});
        ASSERT_TRUE(Drain()) << relay->Text();
        const std::string record = scripted.Record();
        EXPECT_EQ(record.find("\nSTARTTLS\r\n") != std::string::npos, c.tls) << record;
        EXPECT_EQ(record.find("<tls>\n") != std::string::npos, c.tls) << record;
        EXPECT_NE(record.find("<data>"), std::string::npos) << record << relay->Text();
    }
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0) << relay->Text();
}

// This machine's first IPv4 address outside 127/8; empty when it has none.
std::string OutsideAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

std::string Base64Text(const std::string& text)
{
    CStr encoded;
    Base64Encode(text, encoded, 0);
    return std::string(encoded.View());
}

// A connection stays open for the next message to the same server, which
// goes on at MAIL FROM; the relay ends it with QUIT once the queue is empty.
// A server that closed it meanwhile is dialled anew.
TEST_F(RelayDialogueTest, TheConnectionCarriesTheNextMessageUnlessTheServerClosedIt)
{
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "server closes after each message" : "server keeps the connection");
        PythonSMTPServer scripted;
        std::string error;
        ASSERT_TRUE(scripted.StartScripted(folder, closes ? R"({"closeAfterEnd": true})" : "{}", error)) << error;
        Configure("DomainRoutes=remote.test:127.0.0.1:" + std::to_string(scripted.port) + "\nConnections=1\n");
        for (int i = 0; i < 3; ++i)
            Queue("k" + std::to_string(scripted.port) + "-" + std::to_string(i), OutgoingMessage("kept", "Body\r\n"),
                  "sender@local.test", {"one@remote.test"});
        ASSERT_TRUE(Drain()) << relay->Text();
        const std::string record = scripted.Record();
        auto count = [&](const std::string& needle) {
            size_t n = 0;
            for (size_t at = record.find(needle); at != std::string::npos; at = record.find(needle, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("<data>"), 3u) << record;
        EXPECT_EQ(count("<connect>"), closes ? 3u : 1u) << record;
        EXPECT_EQ(count("HLO relay.local.test"), closes ? 3u : 1u) << record;
        if (!closes)
            EXPECT_EQ(record.substr(record.size() - 6), "QUIT\r\n") << record;
        EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0) << relay->Text();
    }
}

class RelayAuthTest : public RelayFixture {
protected:
    void SetUp() override
    {
        RelayFixture::SetUp();
        if (RunTool({"/usr/bin/python3", "-c", "import aiosmtpd"}).exitCode != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
    }

    // aiosmtpd for ann with Secret-1 on host, with STARTTLS when tls is set.
    void StartAuth(PythonSMTPServer& server, const std::string& host, bool tls)
    {
        std::string cert = "-", key = "-";
        if (tls) {
            ASSERT_EQ(MakeTestCertificate(folder, "auth").exitCode, 0);
            cert = folder.Path("certs/auth.pem");
            key = folder.Path("certs/auth.key");
        }
        std::string error;
        ASSERT_TRUE(server.StartAuth(folder, "ann", "Secret-1", cert, key, host, error)) << error;
    }

    // A sender-route file (a new one per call) sending sender@local.test's
    // mail to address and port with ann's password and mechanism field.
    std::string RouteFile(const std::string& address, int port, const std::string& password,
                          const std::string& mechanism)
    {
        const std::string path = folder.Path("routes-" + std::to_string(++routeFiles) + ".txt");
        std::ofstream file(path);
        file << "sender@local.test," << address << "," << port << ",ann," << password
             << (mechanism.empty() ? "" : "," + mechanism) << "\n";
        file.close();
        chmod(path.c_str(), 0600);
        return path;
    }

    int routeFiles = 0;
};

// Each mechanism against aiosmtpd, which checks the credentials: a sender
// route with PLAIN or LOGIN, the smart host with CRAM-MD5, and a wrong
// password. Over loopback AUTH goes without TLS; the protocol log shows
// the mechanism's name and never what follows it.
TEST_F(RelayAuthTest, PlainLoginAndCramMD5LogInAndAWrongPasswordFails)
{
    struct Case {
        std::string name;
        std::string password;
        std::string mechanism;  // of the sender route; "smart" for the smart host with CRAM-MD5
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"PLAIN", "Secret-1", "plain", true},
        {"LOGIN", "Secret-1", "", true},
        {"CRAM-MD5", "Secret-1", "smart", true},
        {"wrong password", "Secret-2", "PLAIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PythonSMTPServer server;
        StartAuth(server, "127.0.0.1", false);
        const std::string port = std::to_string(server.port);
        if (c.mechanism == "smart")
            Configure("SMTPLogging=1\nUseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" + port +
                      "\nSmartAuthType=CRAMMD5\nSmartAuthUser=ann\nSmartAuthPass=" + c.password + "\n");
        else
            Configure("SMTPLogging=1\nSenderRouteFile=" + RouteFile("127.0.0.1", server.port, c.password, c.mechanism) +
                      "\n");
        Queue("a-" + port, OutgoingMessage("auth", "Body\r\n"), "sender@local.test", {"one@remote.test"});
        if (!Drain()) {
            relay->ProtocolLog()->Flush(1);
            FAIL() << relay->Text() << ReadText("logs/SMTPOut.log");
        }
        if (c.delivered) {
            EXPECT_EQ(server.Record(), "sender@local.test|one@remote.test|ann\n") << relay->Text();
        } else {
            EXPECT_EQ(server.Record(), "");
            EXPECT_TRUE(relay->Logged("received to AUTH PLAIN command from server")) << relay->Text();
        }
    }
    EXPECT_EQ(Count(CMailStores::kRetry), 1);
    relay->ProtocolLog()->Flush(1);
    const std::string log = ReadText("logs/SMTPOut.log");
    EXPECT_EQ(log.find("Secret-"), std::string::npos) << log;
    EXPECT_EQ(log.find(Base64Text(std::string("\0ann\0Secret-1", 13))), std::string::npos) << log;
    EXPECT_EQ(log.find(Base64Text("Secret-1")), std::string::npos) << log;
    for (const char* name : {"<-AUTH PLAIN\r\n", "<-AUTH LOGIN\r\n", "<-AUTH CRAM-MD5\r\n"})
        EXPECT_NE(log.find(name), std::string::npos) << name << "\n" << log;
}

// Towards another machine the credentials wait for TLS: without STARTTLS
// the session goes on without AUTH (and the server refuses the sender);
// with it, AUTH runs under TLS.
TEST_F(RelayAuthTest, CredentialsGoToAnotherMachineOnlyUnderTLS)
{
    const std::string outside = OutsideAddress();
    if (outside.empty())
        GTEST_SKIP() << "this machine has no address outside 127/8";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "with STARTTLS" : "without TLS");
        PythonSMTPServer server;
        StartAuth(server, "0.0.0.0", tls);
        Configure(std::string("TLS=") + (tls ? "1" : "0") + "\nMaxRetry=0\nMaxRetryAction=ErrorStore\nSenderRouteFile=" +
                  RouteFile(outside, server.port, "Secret-1", "PLAIN") + "\n");
        Queue(std::string("o-") + (tls ? "tls" : "plain"), OutgoingMessage("outside", "Body\r\n"), "sender@local.test",
              {"one@remote.test"});
        ASSERT_TRUE(Drain()) << relay->Text();
        if (tls) {
            EXPECT_EQ(server.Record(), "sender@local.test|one@remote.test|ann\n") << relay->Text();
            EXPECT_TRUE(relay->Logged("TLS Started"));
        } else {
            EXPECT_EQ(server.Record(), "");
            EXPECT_TRUE(relay->Logged("AUTH PLAIN to server " + outside + ":" + std::to_string(server.port) +
                                      " skipped: the connection is not encrypted"))
                << relay->Text();
        }
    }
    EXPECT_EQ(Count(CMailStores::kError), 1);
}

// The smart host's certificate is checked: a self-signed one fails the
// STARTTLS before any credentials go, unless SmartSSLVerify turns the check
// off (which is logged as Critical).
TEST_F(RelayAuthTest, TheSmartHostsCertificateIsCheckedUnlessTurnedOff)
{
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checked" : "not checked");
        PythonSMTPServer server;
        StartAuth(server, "127.0.0.1", true);
        Configure("TLS=1\nUseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" + std::to_string(server.port) +
                  "\nSmartAuthType=PLAIN\nSmartAuthUser=ann\nSmartAuthPass=Secret-1\nSmartSSLVerify=" +
                  (verify ? "1" : "0") + "\n");
        Queue(std::string("v-") + (verify ? "1" : "0"), OutgoingMessage("verify", "Body\r\n"), "sender@local.test",
              {"one@remote.test"});
        ASSERT_TRUE(Drain()) << relay->Text();
        if (verify) {
            EXPECT_EQ(server.Record(), "");
            EXPECT_EQ(Count(CMailStores::kRetry), 1) << relay->Text();
            EXPECT_FALSE(relay->Logged("Authentication accepted")) << relay->Text();
            EXPECT_TRUE(relay->Logged("Communicating with server 127.0.0.1:" + std::to_string(server.port) + " ("))
                << relay->Text();
        } else {
            EXPECT_EQ(server.Record(), "sender@local.test|one@remote.test|ann\n") << relay->Text();
            EXPECT_TRUE(relay->Logged("The smart host's certificate is not checked")) << relay->Text();
        }
    }
}

// The greeting names this server whatever its template leaves (RFC 5321
// 4.1.1.1): a bare HELO, or marks that filled in nothing, take the host's
// name, else the primary domain, else the HELO domain.
TEST(RelayHeloLines, EveryGreetingCarriesTheServersName)
{
    const SMTPHeloNames all{"local.test", "helo.test", "mx1.local.test"};
    const SMTPHeloNames noHost{"local.test", "helo.test", ""};
    const SMTPHeloNames heloOnly{"", "helo.test", ""};
    const SMTPHeloNames none{"", "", ""};
    const struct {
        const char* configured;
        const SMTPHeloNames* names;
        bool login;
        const char* local;
        const char* remote;
    } cases[] = {
        {"HELO", &all, false, "HELO mx1.local.test", "HELO mx1.local.test"},
        {"HELO", &all, true, "EHLO mx1.local.test", "HELO mx1.local.test"},
        {"", &noHost, false, "HELO local.test", "HELO local.test"},
        {"ehlo .", &heloOnly, false, "ehlo helo.test", "ehlo helo.test"},
        {"HELO <domain>", &none, false, "HELO localhost", "HELO localhost"},
        {"HELO <domain>", &noHost, false, "HELO local.test", "HELO local.test"},
        {"EHLO relay.local.test", &all, false, "EHLO relay.local.test", "EHLO relay.local.test"},
        {"gateway.<domain>", &all, false, "HELO gateway.local.test", "HELO gateway.local.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(BuildLocalHeloLine(c.configured, *c.names, c.login, nullptr), c.local);
        EXPECT_EQ(BuildRemoteHeloLine(c.configured, *c.names, nullptr, nullptr), c.remote);
    }
}

// The mail server's line left at its default, with AUTH LOGIN to the mail
// server (the greeting turns EHLO): aiosmtpd, which answers a greeting
// without a name 501, takes the local mail at once.
TEST_F(RelayAuthTest, TheMailServerIsGreetedByNameWithTheDefaultLocalLine)
{
    PythonSMTPServer server;
    StartAuth(server, "127.0.0.1", false);
    Configure("SMTPLogging=1\nHost=127.0.0.1\nPort=" + std::to_string(server.port) +
              "\nAuthType=LOGIN\nAuthUser=ann\nAuthPass=Secret-1\n");
    EXPECT_NE(relay->LocalHeloLine().find("EHLO "), std::string::npos) << relay->LocalHeloLine();
    Queue("local-1", OutgoingMessage("local", "Body\r\n"), "sender@local.test", {"l@local.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    EXPECT_EQ(server.Record(), "sender@local.test|l@local.test|ann\n") << relay->Text();
    EXPECT_EQ(Count(CMailStores::kRetry), 0) << relay->Text();
}

}  // namespace
