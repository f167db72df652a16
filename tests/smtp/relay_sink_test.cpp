// The relay delivering to Postfix's smtp-sink: what arrives (envelope,
// HELO, the message), where the message goes afterwards, one connection per
// endpoint, and the failures smtp-sink injects at each command.
#include "tests/smtp/relay_fixture.h"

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
    Queue("m1", RelayMessage("first", "Hello there\r\n"), "sender@local.test",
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
    EXPECT_NE(dump.find("Received: from client.example (192.0.2.7) by local.test ("), std::string::npos) << dump;
    EXPECT_EQ(Count(CMailStores::kSent), 1);
    std::unique_ptr<CStoreEmail> sent = Only(CMailStores::kSent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->CountDeliveredRecipients(), 2);
    EXPECT_TRUE(relay->Logged("Sent email <m1>"));
}

}  // namespace
