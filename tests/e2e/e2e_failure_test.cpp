// The flow's failure roads: a server that answers 4xx for a while gets the
// message on a later try, once; a server that answers 5xx makes the relay
// send the sender a delivery report, which python3's email package reads
// as a report naming the refused recipient and the server's answer.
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(DumpsHolding(world->sink, "X-Rcpt-Args: <ora@remote.test>\n").size(), 1u) << "one report";
    EXPECT_TRUE(DumpsHolding(*refusing, "Refusedword").empty());

    // python3's email package reads it: no defects, a report of a failed
    // delivery naming the recipient and the server's answer.
    // The dump is the message after smtp-sink's own header fields.
    const std::string& report = reports[0];
    const std::string path = world->folder.Write("report.eml", report);
    const ToolResult parsed = RunTool({"/usr/bin/python3", "-c", R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
defects = list(message.defects) + [d for part in message.walk() for d in part.defects]
print('defects', len(defects))
print('to', message['To'])
print('subject', message['Subject'])
text = ''
for part in message.walk():
    if part.get_content_maintype() == 'text':
        text += part.get_content()
    elif part.get_content_type() == 'message/delivery-status':
        text += ''.join(str(block) for block in part.get_payload())
print('names', 'quin@refusing.test' in text)
print('answer', '550' in text or '5.' in text)
)PY",
                                       path},
                                      30000);
    EXPECT_NE(parsed.output.find("defects 0\n"), std::string::npos) << parsed.output << report;
    EXPECT_NE(parsed.output.find("to ora@remote.test"), std::string::npos) << parsed.output;
    EXPECT_NE(parsed.output.find("names True"), std::string::npos) << parsed.output << report;
    EXPECT_NE(parsed.output.find("answer True"), std::string::npos) << parsed.output << report;
}
