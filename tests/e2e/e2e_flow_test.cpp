// Mail in over SMTP from swaks and from a private Postfix, through quarn's
// pipeline into its archive store and out through its relay: each message
// is answered "250 Message received: <name>", found in the archive through
// the administration server's EXPORTQUERYLIST by its subject, sender and
// recipients (a journal report's Bcc recipient too; a logged-in user's
// report is archived as sent, with its own envelope), given back by
// EXPORTGETEMAIL as it was received, and delivered once: to smtp-sink with
// its envelope recipients, and the routed domain's copy into Postfix's
// maildir. A message of 40 MB comes back whole, by EXPORTGETEMAIL and in
// an EXPORT zip. EXPORTSEND and EXPORTFORWARD deliver an archived message
// again. A client that may not relay is refused.
#include "e2e_flow_fixture.h"
#include "foundation/text/string_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// One message a client sends, and where it must be found.
struct FlowMessage {
    const char* what;
    const char* client;                  // the client's address; null: through Postfix
    std::vector<std::string> options;    // swaks options besides the addresses and data
    std::string sender;
    std::vector<std::string> recipients;
    std::string subjectWord;             // a word of the subject that no other message has
    std::string decodedWord;             // another, not ASCII, when the subject has one
    std::string data;                    // the message, CRLF line ends
    // The archived copy's envelope recipients when they are not the
    // message's (a journal report's envelope), and whether the message
    // itself is archived (not a journal report, whose carried message is).
    std::vector<std::string> archivedRecipients;
};

std::string Message(const std::string& header, const std::string& body)
{
    return header + "\r\n" + body;
}

// The message's header fields and body without the fields quarn adds on
// the way (its own trace and origin fields), CRLF line ends.
std::string WithoutAddedFields(const std::string& message)
{
    static const char* const kAdded[] = {"received:", "x-originating-ip:", "x-sender:", "x-tarnwickarchiver:",
                                         "return-path:"};
    std::string out;
    const size_t headerEnd = message.find("\r\n\r\n");
    const std::string header = message.substr(0, headerEnd == std::string::npos ? message.size() : headerEnd + 2);
    bool skipping = false;
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find("\r\n", at);
        end = end == std::string::npos ? header.size() : end + 2;
        const std::string line = header.substr(at, end - at);
        if (line[0] != ' ' && line[0] != '\t') {
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            skipping = std::any_of(std::begin(kAdded), std::end(kAdded),
                                   [&](const char* name) { return lower.rfind(name, 0) == 0; });
        }
        if (!skipping)
            out += line;
        at = end;
    }
    if (headerEnd != std::string::npos)
        out.append(message, headerEnd + 2);
    return out;
}

