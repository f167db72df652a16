// EXPORTSEND and EXPORTFORWARD through the administration server: archived
// messages fetched from the real store go back into the mail flow (the
// Queue store of a processor), to their own (internal) recipients or to
// the address given; every failure is logged, answered 20 when nothing was
// sent (400 with the reason when no reference was one), and leaves no file
// in the work store. Also ARCHIVERIMPORTRESET.
#include "archiver_admin_fixture.h"
#include "archive/archive_resender.h"
#include "archive/archiver_commands.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class ArchiverResendTest : public ArchiverNonceTest {
protected:
    void SetUpWithNonce() override { ASSERT_TRUE(flow.SetUp("")); }
    // Serves an Archiver (with the lines) lent the flow's processor and stores.
    void ServeWithProcessor(const std::string& lines = "")
    {
        std::unique_ptr<TestArchiver> component = QueryingArchiver();
        CConfig config;
        ASSERT_EQ(config.LoadText(("[Archiver]\n" + lines).c_str()), 0);
        component->resendExternal = lines.find("ResendExternal=1") != std::string::npos;
        component->owner = flow.processor.get();
        component->ConnectStores(*flow.stores, flow.processor.get());
        Serve(std::move(component));
    }
    // Archives the messages; their references by subject.
    std::map<std::string, std::string> Archive(const std::vector<ArchivedMessage>& messages)
    {
        EXPECT_TRUE(ArchiveInSharedStore(messages, n));
        CArchiveQuery query;
        query.content = n.c_str();
        query.batchLength = 50;
        std::map<std::string, std::string> refs;
        if (!QueryingArchiver()->Query(query))
            return refs;
        ArchiveResults results;
        ParseArchiveResults(std::string_view(query.output.data, static_cast<size_t>(query.output.length)), results);
        for (const ArchiveResultRow& row : results.rows)
            refs[row.Find("subject") ? *row.Find("subject") : ""] = *row.Find("ref");
        return refs;
    }
    std::string Message(const std::string& word, const std::string& to)
    {
        return "From: ext@remote.org\r\nTo: " + to + "\r\nSubject: " + n + " " + word + "\r\n\r\nText of " + n + ".\r\n";
    }

    ProcessFlow flow;
};

}  // namespace

TEST_F(ArchiverResendTest, ResendGoesToInternalRecipientsAndCountsWhatWasSent)
{
    const auto refs = Archive({{Message("mixed", "in@local.org"), "ext@remote.org", {"in@local.org", "out@remote.org"}},
                               {Message("again", "x@other.local"), "ext@remote.org", {"x@other.local"}},
                               {Message("outside", "o@remote.org"), "ext@remote.org", {"o@remote.org"}}});
    ASSERT_EQ(refs.size(), 3u);
    ServeWithProcessor();

    // Three references, one of them unknown: two are resent, the answer is 0.
    const AdminAnswer sent = Ask("exportsend", {}, refs.at(n + " mixed") + "\n999999999999\n" + refs.at(n + " again") + "\n");
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_TRUE(archiver->Logged("Failed to Resend email reference '999999999999', couldn't get stream"));
    const QueuedEmail mixed = flow.QueuedWith("Subject: [Archived] " + n + " mixed");
    EXPECT_EQ(mixed.recipients, std::vector<std::string>{"in@local.org"});
    EXPECT_EQ(mixed.systype, "archive");
    EXPECT_NE(mixed.raw.find("X-TarnwickArchiver: Sent"), std::string::npos) << mixed.raw;
    EXPECT_EQ(flow.QueuedWith("Subject: [Archived] " + n + " again").recipients,
              std::vector<std::string>{"x@other.local"});

    // Only external recipients while resending outside is off: 20.
    const AdminAnswer refused = Ask("EXPORTSEND", {}, refs.at(n + " outside") + "\n");
    EXPECT_EQ(refused.status, 500);
    bool logged = false;
    for (const std::string& line : archiver->Lines().lines)
        logged = logged || (line.rfind("Not Resending email '[Archived] " + n + " outside' <Archived", 0) == 0 &&
                            line.find(">, no internal recipients") != std::string::npos);
    EXPECT_TRUE(logged);
    // References that are no references are refused with the reason, and
    // none at all fails.
    const AdminAnswer bad = Ask("EXPORTSEND", {}, "1&x=2\n../a\n");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Archived message '1&x=2' was not read: the reference is not a message reference (1 to 19 "
                        "digits)\nArchived message '../a' was not read: the reference is not a message reference (1 "
                        "to 19 digits)\n");
    EXPECT_EQ(Ask("EXPORTSEND", {}, "\n").status, 500);
    EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
    EXPECT_EQ(flow.Queue().size(), 2u);
}

