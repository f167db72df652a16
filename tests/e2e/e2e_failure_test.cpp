// The flow's failure roads: a server that answers 4xx for a while gets the
// message on a later try, once; a server that answers 5xx makes the relay
// send the sender a delivery report from the null sender, which python3's
// email package reads as a delivery-status report naming the refused
// recipient and the server's answer, with the message's header returned.
#include "e2e_flow_fixture.h"

TEST_F(E2EFlow, AMessageTheServerPutsOffIsDeliveredOnALaterTry)
{
    const ToolResult run = world->Swaks(
        kRelayClient, {"--from", "ann@local.test", "--to", std::string("pat@") + kFlakyDomain, "--header",
                       "Subject: Flakyword retried"});
    const std::string name = E2EWorld::Received(run);
    ASSERT_FALSE(name.empty()) << run.output;
    // Put off twice: the first try and a retry.
    ASSERT_TRUE(WaitUntil([&] { return world->RelayFailures(name) >= 2; }, 120000)) << world->Logs();
    EXPECT_TRUE(DumpsHolding(*flaky, "Flakyword").empty());
    // The server takes mail again, on the same port.
    const int port = flaky->port;
    flaky->Stop();
    std::string error;
    ASSERT_TRUE(flaky->StartAt(world->folder, "flaky", port, {}, error)) << error;
    std::vector<std::string> dumps;
    EXPECT_TRUE(WaitUntil([&] { return !(dumps = DumpsHolding(*flaky, "Flakyword")).empty(); }, 120000))
        << world->Logs();
    // Once, and only once: nothing is left in flight to go again.
    EXPECT_TRUE(world->AwaitSettled()) << world->Logs();
    dumps = DumpsHolding(*flaky, "Flakyword");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find(std::string("X-Rcpt-Args: <pat@") + kFlakyDomain + ">\n"), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[0].find("X-Mail-Args: <ann@local.test>\n"), std::string::npos) << dumps[0];
    // No report went back, and nothing was kept as failed.
    EXPECT_TRUE(DumpsHolding(world->sink, "Flakyword").empty());
    EXPECT_EQ(world->StoreFiles("emailerror"), 0);
}

TEST_F(E2EFlow, AMessageTheServerRefusesComesBackToItsSenderAsADeliveryReport)
{
    const std::string refused = std::string("quin@") + kRefusingDomain;
    const ToolResult run =
        world->Swaks(kRelayClient, {"--from", "ora@remote.test", "--to", refused, "--header", "Subject: Refusedword"});
    ASSERT_FALSE(E2EWorld::Received(run).empty()) << run.output;
    // The report goes to the sender, through the smart host.
    std::vector<std::string> reports;
    ASSERT_TRUE(WaitUntil(
        [&] {
            reports.clear();
            for (const std::string& dump : DumpsHolding(world->sink, refused))
                if (dump.find("X-Rcpt-Args: <ora@remote.test>\n") != std::string::npos)
                    reports.push_back(dump);
            return !reports.empty();
        },
        120000))
        << world->Logs();
    EXPECT_TRUE(world->AwaitSettled()) << world->Logs();
    ASSERT_EQ(DumpsHolding(world->sink, "X-Rcpt-Args: <ora@remote.test>\n").size(), 1u) << "one report";
    EXPECT_TRUE(DumpsHolding(*refusing, "Refusedword").empty());

    const std::string& report = reports[0];
    // It came from the null sender, as every delivery report does.
    EXPECT_NE(report.find("X-Mail-Args: <>\n"), std::string::npos) << report;

    // python3's email package reads it as RFC 3464 and RFC 6522 lay a
    // report out: no defects, a multipart/report of delivery-status from
    // the mailer daemon whose parts are the text (the configured wording),
    // the delivery status (the report's fields, then the refused
    // recipient's) and the returned header block.
    // The dump is the message after smtp-sink's own header fields.
    const std::string path = world->folder.Write("report.eml", report);
    const ToolResult parsed = RunTool({"/usr/bin/python3", "-c", R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
defects = list(message.defects) + [d for part in message.walk() for d in part.defects]
print('defects', len(defects))
print('type', message.get_content_type(), message.get_param('report-type'), message['MIME-Version'])
print('from', message['From'].addresses[0].addr_spec)
print('to', message['To'])
print('subject', message['Subject'])
parts = list(message.iter_parts())
print('parts', *[part.get_content_type() for part in parts])
print('text', parts[0].get_content().startswith("The email could not be delivered to it's final destination."))
blocks = parts[1].get_payload()
print('mta', blocks[0]['Reporting-MTA'], bool(blocks[0]['Arrival-Date']))
for block in blocks[1:]:
    print('recipient', block['Final-Recipient'], block['Action'], block['Status'], block['Diagnostic-Code'], sep='|')
returned = email.message_from_string(parts[2].get_content(), policy=email.policy.default)
print('returned', returned['Subject'], returned['From'])
)PY",
                                       path},
                                      30000);
    EXPECT_EQ(parsed.output,
              "defects 0\n"
              "type multipart/report delivery-status 1.0\n"
              "from MAILER-DAEMON@local.test\n"
              "to ora@remote.test\n"
              "subject Undeliverable: Refusedword\n"
              "parts text/plain message/delivery-status text/rfc822-headers\n"
              "text True\n"
              "mta dns; local.test True\n"
              "recipient|rfc822; quin@refusing.test|failed|5.3.0|smtp; 500 5.3.0 Error: command failed\n"
              "returned Refusedword ora@remote.test\n")
        << report;
}
