// Exchange journal reports: recognised by their header fields, their
// envelope text read into sender, Message-ID and every recipient, and the
// message they carry archived with that envelope when the report comes
// from a journal source (python3's email package says what the carried
// message is); any other report, a logged-in user's too, is archived as it
// is.
#include "archiver_fixture.h"

#include "archive/journal_report.h"
#include "message/session_meta.h"
#include "message/store_email.h"
#include "storage/storage_result.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(JournalReport, Recognised)
{
    struct Case {
        const char* headers;
        bool report;
    };
    const Case cases[] = {
        {"X-MS-Journal-Report: 1\r\n", true},
        {"X-MS-Journal-Report:\r\n", false},
        {"X-MS-Journal-Report:   \r\n", false},
        {"Content-Identifer: ExJournalReport\r\n", true},
        {"Content-Identifer: exjournalreport\r\n", true},
        {"CONTENT-IDENTIFER: EXJOURNALREPORT\r\n", true},
        {"Content-Identifer: ExJournalReports\r\n", false},
        {"Content-Identifier: ExJournalReport\r\n", false},
        {"X-MS-Journal-Report:\r\nContent-Identifer: ExJournalReport\r\n", true},
        {"", false},
    };
    for (const Case& c : cases) {
        CEmail email;
        AttachRaw(email, std::string("From: a@b.org\r\n") + c.headers + "Subject: s\r\n\r\nbody\r\n");
        EXPECT_EQ(IsJournalReport(email), c.report) << c.headers;
    }
}

TEST(JournalReport, EnvelopeText)
{
    struct Case {
        const char* text;
        const char* sender;
        const char* messageId;
        std::vector<std::string> recipients;
    };
    const Case cases[] = {
        // The later form: a line per field; every recipient line counts,
        // Bcc too.
        {"Sender: ann@local.org\r\nSubject: Re: To: whom it may concern\r\nMessage-Id: <m1@local.org>\r\n"
         "To: bob@remote.org, \"Carl C\" <carl@local.org>\r\nCc: dora@local.org\r\nBcc: eve@local.org\r\n",
         "ann@local.org", "m1@local.org", {"bob@remote.org", "carl@local.org", "dora@local.org", "eve@local.org"}},
        // The older form: one recipient list.
        {"Sender: ann@local.org\r\nMessage-ID: <m2@local.org>\r\nRecipients: bob@remote.org, eve@local.org\r\n",
         "ann@local.org", "m2@local.org", {"bob@remote.org", "eve@local.org"}},
        // Expansions and forwards name the address after a label.
        {"sender:  ann@local.org \r\nRecipient: list@local.org, Expanded: bob@local.org\r\n"
         "Recipient: carl@local.org, Forwarded: BOB@local.org\r\n",
         "ann@local.org", "", {"list@local.org", "bob@local.org", "carl@local.org"}},
        // Recipients: wins over To: wherever they stand.
        {"To: not@local.org\r\nRecipients: yes@local.org\r\n", "", "", {"yes@local.org"}},
        // Nothing that reads as an address.
        {"Sender:\r\nTo: undisclosed recipients\r\n", "", "", {}},
        {"", "", "", {}},
    };
    for (const Case& c : cases) {
        JournalEnvelope envelope = ParseJournalEnvelope(c.text);
        EXPECT_EQ(envelope.sender, c.sender) << c.text;
        EXPECT_EQ(envelope.messageId, c.messageId) << c.text;
        EXPECT_EQ(envelope.recipients, c.recipients) << c.text;
    }
}

class ArchiverJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
        SharedOstrel::Get().ClearArchiveFolders();
        nonce = TestNonce();
        ASSERT_TRUE(flow.SetUp("[Archiver]\n" + SharedOstrel::Get().ArchiverLines() +
                               "EnableSMTP=1\nJournalSources=10.1.2.*, 10.9.9.9\n"));
        archiver = flow.Add(StoreArchiver());
    }
    void TearDown() override { SharedOstrel::Get().ClearArchiveFolders(); }

    std::string Bcc() { return "dora" + nonce + "@local.org"; }
    std::string JournalBox() { return "journal" + nonce + "@local.org"; }

    // A report in the later form (X-MS-Journal-Report:) carrying a message
    // from ann to bob and carl, with a Bcc to dora; or, with carry false,
    // the same report without the carried message.
    std::string LaterReport(bool carry = true)
    {
        std::string raw = "From: Microsoft Exchange <postmaster@local.org>\r\nTo: " + JournalBox() +
                          "\r\nSubject: Quarterly figures\r\nX-MS-Journal-Report: 1\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"jr\"\r\n\r\n"
                          "--jr\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                          "Sender: ann@local.org\r\nSubject: Quarterly figures\r\nMessage-Id: <figures" +
                          nonce + "@local.org>\r\nTo: bob@remote.org\r\nCc: carl@local.org\r\nBcc: " + Bcc() +
                          "\r\n\r\n";
        if (carry)
            raw += "--jr\r\nContent-Type: message/rfc822\r\n\r\nFrom: Ann <ann@local.org>\r\nTo: bob@remote.org\r\n"
                   "Cc: carl@local.org\r\nSubject: Quarterly figures\r\nMessage-ID: <figures" +
                   nonce + "@local.org>\r\n\r\nThe figures are attached in spirit.\r\n";
        return raw + "--jr--\r\n";
    }
    // The older form: "Content-Identifer:" and one recipient list.
    std::string OlderReport()
    {
        return "From: postmaster@local.org\r\nTo: " + JournalBox() +
               "\r\nSubject: Old style\r\nContent-Identifer: exjournalreport\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"old\"\r\n\r\n"
               "--old\r\nContent-Type: text/plain\r\n\r\nSender: ann@local.org\r\nMessage-ID: <old" +
               nonce + "@local.org>\r\nRecipients: bob@remote.org, " + Bcc() +
               "\r\n--old\r\nContent-Type: message/rfc822\r\n\r\nFrom: ann@local.org\r\nTo: bob@remote.org\r\n"
               "Subject: Old style\r\nMessage-ID: <old" +
               nonce + "@local.org>\r\n\r\nOld body.\r\n--old--\r\n";
    }

    void PutReport(const std::string& id, const std::string& raw, const char* clientIP, const char* user = nullptr)
    {
        CStoreEmail email;
        AttachRaw(email, raw);
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender("postmaster@local.org");
        email.envelope.AddRecipient(JournalBox().c_str());
        email.clientIP.Set(static_cast<int32_t>(strlen(clientIP)), clientIP);
        if (user)
            email.SetMeta(kMetaAuthenticatedUser, user);
        ASSERT_EQ(flow.Store(CMailStores::kIn).Add(&email), kStorageOk);
    }

    // The messages waiting in the Archiver's Queue, by name.
    std::map<std::string, std::unique_ptr<CEmail>> Waiting()
    {
        std::map<std::string, std::unique_ptr<CEmail>> waiting;
        archiver->HandOver().Queue().Files().Invalidate();
        for (auto email = archiver->HandOver().Queue().GetFirst(); email; email = archiver->HandOver().Queue().GetNext())
            waiting[email->GetName()] = std::move(email);
        return waiting;
    }

    // The envelope recipients in byte order.
    std::set<std::string> Recipients(CEmail& email)
    {
        std::set<std::string> list;
        for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
            list.emplace(email.envelope.GetRecipient(i));
        return list;
    }

    // python3's verdict on whether copy holds the message report carries:
    // "same" or the fields that differ.
    std::string PythonCompare(const std::string& report, const std::string& copy)
    {
        static const char kScript[] = R"(
import email, sys
from email import policy
def load(path):
    with open(path, 'rb') as f:
        return email.message_from_binary_file(f, policy=policy.compat32)
report, copy = load(sys.argv[1]), load(sys.argv[2])
carried = [p for p in report.walk() if p.get_content_type() == 'message/rfc822'][0].get_payload(0)
diff = [k for k in ('From', 'To', 'Cc', 'Subject', 'Message-ID') if carried.get(k) != copy.get(k)]
# The line break before the report's closing boundary stays with the copy,
# so that its last line is whole.
if carried.get_payload().rstrip('\r\n') != copy.get_payload().rstrip('\r\n'):
    diff.append('body')
print(' '.join(diff) if diff else 'same')
)";
        const std::string reportPath = flow.folder.Path("report.eml"), copyPath = flow.folder.Path("copy.eml");
        std::ofstream(reportPath, std::ios::binary) << report;
        std::ofstream(copyPath, std::ios::binary) << copy;
        ToolResult run = RunTool({"/usr/bin/python3", "-c", kScript, reportPath, copyPath});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output.substr(0, run.output.find('\n'));
    }

    std::string nonce;
    ProcessFlow flow;
    TestArchiver* archiver = nullptr;
};