// The messages of the table: every path into quarn the flow has.
std::vector<FlowMessage> Messages()
{
    const std::string attachment = "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK";
    return {
        {"plain, from the address that may relay", kRelayClient, {}, "ann@local.test", {"bob@remote.test"},
         "Plainword", "",
         Message("From: Ann <ann@local.test>\r\nTo: bob@remote.test\r\nSubject: Plainword greetings\r\n"
                 "Message-ID: <plain@local.test>\r\n",
                 "Hello Bob,\r\n.a line that starts with a dot\r\n..and one with two\r\n\r\nAnn\r\n"),
         {}},
        {"STARTTLS and AUTH from a roaming client, two recipients", kRoamingClient,
         {"--tls", "--auth", "PLAIN", "--auth-user", kRoamingUser, "--auth-password", kRoamingPassword},
         "cy@local.test", {"dora@remote.test", "earl@remote.test"}, "Contractword", "",
         Message("From: cy@local.test\r\nTo: dora@remote.test, earl@remote.test\r\nSubject: Contractword signed\r\n"
                 "Message-ID: <contract@local.test>\r\n",
                 "Signed and sealed.\r\n"),
         {}},
        {"an attachment, to a remote and a routed recipient", kRelayClient, {}, "ann@local.test",
         {"fred@remote.test", "carol@routed.test"}, "Reportword", "",
         Message("From: ann@local.test\r\nTo: fred@remote.test, carol@routed.test\r\nSubject: Reportword for "
                 "November\r\nMessage-ID: <report@local.test>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"b1\"\r\n",
                 "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe report is attached.\r\n--b1\r\n"
                 "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
                     attachment + "\r\n--b1--\r\n"),
         {}},
        {"8-bit subject and body", kRelayClient, {}, "gil@local.test", {"hal@remote.test"},
         "Eightword", "Z\xc3\xbcrich",
         Message("From: gil@local.test\r\nTo: hal@remote.test\r\nSubject: Eightword Caf\xc3\xa9 Z\xc3\xbcrich\r\n"
                 "Message-ID: <eight@local.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n",
                 "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, \xe2\x82\xac 12.\r\n"),
         {}},
        {"an encoded subject", kRelayClient, {}, "ivy@local.test", {"jon@remote.test"}, "Encodedword", "M\xc3\xbcnchen",
         Message("From: ivy@local.test\r\nTo: jon@remote.test\r\nSubject: =?UTF-8?Q?Encodedword_M=C3=BCnchen?=\r\n"
                 "Message-ID: <encoded@local.test>\r\n",
                 "Servus.\r\n"),
         {}},
        {"a journal report from the journal source, with a Bcc recipient", kJournalSource, {},
         "postmaster@local.test", {"journal@local.test"}, "Journalword", "",
         Message("From: Microsoft Exchange <postmaster@local.test>\r\nTo: journal@local.test\r\n"
                 "Subject: Journalword figures\r\nX-MS-Journal-Report: 1\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"jr\"\r\n",
                 "--jr\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSender: kim@local.test\r\n"
                 "Subject: Journalword figures\r\nMessage-Id: <figures@local.test>\r\nTo: lea@remote.test\r\n"
                 "Bcc: hidden@remote.test\r\n\r\n--jr\r\nContent-Type: message/rfc822\r\n\r\n"
                 "From: Kim <kim@local.test>\r\nTo: lea@remote.test\r\nSubject: Journalword figures\r\n"
                 "Message-ID: <figures@local.test>\r\n\r\nThe figures.\r\n--jr--\r\n"),
         {"lea@remote.test", "hidden@remote.test"}},
        {"a journal report from a logged-in user, who is no journal source", kRoamingClient,
         {"--tls", "--auth", "PLAIN", "--auth-user", kRoamingUser, "--auth-password", kRoamingPassword},
         "cy@local.test", {"audit@remote.test"}, "Forgedword", "",
         Message("From: Cy <cy@local.test>\r\nTo: audit@remote.test\r\n"
                 "Subject: Forgedword figures\r\nX-MS-Journal-Report: 1\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"jr\"\r\n",
                 "--jr\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSender: ceo@local.test\r\n"
                 "Subject: Forgedword figures\r\nMessage-Id: <forged@local.test>\r\nTo: lea@remote.test\r\n"
                 "Bcc: hidden@remote.test\r\n\r\n--jr\r\nContent-Type: message/rfc822\r\n\r\n"
                 "From: CEO <ceo@local.test>\r\nTo: lea@remote.test\r\nSubject: Forgedword figures\r\n"
                 "Message-ID: <forged@local.test>\r\n\r\nForged figures.\r\n--jr--\r\n"),
         {}},
        {"through Postfix, which relays through quarn", nullptr, {}, "mo@local.test", {"ned@remote.test"},
         "Postfixword", "",
         Message("From: mo@local.test\r\nTo: ned@remote.test\r\nSubject: Postfixword relayed\r\n"
                 "Message-ID: <postfix@local.test>\r\n",
                 "Relayed by Postfix.\r\n"),
         {}},
    };
}

// The carried message of the journal report: what the archive keeps of it.
std::string CarriedMessage(const std::string& report)
{
    const std::string mark = "Content-Type: message/rfc822\r\n\r\n";
    const size_t start = report.find(mark) + mark.size();
    return report.substr(start, report.rfind("\r\n--jr--") + 2 - start);
}

