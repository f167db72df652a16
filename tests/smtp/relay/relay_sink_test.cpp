// The relay delivering to Postfix's smtp-sink: what arrives (envelope,
// HELO, the message), where the message goes afterwards, one connection per
// endpoint, and the failures smtp-sink injects at each command.
#include "tests/smtp/relay_fixture.h"
#include "tests/support/net/quarn_program.h"

#include "message/session_meta.h"

namespace {

class RelaySinkTest : public RelayFixture {
protected:
    void SetUp() override
    {
        RelayFixture::SetUp();
        if (!ProgramAvailable(SinkServer::kProgram))
            GTEST_SKIP() << "smtp-sink (postfix) is not installed";
    }

    // Starts smtp-sink with options and routes remote.test and other.test
    // to it; extra goes into [SMTPSender].
    void StartSink(const std::vector<std::string>& options, const std::string& extra = "")
    {
        std::string error;
        ASSERT_TRUE(sink.Start(folder, options, error)) << error;
        const std::string server = "127.0.0.1:" + std::to_string(sink.port);
        Configure("DomainRoutes=remote.test:" + server + ",other.test:" + server + "\n" + extra);
    }

    SinkServer sink;
};

TEST_F(RelaySinkTest, DeliversOneMessageAndKeepsItInTheSentStore)
{
    StartSink({}, "StoreSent=1\nSMTPLogging=1\n");
    Queue("m1", OutgoingMessage("first", "Hello there\r\n"), "sender@local.test",
          {"one@remote.test", "two@remote.test"});
    ASSERT_TRUE(Drain());
    std::vector<std::string> dumps = sink.Dumps();
    relay->ProtocolLog()->Flush(1);
    ASSERT_EQ(dumps.size(), 1u) << relay->Text() << ReadText("logs/SMTPOut.log");
    const std::string& dump = dumps[0];
    EXPECT_NE(dump.find("X-Helo-Args: relay.local.test\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Mail-Args: <sender@local.test>\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Rcpt-Args: <one@remote.test>\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Rcpt-Args: <two@remote.test>\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Subject: first\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nHello there\n"), std::string::npos) << dump;
    // This server's own Received: line leads the header.
    EXPECT_NE(dump.find("Received: from client.example ([192.0.2.7]) by local.test (["), std::string::npos) << dump;
    EXPECT_EQ(Count(CMailStores::kSent), 1);
    std::unique_ptr<CStoreEmail> sent = Only(CMailStores::kSent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->CountDeliveredRecipients(), 2);
    EXPECT_TRUE(relay->Logged("Sent email <m1>"));
}

// A bare CR in the message goes out as CR LF, as a bare LF does: the next
// hop sees only CR LF line ends, and a dot after a bare CR is a stuffed data
// line there, never an end of data that turns the rest into commands.
TEST_F(RelaySinkTest, BareCRGoesOutAsCRLFAndSmugglesNoCommand)
{
    StartSink({});
    Queue("m1",
          OutgoingMessage("smuggle", "line\r.\r\nMAIL FROM:<evil@remote.test>\r\nRCPT TO:<victim@other.test>\r\n"
                                     "DATA\r\nsmuggled\r\n.\r\nend\rof\r\n"),
          "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(Drain());
    const std::vector<std::string> dumps = sink.Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const std::string& dump = dumps[0];
    // smtp-sink takes only a line's last CR off: any other CR would stay.
    EXPECT_EQ(dump.find('\r'), std::string::npos) << dump;
    EXPECT_NE(dump.find("X-Mail-Args: <sender@local.test>\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("X-Mail-Args: <evil@remote.test>"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("X-Rcpt-Args: <victim@other.test>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nline\n.\nMAIL FROM:<evil@remote.test>\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nsmuggled\n.\nend\nof\n"), std::string::npos) << dump;
    EXPECT_TRUE(relay->Logged("Email contained unmatched CR at end of line 'line', correcting")) << relay->Text();
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0);
}

// What a failure at one command leaves in the failed message's error text
// (no retries, kept in the Error store): smtp-sink's -f answers 5xx, -r
// 4xx, -q closes without a word, -Q says 421 and closes. Every case ends
// by what the server did: the sessions' clock stands, so none times out.
struct SinkFailure {
    std::vector<std::string> options;
    std::string expected;  // in the error text, once per recipient
};

class RelaySinkFailureTest : public RelaySinkTest, public ::testing::WithParamInterface<SinkFailure> {};

TEST_P(RelaySinkFailureTest, ReachesItsResultAtOnce)
{
    const SinkFailure& c = GetParam();
    StartSink(c.options, "Timeout=60\nMaxRetry=0\nStoreErrors=1\nMaxRetryAction=ErrorStore\n");
    StandSessionClock();
    Queue("f1", OutgoingMessage("failing", "Body\r\n"), "sender@local.test", {"one@remote.test", "two@remote.test"});
    ASSERT_TRUE(Drain(60000)) << relay->Text();
    std::unique_ptr<CStoreEmail> failed = Only(CMailStores::kError);
    ASSERT_TRUE(failed) << relay->Text();
    const std::string error = failed->metaValues.Get("error") ? failed->metaValues.Get("error") : "";
    EXPECT_EQ(error.rfind("Error: delivery failed", 0), 0u) << error;
    size_t found = 0;
    for (size_t at = error.find(c.expected); at != std::string::npos; at = error.find(c.expected, at + 1))
        ++found;
    EXPECT_EQ(found, 2u) << error << "\n" << relay->Text();
    if (c.options[1] != ".")
        EXPECT_TRUE(sink.Dumps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RelaySinkFailureTest,
    ::testing::Values(SinkFailure{{"-f", "CONNECT"}, " - Failed: 5"}, SinkFailure{{"-r", "CONNECT"}, " - Failed: 4"},
                      SinkFailure{{"-r", "HELO,EHLO"}, " - Failed: 4"}, SinkFailure{{"-f", "HELO,EHLO"}, " - Failed: 5"},
                      SinkFailure{{"-r", "MAIL"}, " - Failed: 4"},
                      SinkFailure{{"-f", "MAIL"}, " - Permanent Failure: 5"},
                      SinkFailure{{"-f", "RCPT"}, " - Permanent Failure: 5"},
                      SinkFailure{{"-r", "RCPT"}, " - Failed (comms): 4"},
                      SinkFailure{{"-f", "DATA"}, " - Failed: Error response received for DATA command"},
                      SinkFailure{{"-r", "DATA"}, " - Failed: Error response received for DATA command"},
                      SinkFailure{{"-f", "."}, " - Permanent Failure: 5"}, SinkFailure{{"-r", "."}, " - Failed: 4"},
                      SinkFailure{{"-q", "MAIL"}, " - Failed (comms): Communicating with server"},
                      SinkFailure{{"-Q", "RCPT"}, " - Failed (comms): "}));

// A server that answers late is left after the time-out; its recipients
// failed for lack of a connection and the message waits in the Retry store.
// The sessions' clock stands until the relay waits for the answer to RCPT,
// then moves on past the time-out of a second: the answer, ten minutes
// late, cannot come first however slow the machine.
TEST_F(RelaySinkTest, AServerSlowerThanTheTimeOutIsLeftAndTheMessageRetried)
{
    StartSink({"-W", "RCPT:600"}, "Timeout=1\n");
    StandSessionClock();
    Queue("slow", OutgoingMessage("slow", "Body\r\n"), "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(PollUntilIn(CSMTPClientConnection::kWaitRcptToResp)) << relay->Text();
    MoveSessionClock(2);
    ASSERT_TRUE(Drain(60000)) << relay->Text();
    EXPECT_EQ(Count(CMailStores::kRetry), 1);
    EXPECT_TRUE(relay->Logged("Communicating with server 127.0.0.1:" + std::to_string(sink.port))) << relay->Text();
    std::unique_ptr<CStoreEmail> retried = Only(CMailStores::kRetry);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->retryCount, 1);
}

// A server without ESMTP refuses EHLO; the session greets it with HELO,
// however the configured greeting spells the command.
TEST_F(RelaySinkTest, EhloRefusedFallsBackToHelo)
{
    StartSink({"-e"}, "HeloLine=ehlo relay.local.test\nESMTP=1\n");
    Queue("old", OutgoingMessage("old", "Body\r\n"), "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    std::vector<std::string> dumps = sink.Dumps();
    ASSERT_EQ(dumps.size(), 1u) << relay->Text();
    EXPECT_NE(dumps[0].find("X-Client-Proto: SMTP\n"), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[0].find("X-Helo-Args: relay.local.test\n"), std::string::npos) << dumps[0];
    EXPECT_TRUE(relay->Logged("EHLO refused by server")) << relay->Text();
}

// smtp-sink offers no TLS; named STARTTLS.test, its EHLO greeting line
// holds the word, which announces nothing: the message goes in clear.
TEST_F(RelaySinkTest, AGreetingNamingStartTLSAnnouncesNothing)
{
    StartSink({"-h", "STARTTLS.test"}, "HeloLine=EHLO relay.local.test\nTLS=1\n");
    Queue("clear", OutgoingMessage("clear", "Body\r\n"), "sender@local.test", {"one@remote.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    std::vector<std::string> dumps = sink.Dumps();
    ASSERT_EQ(dumps.size(), 1u) << relay->Text();
    EXPECT_NE(dumps[0].find("X-Client-Proto: ESMTP\n"), std::string::npos) << dumps[0];
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0) << relay->Text();
}

// Recipients of a single-recipient domain travel in destinations of their
// own; the second destination on the same endpoint goes on at MAIL FROM on
// the connection the first one opened.
TEST_F(RelaySinkTest, OneEndpointOneConnection)
{
    StartSink({}, "SingleRcptDomains=remote.test\nSMTPLogging=1\nConnections=1\n");
    Queue("two", OutgoingMessage("two", "Body\r\n"), "sender@local.test",
          {"one@remote.test", "two@remote.test", "three@other.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    relay->ProtocolLog()->Flush(1);
    const std::string log = ReadText("logs/SMTPOut.log");
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("->220 "), 1u) << log;
    EXPECT_EQ(count("HLO relay.local.test"), 1u) << log;
    EXPECT_EQ(count("<-MAIL FROM:"), 3u) << log;
    EXPECT_EQ(sink.Dumps().size(), 3u);
    EXPECT_EQ(Count(CMailStores::kSent) + Count(CMailStores::kRetry) + Count(CMailStores::kError), 0);
}

// SendAllToHost takes the place of the mail server and of the smart host,
// so that mail for a local domain and for any other goes to its host;
// without it the mail server is the configured one again and there is no
// smart host.
TEST_F(RelaySinkTest, SendAllToHostTakesEveryMessageWhileSet)
{
    std::string error;
    ASSERT_TRUE(sink.Start(folder, {}, error)) << error;
    const std::string port = std::to_string(sink.port);
    Configure("Host=192.0.2.1\nPort=2599\nSendAllToHost=127.0.0.1\n"
              "SendAllToPort=" + port + "\n");
    EXPECT_STREQ(relay->MailServer().host.data, "127.0.0.1");
    EXPECT_EQ(relay->MailServer().port, sink.port);
    EXPECT_STREQ(relay->SmartHost().host.data, "127.0.0.1");
    EXPECT_EQ(relay->SmartHost().port, sink.port);
    Queue("all", OutgoingMessage("all", "Body\r\n"), "sender@local.test",
          {"here@local.test", "there@remote.test", "far@else.test"});
    ASSERT_TRUE(Drain()) << relay->Text();
    std::string all;
    for (const std::string& dump : sink.Dumps())
        all += dump;
    for (const char* recipient : {"here@local.test", "there@remote.test", "far@else.test"})
        EXPECT_NE(all.find(std::string("X-Rcpt-Args: <") + recipient + ">\n"), std::string::npos) << recipient << all;
    EXPECT_EQ(Count(CMailStores::kRetry) + Count(CMailStores::kError), 0);

    Configure("Host=192.0.2.1\nPort=2599\n");
    EXPECT_STREQ(relay->MailServer().host.data, "192.0.2.1");
    EXPECT_EQ(relay->MailServer().port, 2599);
    EXPECT_TRUE(!relay->SmartHost().host.data || !*relay->SmartHost().host.data);
}

// The real quarn's load tester: each subfolder's messages (its tree) go to
// the recipient named after it, the stores' own folders left out, and a
// ".." in a sender becomes ".".
TEST_F(RelaySinkTest, TheLoadTesterSendsEachSubfolderToItsRecipient)
{
    std::string error;
    ASSERT_TRUE(sink.Start(folder, {}, error)) << error;
    auto put = [&](const std::string& subfolder, const std::string& id, const std::string& sender) {
        std::filesystem::create_directories(folder.Path(subfolder));
        CEmailStore store;
        ASSERT_EQ(store.Open("Load", folder.Path(subfolder + "/").c_str(), false, -1), kStorageOk);
        CStoreEmail email;
        AttachRaw(email, OutgoingMessage(id, "Load body\r\n"));
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender(sender.c_str());
        email.envelope.AddRecipient("someone@else.test");
        ASSERT_EQ(store.Add(&email), kStorageOk);
    };
    put("dirs/alice", "l1", "a..b@local.test");
    put("dirs/alice/deeper", "l2", "c@local.test");
    put("dirs/bob", "l3", "d@local.test");
    put("dirs/emailqueue", "l4", "e@local.test");
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    const ProgramRun run = RunQuarn({"-smtpsenddirs", "-server", "127.0.0.1", "-port", std::to_string(sink.port), "-dir",
                                     folder.Path("dirs"), "-domain", "load.test", "-sockets", "2"},
                                    folder.Path(), {}, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    std::vector<std::string> dumps = sink.Dumps();
    ASSERT_EQ(dumps.size(), 3u) << run.output << run.error;
    std::string all;
    for (const std::string& dump : dumps)
        all += dump;
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("X-Rcpt-Args: <alice@load.test>\n"), 2u) << all;
    EXPECT_EQ(count("X-Rcpt-Args: <bob@load.test>\n"), 1u) << all;
    EXPECT_EQ(count("X-Mail-Args: <a.b@local.test>\n"), 1u) << all;
    EXPECT_EQ(count("someone@else.test>"), 0u) << all;
}

// The relay declares BODY=8BITMIME to a server that announces 8BITMIME for
// a message that came so declared or holds 8-bit bytes, and the bytes go
// out as they are; to a server that does not announce it, nothing is
// declared.
TEST_F(RelaySinkTest, EightBitMessagesAreDeclaredAndSentAsTheyAre)
{
    struct Case {
        const char* subject;
        std::string body;
        const char* declared;  // the message's meta value; null: none
        bool announced;        // the sink announces 8BITMIME
        bool body8Bit;         // BODY=8BITMIME is expected on the MAIL line
    };
    const Case cases[] = {
        {"eight", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\r\n", nullptr, true, true},
        {"seven", "plain text\r\n", nullptr, true, false},
        {"declared", "plain text\r\n", "8BITMIME", true, true},
        {"unannounced", "Gr\xc3\xbc\xc3\x9f" "e\r\n", nullptr, false, false},
    };
    for (const Case& c : cases) {
        sink.Stop();
        std::vector<std::string> options = {};
        if (!c.announced)
            options.push_back("-8");
        StartSink(options, "ESMTP=1\n");
        const size_t before = sink.Dumps().size();
        if (c.declared)
            Queue(c.subject, OutgoingMessage(c.subject, c.body), "sender@local.test", {"one@remote.test"},
                  {{kMetaBodyType, c.declared}});
        else
            Queue(c.subject, OutgoingMessage(c.subject, c.body), "sender@local.test", {"one@remote.test"});
        ASSERT_TRUE(Drain()) << c.subject << relay->Text();
        const std::vector<std::string> dumps = sink.Dumps();
        ASSERT_EQ(dumps.size(), before + 1) << c.subject << relay->Text();
        const std::string& dump = dumps.back();
        const size_t args = dump.find("X-Mail-Args: <sender@local.test> SIZE=");
        ASSERT_NE(args, std::string::npos) << dump;
        const std::string mailLine = dump.substr(args, dump.find('\n', args) - args);
        EXPECT_EQ(mailLine.find(" BODY=8BITMIME") != std::string::npos, c.body8Bit) << c.subject << ": " << mailLine;
        // The sink writes line ends as LF.
        std::string body = c.body;
        body.replace(body.find("\r\n"), 2, "\n");
        EXPECT_NE(dump.find("\n\n" + body), std::string::npos) << c.subject << ": " << dump;
    }
}

}  // namespace
