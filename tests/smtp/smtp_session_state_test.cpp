// What a session reports and keeps without a client: the status labels and
// XML (values escaped), the hour a client address stays blocked and the
// hour its failed logins count over.
#include "smtp_server_fixture.h"

#include "smtp/smtp_auth_failure_table.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

namespace {

class SMTPSessionState : public SMTPServerSuite {};

TEST_F(SMTPSessionState, StatusLabelsAndEscapedEnvelope)
{
    std::unique_ptr<CMultiplexerConnection> made(server->CreateConnection());
    auto* session = static_cast<CSMTPServerConnection*>(made.get());
    session->Init();
    const std::pair<int32_t, const char*> labels[] = {
        {SMTP_CONNECT, "Connecting"}, {SMTP_GREETING, "Greeting"}, {SMTP_STARTTLS, "STARTTLS"},
        {SMTP_EHLO, "EHLO"},          {SMTP_MAIL, "MAILFROM"},     {SMTP_RCPT, "RCPTTO"},
        {SMTP_DATACOMMAND, "DATA..."}, {SMTP_PROCESS_DATA, "DATA.."}, {SMTP_SENDERID_WAIT, "DKIM AWAIT DATA"},
        {SMTP_QUIT, "QUIT"},          {SMTP_SENDCOMMANDUNKNOWN, "Unknown"},
    };
    for (const auto& [id, label] : labels) {
        session->SetStatus(id);
        CStr xml;
        session->WriteStatusXML(xml);
        EXPECT_EQ(std::string(xml.data), std::string("<status>") + label + "</status>") << id;
    }
    // The command-wait state keeps the label.
    session->SetStatus(SMTP_WAITCOMMAND);
    CStr kept;
    session->WriteStatusXML(kept);
    EXPECT_STREQ(kept.data, "<status>Unknown</status>");

    session->SetStatus(SMTP_DATA);
    session->transaction.open = true;
    session->transaction.sender.Parse("<a&b>\"x\"@example.org");
    session->transaction.recipients = {"c<d>@local.test", "e&f@local.test"};
    CStr xml;
    session->WriteStatusXML(xml);
    EXPECT_STREQ(xml.data,
                 "<status>DATA</status><sndr>&lt;a&amp;b&gt;&quot;x&quot;@example.org</sndr>"
                 "<rcpt>c&lt;d&gt;@local.test,e&amp;f@local.test</rcpt><data>-</data><login>anonymous</login>");
}

TEST(SMTPBlockedIPTable, AnAddressStaysBlockedForAnHour)
{
    CBlockedIPTable table;
    table.Block("198.18.0.5", 1000);
    table.Block("198.18.0.6", 2000);
    EXPECT_TRUE(table.IsBlocked("198.18.0.5", 1000 + 3600));
    EXPECT_FALSE(table.IsBlocked("198.18.0.5", 1000 + 3601));
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_FALSE(table.IsBlocked("198.18.0.7", 2000));
    // Blocking again starts the hour afresh, and purges what has expired.
    table.Block("198.18.0.6", 5000);
    EXPECT_TRUE(table.IsBlocked("198.18.0.6", 8600));
    table.Block("198.18.0.8", 9000);
    EXPECT_EQ(table.Count(), 1u);
}

TEST(SMTPAuthFailureTable, AnAddressCountsOverItsHourWithinTheTablesRoom)
{
    CAuthFailureTable table;
    table.SetMaxAddresses(2);
    // Case does not matter; the hour starts with the first failure.
    EXPECT_EQ(table.Add("fe80::A", 1000), 1);
    EXPECT_EQ(table.Add("FE80::a", 1000 + 3600), 2);
    EXPECT_EQ(table.Add("fe80::a", 1000 + 3601), 1);
    EXPECT_EQ(table.Add("198.18.0.5", 5000), 1);
    EXPECT_EQ(table.Add("198.18.0.5", 5001), 2);
    // Full: the count whose hour began first goes to make room.
    EXPECT_EQ(table.Add("198.18.0.6", 5002), 1);
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.Add("198.18.0.5", 5003), 3);
    EXPECT_EQ(table.Add("fe80::a", 5004), 1);
    EXPECT_EQ(table.Add("198.18.0.6", 5005), 2);
    // Expired hours are forgotten before any fresh count.
    EXPECT_EQ(table.Add("198.18.0.7", 9000), 1);
    EXPECT_EQ(table.Count(), 1u);
}

}  // namespace