TEST_F(E2EFlow, EveryMessageIsTakenArchivedFoundAndDeliveredOnce)
{
    const std::vector<FlowMessage> messages = Messages();
    for (const FlowMessage& m : messages) {
        // swaks ends the data with CRLF.CRLF itself: the file lacks the
        // last line's CRLF.
        const std::string file =
            world->folder.Write("sent/" + m.subjectWord + ".eml", m.data.substr(0, m.data.size() - 2));
        std::string to;
        for (const std::string& recipient : m.recipients)
            to += (to.empty() ? "" : ",") + recipient;
        std::vector<std::string> options = m.options;
        options.insert(options.end(), {"--from", m.sender, "--to", to, "--data", file});
        if (m.client) {
            const ToolResult run = world->Swaks(m.client, options);
            EXPECT_FALSE(E2EWorld::Received(run).empty()) << m.what << "\n" << run.output;
            continue;
        }
        // Postfix takes it and hands it to quarn, its relay host.
        std::vector<std::string> argv = {"swaks", "--server", "127.0.0.1", "--port",
                                         std::to_string(world->postfix.port), "--timeout", "60"};
        argv.insert(argv.end(), options.begin(), options.end());
        const ToolResult run = RunTool(argv, 120000);
        EXPECT_NE(run.output.find("250 2.0.0 Ok: queued"), std::string::npos) << run.output;
    }

    for (const FlowMessage& m : messages) {
        SCOPED_TRACE(m.what);
        // Found by its subject, once; then by its sender and by each
        // envelope recipient.
        const std::vector<ArchivedRow> rows = world->QueryUntilFound({{"subj", m.subjectWord}});
        EXPECT_FALSE(rows.empty()) << world->Logs();
        ASSERT_EQ(rows.size(), 1u);
        const ArchivedRow row = rows[0];
        const bool journal = !m.archivedRecipients.empty();
        const std::string sender = journal ? "kim@local.test" : m.sender;
        const std::vector<std::string> recipients = journal ? m.archivedRecipients : m.recipients;
        EXPECT_EQ(row.from, sender);
        auto has = [](const std::vector<ArchivedRow>& found, const std::string& ref) {
            return std::any_of(found.begin(), found.end(), [&](const ArchivedRow& r) { return r.ref == ref; });
        };
        EXPECT_TRUE(has(world->Query({{"sender", sender}}), row.ref)) << sender;
        if (!m.decodedWord.empty())
            EXPECT_TRUE(has(world->Query({{"subj", m.decodedWord}}), row.ref)) << m.decodedWord << " in " << row.subject;
        for (const std::string& recipient : recipients)
            EXPECT_TRUE(has(world->Query({{"rcpt", recipient}}), row.ref)) << recipient;

        // Given back as it came, but for the fields quarn adds.
        const std::string fetched = world->Fetch(row.ref);
        if (m.client)
            EXPECT_EQ(WithoutAddedFields(fetched), journal ? CarriedMessage(m.data) : m.data);
        else
            EXPECT_NE(fetched.find("Subject: Postfixword relayed\r\n"), std::string::npos) << fetched;

        if (journal)
            continue;
        // Delivered once to the sink with its remote recipients, and the
        // routed domain's copy once into the maildir.
        std::vector<std::string> remote, routed;
        for (const std::string& recipient : m.recipients)
            (recipient.ends_with(std::string("@") + kRoutedDomain) ? routed : remote).push_back(recipient);
        std::vector<std::string> dumps;
        EXPECT_TRUE(WaitUntil([&] { return !(dumps = DumpsHolding(m.subjectWord)).empty(); }, 120000))
            << world->Logs();
        // Once nothing is in flight, no second copy can come.
        EXPECT_TRUE(world->AwaitSettled()) << world->Logs();
        dumps = DumpsHolding(m.subjectWord);
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_NE(dumps[0].find("X-Mail-Args: <" + m.sender + ">\n"), std::string::npos) << dumps[0];
        for (const std::string& recipient : remote)
            EXPECT_NE(dumps[0].find("X-Rcpt-Args: <" + recipient + ">\n"), std::string::npos) << dumps[0];
        size_t rcptLines = 0;
        for (size_t at = dumps[0].find("X-Rcpt-Args:"); at != std::string::npos;
             at = dumps[0].find("X-Rcpt-Args:", at + 1))
            ++rcptLines;
        EXPECT_EQ(rcptLines, remote.size()) << dumps[0];
        // The body came through whole (smtp-sink writes LF line ends).
        const std::string body = ReplaceAll(m.data.substr(m.data.find("\r\n\r\n") + 4), "\r\n", "\n");
        EXPECT_NE(dumps[0].find("\n\n" + body), std::string::npos) << dumps[0];
        if (!routed.empty()) {
            std::vector<std::string> delivered;
            EXPECT_TRUE(WaitUntil(
                [&] {
                    delivered.clear();
                    for (const std::string& text : world->postfix.Maildir())
                        if (text.find(m.subjectWord) != std::string::npos)
                            delivered.push_back(text);
                    return !delivered.empty();
                },
                120000))
                << world->postfix.Log();
            EXPECT_EQ(delivered.size(), 1u);
        }
    }
    // Postfix heard quarn's answer for its message.
    EXPECT_NE(world->postfix.Log().find("status=sent (250 Message received: "), std::string::npos)
        << world->postfix.Log();
}