TEST_F(ArchiverResendTest, ResendKeepsTheSubjectPrefixOnceAndMaySendOutside)
{
    const auto refs = Archive({{"Subject: [Archived] " + n + " old\r\n\r\nx\r\n", "ext@remote.org", {"o@remote.org"}}});
    ASSERT_EQ(refs.size(), 1u);
    ServeWithProcessor("ResendExternal=1\n");
    EXPECT_EQ(Ask("EXPORTSEND", {}, refs.begin()->second + "\n").status, 200);
    const QueuedEmail queued = flow.QueuedWith(n + " old");
    EXPECT_NE(queued.raw.find("Subject: [Archived] " + n + " old\r\n"), std::string::npos) << queued.raw;
    EXPECT_EQ(queued.recipients, std::vector<std::string>{"o@remote.org"});
}

TEST_F(ArchiverResendTest, ForwardFollowsTheAddressRules)
{
    const auto refs = Archive({{Message("fwd", "in@local.org"), "ext@remote.org", {"in@local.org"}}});
    ASSERT_EQ(refs.size(), 1u);
    const std::string ref = refs.begin()->second + "\n";
    ServeWithProcessor();

    // No address parameter, and one of 5 characters: nothing sent, 20.
    EXPECT_EQ(Ask("EXPORTFORWARD", {}, ref).status, 500);
    EXPECT_EQ(Ask("EXPORTFORWARD", {"address=a@b.c"}, ref).status, 500);
    bool bad = false, none = false;
    for (const std::string& line : archiver->Lines().lines) {
        bad = bad || line.rfind("Failed to forward email, bad address configured 'a@b.c', '" + n + " fwd' <Archive", 0) == 0;
        none = none || line.rfind("Failed to forward email, no address specified '" + n + " fwd' <Archive", 0) == 0;
    }
    EXPECT_TRUE(bad);
    EXPECT_TRUE(none);
    EXPECT_TRUE(flow.Queue().empty());

    // A given address: the only recipient, from the administrator.
    EXPECT_EQ(Ask("ExportForward", {"address=boss@remote.org"}, ref).status, 200);
    const QueuedEmail given = flow.QueuedWith("Subject: Fwd: " + n + " fwd");
    EXPECT_EQ(given.recipients, std::vector<std::string>{"boss@remote.org"});
    EXPECT_EQ(given.sender, "a@local.org");
    EXPECT_NE(given.raw.find("X-TarnwickArchiver: Fwd"), std::string::npos) << given.raw;
    EXPECT_NE(given.raw.find("X-TWK-AutoGenerated: ArchiveForward"), std::string::npos) << given.raw;

    // An empty address: the first administrator, without the archiver mark.
    std::filesystem::remove_all(flow.Store(CMailStores::kQueue).Files().Folder());
    std::filesystem::create_directories(flow.Store(CMailStores::kQueue).Files().Folder());
    EXPECT_EQ(Ask("EXPORTFORWARD", {"address="}, ref).status, 200);
    const QueuedEmail admin = flow.QueuedWith("Subject: Fwd: " + n + " fwd");
    EXPECT_EQ(admin.recipients, std::vector<std::string>{"a@local.org"});
    EXPECT_EQ(admin.raw.find("X-TarnwickArchiver:"), std::string::npos) << admin.raw;
    EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
}

TEST_F(ArchiverResendTest, ImportResetAnswersSuccessWithOrWithoutASource)
{
    ServeWithProcessor();
    const AdminAnswer reset = Ask("archiverimportreset", {});
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.body, "<result>success</result>");
}

// Resent mail waits in the Retry store, rather than leaving, when its
// recipient is of a local domain that neither a domain route nor the
// relay's mail server takes; the page says such mail is queued.
TEST_F(ArchiverResendTest, MailOfALocalDomainWaitsWhenNoServerTakesIt)
{
    std::unique_ptr<TestArchiver> component = QueryingArchiver();
    component->owner = flow.processor.get();
    const struct {
        const char* settings;  // the [SMTPSender] lines
        const char* recipient;
        bool waits;
    } cases[] = {
        {"", "alice@local.org", true},
        {"", "x@OTHER.local", true},
        {"", "boss@remote.org", false},
        {"", "no-domain", false},
        {"Host=server_notconfigured\n", "alice@local.org", true},
        {"Host=mail.local.org\n", "alice@local.org", false},
        {"Host=mail.local.org\nPort=587\n", "x@other.local", false},
        {"SendAllToHost=127.0.0.1\n", "alice@local.org", false},
        {"DomainRoutes=local.org:10.0.0.9\n", "alice@local.org", false},
        {"DomainRoutes=local.org:10.0.0.9\n", "x@other.local", true},
    };
    for (const auto& c : cases) {
        CConfig config;
        ASSERT_EQ(config.LoadText((std::string("[SMTPSender]\n") + c.settings).c_str()), 0);
        CArchiveResender& resender = component->Commands().Resender();
        resender.ReadRelaySettings(config, flow.descriptor.root);
        EXPECT_EQ(resender.WaitsForMailServer(c.recipient), c.waits) << c.settings << c.recipient;
    }
}