TEST_F(ArchiverJournal, FromAJournalSourceTheCarriedMessageIsArchived)
{
    const std::string report = LaterReport();
    PutReport("jr1", report, "10.1.2.3");
    flow.Run();

    // The report goes on through the pipeline; the copy left the work store.
    EXPECT_EQ(flow.Queue().count("jr1"), 1u);
    EXPECT_EQ(flow.Store(CMailStores::kProcess).Files().Scan(), 0);
    EXPECT_FALSE(std::filesystem::exists(flow.folder.Path("Processing") + "/Processing_jr1journal.twml"));
    bool leftover = false;
    for (const auto& entry : std::filesystem::directory_iterator(flow.folder.Path("Processing")))
        leftover = leftover || entry.path().filename().string().find("journal") != std::string::npos;
    EXPECT_FALSE(leftover);

    auto waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_EQ(waiting.count("jr1journal"), 1u);
    CEmail& copy = *waiting["jr1journal"];
    ASSERT_NE(copy.envelope.GetSender(), nullptr);
    EXPECT_STREQ(copy.envelope.GetSender()->GetAddress(), "ann@local.org");
    EXPECT_EQ(Recipients(copy), (std::set<std::string>{"bob@remote.org", "carl@local.org", Bcc()}));
    EXPECT_EQ(PythonCompare(report, Serialised(copy)), "same");

    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Bcc(), 1)) << "the Bcc recipient is found";
    EXPECT_EQ(SharedOstrel::Get().Count("&rcpt=" + JournalBox()), 0) << "the report itself is not archived";
}

TEST_F(ArchiverJournal, FromElsewhereTheReportIsArchivedWhole)
{
    PutReport("jr2", LaterReport(), "192.0.2.9");
    flow.Run();
    EXPECT_EQ(flow.Queue().count("jr2"), 1u);
    EXPECT_TRUE(archiver->Logged("SMTP: Journal report 'jr2' not from a journal source, archived as it is"));
    auto waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting.count("jr2"), 1u);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + JournalBox(), 1));
    EXPECT_EQ(SharedOstrel::Get().Count("&rcpt=" + Bcc()), 0) << "no forged envelope reaches the archive";
}

TEST_F(ArchiverJournal, TheOlderFormIsUnwrappedAndALoginIsNoSource)
{
    PutReport("jr3", LaterReport(), "192.0.2.9", "exchange-svc");
    PutReport("jr4", OlderReport(), "10.9.9.9");
    flow.Run();
    auto waiting = Waiting();
    EXPECT_EQ(waiting.count("jr3journal"), 0u);
    EXPECT_EQ(waiting.count("jr3"), 1u);
    EXPECT_TRUE(archiver->Logged("SMTP: Journal report 'jr3' not from a journal source, archived as it is"));
    ASSERT_EQ(waiting.count("jr4journal"), 1u);
    EXPECT_EQ(Recipients(*waiting["jr4journal"]), (std::set<std::string>{"bob@remote.org", Bcc()}));
    EXPECT_EQ(PythonCompare(OlderReport(), Serialised(*waiting["jr4journal"])), "same");
    ASSERT_TRUE(archiver->RunJobs());
    // Only the source's report reaches the Bcc recipient; the user's is
    // archived to the journal box it was sent to.
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + Bcc(), 1));
    EXPECT_TRUE(SharedOstrel::Get().AwaitCount("&rcpt=" + JournalBox(), 1));
    EXPECT_EQ(SharedOstrel::Get().Count("&rcpt=" + Bcc()), 1);
}

TEST_F(ArchiverJournal, WithoutACarriedMessageTheReportIsArchivedAsItIs)
{
    PutReport("jr5", LaterReport(false), "10.1.2.3");
    flow.Run();
    auto waiting = Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting.count("jr5"), 1u);
    EXPECT_EQ(flow.Queue().count("jr5"), 1u);
}

}  // namespace