namespace {

// A message of about 40 MB: a short text and a binary attachment in
// base64 whose lines all differ (each begins with its number), so that a
// piece lost, cut or repeated shows.
std::string FortyMegabyteMessage(const std::string& subject)
{
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string message =
        "From: ann@local.test\r\nTo: keeper@local.test\r\nSubject: " + subject +
        "\r\nMessage-ID: <big@local.test>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
        "The disk image is attached.\r\n--big\r\nContent-Type: application/octet-stream; name=\"disk.img\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"disk.img\"\r\n\r\n";
    // Pseudo-random tails, each line's number in base64 before one.
    std::vector<std::string> tails(997);
    uint64_t state = 88172645463325252ull;
    for (std::string& tail : tails) {
        for (int i = 0; i < 72; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            tail += kBase64[state & 63];
        }
        tail += "\r\n";
    }
    constexpr size_t kLines = 40000000 / 78;
    message.reserve(message.size() + kLines * 78 + 16);
    for (size_t line = 0; line < kLines; ++line) {
        const char number[] = {kBase64[(line >> 18) & 63], kBase64[(line >> 12) & 63], kBase64[(line >> 6) & 63],
                               kBase64[line & 63]};
        message.append(number, sizeof number).append(tails[line % tails.size()]);
    }
    return message.append("--big--\r\n");
}

}  // namespace

TEST_F(E2EFlow, AFortyMegabyteMessageComesBackWholeByFetchAndInAnExportZip)
{
    const std::string data = FortyMegabyteMessage("Hugeword disk image");
    const std::string file = world->folder.Write("sent/Hugeword.eml", data.substr(0, data.size() - 2));
    // swaks would print all 40 MB it sends.
    const ToolResult run = world->Swaks(
        kRelayClient, {"--from", "ann@local.test", "--to", "keeper@local.test", "--data", file, "--suppress-data"});
    ASSERT_FALSE(E2EWorld::Received(run).empty()) << run.output.substr(0, 4000);

    const std::vector<ArchivedRow> rows = world->QueryUntilFound({{"subj", "Hugeword"}});
    ASSERT_EQ(rows.size(), 1u) << world->Logs();

    // EXPORTGETEMAIL gives the message back byte for byte (compared
    // without printing 40 MB when it fails).
    const std::string fetched = world->Fetch(rows[0].ref);
    const std::string kept = WithoutAddedFields(fetched);
    EXPECT_EQ(kept.size(), data.size());
    EXPECT_TRUE(kept == data) << "the fetched message differs from the one sent";

    // EXPORT writes it into a zip that python3 reads (checking each
    // entry's CRC): the envelope's lines, then the same bytes as the fetch.
    const auto [status, answer] =
        world->Admin("EXPORT", {{"output", "zip"}, {"zipfile", "huge.zip"}}, rows[0].ref + "\n");
    ASSERT_EQ(status, 200) << answer;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return world->folder.Read("logs/Archiver.log").find("Export of 1 items complete") != std::string::npos;
        },
        120000))
        << world->folder.Read("logs/Archiver.log");
    const std::string unzipped = world->folder.Path("unzipped.eml");
    const ToolResult unzip = RunTool({"python3", "-c",
                                      "import sys, zipfile\n"
                                      "archive = zipfile.ZipFile(sys.argv[1])\n"
                                      "print(*archive.namelist(), sep='\\n')\n"
                                      "open(sys.argv[2], 'wb').write(archive.read(archive.namelist()[0]))\n",
                                      world->folder.Path("export/huge.zip"), unzipped},
                                     60000);
    EXPECT_EQ(unzip.output, "Hugeword_disk_image.eml\n");
    const std::string entry = TempFolder::ReadPath(unzipped);
    const std::string envelope = "X-Sender: ann@local.test\r\nX-RcptTo: keeper@local.test\r\n";
    EXPECT_EQ(entry.size(), envelope.size() + fetched.size());
    EXPECT_TRUE(entry.starts_with(envelope) && entry.compare(envelope.size(), std::string::npos, fetched) == 0)
        << entry.substr(0, 400);
}

TEST_F(E2EFlow, MailForALocalUserGoesToTheLocalDomainsMailServer)
{
    const ToolResult run =
        world->Swaks(kOutsider, {"--from", "eve@outside.test", "--to", "bob@local.test", "--header",
                                 "Subject: Localword delivery"});
    ASSERT_FALSE(E2EWorld::Received(run).empty()) << run.output;
    std::vector<std::string> delivered;
    EXPECT_TRUE(WaitUntil([&] { return !(delivered = DumpsHolding(world->mailboxes, "Localword")).empty(); }, 120000))
        << world->Logs();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].find("X-Rcpt-Args: <bob@local.test>\n"), std::string::npos) << delivered[0];
    EXPECT_TRUE(DumpsHolding("Localword").empty()) << "not through the smart host";
}

// EXPORTSEND puts an archived message back into the mail flow to its local
// recipients, EXPORTFORWARD to the address given; a reference that names
// no archived message is answered with the reason.
TEST_F(E2EFlow, AnArchivedMessageIsResentAndForwardedByItsReference)
{
    const ToolResult run = world->Swaks(kOutsider, {"--from", "eve@outside.test", "--to", "bob@local.test", "--header",
                                                    "Subject: Resendword report"});
    ASSERT_FALSE(E2EWorld::Received(run).empty()) << run.output;
    const std::vector<ArchivedRow> rows = world->QueryUntilFound({{"subj", "Resendword"}});
    ASSERT_EQ(rows.size(), 1u) << world->Logs();

    struct Case {
        const char* verb;
        std::vector<std::pair<std::string, std::string>> parameters;
        const char* mark;  // in the copy delivered
        const char* recipient;
    } cases[] = {
        {"EXPORTSEND", {}, "X-TarnwickArchiver: Sent", "<bob@local.test>"},
        {"EXPORTFORWARD", {{"address", "lou@local.test"}}, "X-TarnwickArchiver: Fwd", "<lou@local.test>"},
    };
    for (const Case& c : cases) {
        const auto [status, answer] = world->Admin(c.verb, c.parameters, rows[0].ref + "\n");
        EXPECT_EQ(status, 200) << c.verb << ": " << answer << "\n" << world->folder.Read("logs/Archiver.log");
        std::vector<std::string> delivered;
        EXPECT_TRUE(
            WaitUntil([&] { return !(delivered = DumpsHolding(world->mailboxes, c.mark)).empty(); }, 120000))
            << c.verb << "\n" << world->Logs();
        ASSERT_EQ(delivered.size(), 1u) << c.verb;
        EXPECT_NE(delivered[0].find("Resendword report"), std::string::npos) << delivered[0];
        EXPECT_NE(delivered[0].find(std::string("X-Rcpt-Args: ") + c.recipient + "\n"), std::string::npos)
            << delivered[0];
    }

    // As EXPORTGETEMAIL answers: an unknown reference is not found, one
    // that is none is refused with its reason.
    const struct {
        const char* reference;
        int status;
        const char* body;
    } refused[] = {
        {"999999999999", 404, "404 Not Found"},
        {"not-a-reference", 400,
         "Archived message 'not-a-reference' was not read: the reference is not a message reference (1 to 19 digits)"},
    };
    for (const auto& r : refused)
        for (const char* verb : {"EXPORTSEND", "EXPORTFORWARD"}) {
            const auto [status, answer] =
                world->Admin(verb, {{"address", "lou@local.test"}}, std::string(r.reference) + "\n");
            EXPECT_EQ(status, r.status) << verb << " " << r.reference << ": " << answer;
            EXPECT_NE(answer.find(r.body), std::string::npos) << verb << ": " << answer;
        }
}

TEST_F(E2EFlow, AClientThatMayNotRelayIsRefused)
{
    struct Case {
        const char* what;
        const char* client;
        std::vector<std::string> options;
        bool taken;
    } cases[] = {
        {"an outsider to a remote recipient", kOutsider, {"--from", "eve@outside.test", "--to", "vic@remote.test"},
         false},
        {"an outsider with a local sender", kOutsider, {"--from", "ann@local.test", "--to", "vic@remote.test"}, false},
        {"an outsider with a wrong password", kOutsider,
         {"--from", "ann@local.test", "--to", "vic@remote.test", "--tls", "--auth", "PLAIN", "--auth-user",
          kRoamingUser, "--auth-password", "Wrong-Pw-1"},
         false},
        {"an outsider to a local recipient", kOutsider, {"--from", "eve@outside.test", "--to", "ann@local.test"},
         true},
        {"an outsider to an unknown local recipient", kOutsider,
         {"--from", "eve@outside.test", "--to", "nobody@local.test"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--header", std::string("Subject: Refusalword ") + c.what});
        const ToolResult run = world->Swaks(c.client, options);
        EXPECT_EQ(!E2EWorld::Received(run).empty(), c.taken) << c.what << "\n" << run.output;
    }
    // Nothing refused reached the sink: once the message taken reached the
    // local domain's server and nothing is in flight, none can.
    EXPECT_TRUE(WaitUntil([&] { return !DumpsHolding(world->mailboxes, "Refusalword").empty(); }, 120000))
        << world->Logs();
    EXPECT_TRUE(world->AwaitSettled()) << world->Logs();
    EXPECT_TRUE(DumpsHolding("Refusalword").empty());
}

}  // namespace
