// The blocker through the e-mail processor: disallowed and allowed
// recipients, the sender, header-recipient, mailer, subject, content and
// attachment checks with their reasons, allowing and required phrases,
// attachments removed, the Blocked Store copy with the recipients put back,
// and the notices to sender, administrators and forward address.
#include "mailcore/blocker/blocker.h"

#include "message/email.h"
#include "tests/support/foundation/base64_text.h"
#include "tests/support/mailcore/kept_store_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The headers must already end in CRLF, because the Date line is appended straight after them and
// the empty line that closes the header block follows it. The fixed date keeps the message the
// same on each run.
std::string DatedMessage(const std::string& headers, const std::string& body)
{
    return headers + "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\n" + body;
}

// From eve@remote.org to bob@local.org (inbound), with the other headers.
std::string Plain(const std::string& headers, const std::string& body = "hello\r\n")
{
    // The extra headers land after From and To, so each one needs its own CRLF; an empty string
    // leaves just the two addresses and the date.
    return DatedMessage("From: Eve <eve@remote.org>\r\nTo: bob@local.org\r\n" + headers, body);
}

// Builds only the body, so the caller's Content-Type header has to name the boundary b1 or the
// parts will not be found. An empty list gives a message with just the text part.
std::string WithAttachments(const std::vector<std::string>& names)
{
    std::string body = "--b1\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    // The name goes into both Content-Type and Content-Disposition, while type and content are the
    // same for each file. Only the name can therefore decide which attachment matches.
    for (const std::string& name : names)
        body += "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n";
    return body + "--b1--\r\n";
}

// Ties one blocker to the mail flow of the base fixture. The order in a test is Start, Send,
// RunUntilIdle, and only then a look at the queue, the Blocked Store and the counters.
class BlockerTest : public KeptStoreTest {
protected:
    // The settings are lines of the form Key=Value, each ended by a newline. The function returns
    // void because ASSERT_TRUE can only be used in such a function.
    void Start(const std::string& settings)
    {
        ASSERT_TRUE(SetUpFlow("BlockedMail", "Blocker", settings));
        // Adopt is given the owning pointer and the fixture keeps a plain one, so nothing here may
        // delete the blocker.
        blocker = Adopt(std::make_unique<CBlocker>(*flow.headers, nullptr));
    }

    // The recipients and the sender are those of the envelope and need not agree with the To and
    // From headers in raw. The defaults match the addresses that Plain writes.
    void Send(const std::string& id, const std::string& raw, const std::vector<std::string>& recipients = {"bob@local.org"},
              const char* sender = "eve@remote.org")
    {
        flow.PutIn(id, raw, sender, recipients);
    }

    // Reads the envelope, not the headers. The result is sorted so that comparisons do not depend
    // on the order in which recipients were removed or put back; expected lists must therefore be
    // written in sorted order.
    static std::vector<std::string> Recipients(CEmail& email)
    {
        std::vector<std::string> recipients;
        for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
            recipients.emplace_back(email.envelope.GetRecipient(i));
        std::sort(recipients.begin(), recipients.end());
        return recipients;
    }

    // Serialises the message and has Python parse it, so the checks see what another mail reader
    // would see. One message goes in, hence the first result is taken.
    PythonRead Reading(CEmail& email) { return flow.ReadWithPython({Serialised(email)})[0]; }

    // Null until Start has run; not owned.
    CBlocker* blocker = nullptr;
};

TEST_F(BlockerTest, EachCheckBlocksWithItsReasonAndTheBlockedStoreKeepsTheRecipients)
{
    // All the checks are on at once, so each message below must trip just the one whose reason it
    // expects. An extra phrase or recipient in a case could bring up another reason.
    Start("Action=Keep\nDisallowedFrom=*@spam.org\nDisallowPhrasesSender=viagra\nSenderAddressValid=On\n"
          "UndisclosedRecipients=On\nBlockMultipleRecipients=On\nMultipleRecipients=3\nMailers=On\n"
          "DisallowedMailers=BadMailer\nDisallowPhrasesSubject=winner\nDisallowPhrasesContent=lottery\n"
          "AllowPhrasesSubject=[approved]\nAttachments=Block\nAttachmentMatches=exe\n");
    // The boundary must stay the one that WithAttachments writes.
    const std::string multipart = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n";
    struct Case {
        const char* id;
        std::string raw;
        const char* reason;  // null: the message passes
    };
    // Phrases match whatever their case: 'viagra' finds VIAGRA. Bodies are decoded before the
    // search: in the quoted-printable case the soft line break in "Lot=" and "tery=2E" vanishes,
    // giving "Lottery.". The recipient limit counts header addresses: two in To and two in Cc make
    // 4, above the 3 allowed, though the envelope holds only two.
    const Case cases[] = {
        {"sender", DatedMessage("From: x@spam.org\r\nTo: bob@local.org\r\n", "hi\r\n"),
         "the sender 'x@spam.org' is disallowed, it matched '*@spam.org'"},
        {"name", DatedMessage("From: \"Cheap VIAGRA\" <a@remote.org>\r\nTo: bob@local.org\r\n", "hi\r\n"),
         "the disallowed phrase 'viagra' was found in the sender display name"},
        {"no-from", DatedMessage("To: bob@local.org\r\n", "hi\r\n"), "the sender was invalid, missing or undisclosed"},
        {"undisclosed", DatedMessage("From: eve@remote.org\r\nTo: UNDISCLOSED-recipients:;\r\n", "hi\r\n"),
         "undisclosed recipients detected"},
        {"many", DatedMessage("From: eve@remote.org\r\nTo: a@local.org, b@local.org\r\nCc: c@local.org, d@local.org\r\n", "hi\r\n"),
         "too many recipients, 4 recipients, 3 allowed"},
        {"mailer", Plain("X-Mailer: BadMailer 2.0\r\n"), "the mailer 'BadMailer 2.0' is disallowed"},
        {"subject", Plain("Subject: You are a WINNER\r\n"), "the disallowed phrase 'winner' was found in the subject"},
        {"content", Plain("Subject: news\r\n", "You won the Lottery.\r\n"),
         "the disallowed phrase 'lottery' was found in the contents"},
        {"content-base64", Plain("Subject: news\r\nContent-Transfer-Encoding: base64\r\n", Base64Of("You won the Lottery.\r\n")),
         "the disallowed phrase 'lottery' was found in the contents"},
        {"content-qp", Plain("Subject: news\r\nContent-Transfer-Encoding: quoted-printable\r\n", "You won the Lot=\r\ntery=2E\r\n"),
         "the disallowed phrase 'lottery' was found in the contents"},
        {"attachment", Plain(multipart, WithAttachments({"setup.exe"})), "the file 'setup.exe' was attached"},
        // An allowing subject phrase lets a disallowed sender through.
        {"approved", DatedMessage("From: x@spam.org\r\nTo: bob@local.org\r\nSubject: [approved] hi\r\n", "lottery\r\n"), nullptr},
        {"clean", Plain("Subject: news\r\nX-Mailer: GoodMailer\r\n", "Nothing here.\r\n"), nullptr},
    };
    // Each message gets two envelope recipients, so the reason and the kept copy must account for
    // both.
    for (const Case& c : cases)
        Send(c.id, c.raw, {"bob@local.org", "carol@local.org"});
    RunUntilIdle();

    auto queued = Queued();
    ASSERT_EQ(blocker->GetExposedStore(0), blocker->GetBlockedStore());
    EXPECT_EQ(blocker->GetReturnTemplate(), &blocker->GetNoticeSettings());
    auto kept = ByName(*blocker->GetBlockedStore());
    int blocked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (!c.reason) {
            EXPECT_EQ(queued.count(c.id), 1u);
            continue;
        }
        ++blocked;
        ASSERT_EQ(kept.count(c.id), 1u);
        CEmail& email = *kept[c.id];
        // The whole text is compared, including the order of the recipients, with carol before bob
        // although bob was sent first, and the comma after the last one.
        EXPECT_EQ(std::string(email.metaValues.Get("reason")),
                  std::string(c.reason) + " (Blocked for recipients: <carol@local.org>, <bob@local.org>, )");
        EXPECT_STREQ(email.metaValues.Get("blocker"), "blocked");
        EXPECT_NE(email.metaValues.Get("advice"), nullptr);
        // The blocked-for recipients are put back for the kept message.
        EXPECT_EQ(Recipients(email), (std::vector<std::string>{"bob@local.org", "carol@local.org"}));
    }
    // Equal sizes show that neither of the passing messages left a copy in the store.
    EXPECT_EQ(kept.size(), static_cast<size_t>(blocked));
    // Just the two passing messages are queued, so Action=Keep sends no notice.
    EXPECT_EQ(queued.size(), 2u);
    // The counter goes up once per message, not per recipient: 11 here, although 22 recipients
    // were refused.
    EXPECT_EQ(Counter("EmailBlocked"), blocked);
    // Passing messages count as processed too, which makes 13.
    EXPECT_EQ(Counter("EmailBlockerProcessed"), static_cast<int32_t>(std::size(cases)));
}

TEST_F(BlockerTest, DisallowedRecipientsAreRemovedAndTheKeptCopyShowsThem)
{
    Start("Action=Keep+NotifySender\nAdviseUser=1\nDisallowedRecipients=*@competitor.org\n"
          "CustomNDRMessage=Not delivered to <to>: <reason>\n");
    // The disallowed address is in the Cc header as well as the envelope, so its removal can be
    // checked in both places.
    Send("mixed", Plain("Subject: offer\r\nCc: \"Rival Sales\" <sales@competitor.org>\r\n"),
         {"bob@local.org", "sales@competitor.org"});
    // The To header still names bob, but the envelope holds only the disallowed address. Once that
    // is removed nobody is left, and the message must not be queued.
    Send("only", Plain("Subject: offer\r\n"), {"sales@competitor.org"});
    RunUntilIdle();

    auto queued = Queued();
    ASSERT_EQ(queued.count("mixed"), 1u);
    EXPECT_EQ(Recipients(*queued["mixed"]), std::vector<std::string>{"bob@local.org"});
    EXPECT_EQ(queued["mixed"]->ccField.Find("sales@competitor.org"), -1) << Serialised(*queued["mixed"]);
    EXPECT_EQ(queued.count("only"), 0u);

    auto kept = ByName(*blocker->GetBlockedStore());
    ASSERT_EQ(kept.count("mixed"), 1u);
    EXPECT_EQ(Recipients(*kept["mixed"]), (std::vector<std::string>{"bob@local.org", "sales@competitor.org"}));
    EXPECT_STREQ(kept["mixed"]->metaValues.Get("reason"),
                 "email blocked for disallowed recipients (Disallowed recipients: <sales@competitor.org>, )");
    ASSERT_EQ(kept.count("only"), 1u);
    // With position 0, rfind can match only at the start, so this tests for a prefix and leaves
    // the rest of the reason open.
    EXPECT_EQ(std::string(kept["only"]->metaValues.Get("reason")).rfind("no recipients after removing disallowed recipients", 0),
              0u);
    // The message that still reached bob counts as blocked too, because one of its recipients was
    // refused.
    EXPECT_EQ(Counter("EmailBlocked"), 2);

    // Each message told its sender, naming the removed recipient.
    int notices = 0;
    // The queue holds the notices next to the delivered message. Only the notices carry a systype,
    // which is how they are told apart.
    for (const auto& [name, email] : queued) {
        if (!email->metaValues.Get("systype"))
            continue;
        ++notices;
        EXPECT_STREQ(email->metaValues.Get("systype"), "blockedalert");
        EXPECT_EQ(Recipients(*email), std::vector<std::string>{"eve@remote.org"});
        const PythonRead reading = Reading(*email);
        EXPECT_EQ(reading.defects, 0) << Serialised(*email);
        EXPECT_NE(reading.plain.find("sales@competitor.org"), std::string::npos) << reading.plain;
    }
    EXPECT_EQ(notices, 2);
}

TEST_F(BlockerTest, AllowedRecipientsPassEveryCheck)
{
    // Both messages break the sender rule and the content rule, so only the allowed recipient can
    // explain a delivery.
    Start("AllowedRecipients=boss@local.org\nDisallowedFrom=*@spam.org\nDisallowPhrasesContent=lottery\n");
    Send("boss", DatedMessage("From: x@spam.org\r\nTo: boss@local.org\r\n", "lottery\r\n"), {"boss@local.org"});
    Send("both", DatedMessage("From: x@spam.org\r\nTo: boss@local.org, bob@local.org\r\n", "lottery\r\n"),
         {"boss@local.org", "bob@local.org"});
    RunUntilIdle();
    auto queued = Queued();
    ASSERT_EQ(queued.count("boss"), 1u);
    // Blocked for everyone but the allowed recipient.
    ASSERT_EQ(queued.count("both"), 1u);
    EXPECT_EQ(Recipients(*queued["both"]), std::vector<std::string>{"boss@local.org"});
    // Only the message with bob on it counts; the one for the allowed recipient alone does not.
    EXPECT_EQ(Counter("EmailBlocked"), 1);
}

TEST_F(BlockerTest, RequiredAllowingAndMailerPhrases)
{
    Start("Action=Keep\nMustHavePhrasesSubject=ticket\nMustHavePhrasesContent=order\nAllowPhrasesContent=urgent\n"
          "DisallowPhrasesContent=lottery\nMailers=On\nAllowedMailers=\"Good Mailer\"\n");
    // With no text part there is nowhere to find the required phrase, and the message is blocked
    // just as if its text lacked it.
    const std::string attachmentOnly = "MIME-Version: 1.0\r\nContent-Type: application/pdf\r\n"
                                       "Content-Disposition: attachment; filename=\"a.pdf\"\r\n";
    // Each text holds 'order' unless its absence is being tested. "Urgent: the lottery order."
    // passes because the allowing phrase outweighs the disallowed one; without it, "The lottery
    // order." is blocked. The allowed mailer matches "Good Mailer 5" despite the version, and
    // messages with no X-Mailer pass even though an allowed list is set.
    const std::map<std::string, std::pair<std::string, const char*>> cases = {
        // Without a subject the subject checks do not run.
        {"no-subject", {Plain("", "Your order is ready.\r\n"), nullptr}},
        {"no-ticket", {Plain("Subject: hello\r\n", "Your order.\r\n"), "no required phrase was found in the subject"}},
        {"no-order", {Plain("Subject: ticket 7\r\n", "Hello.\r\n"), "no required phrase was found in the contents"}},
        {"no-text", {Plain("Subject: ticket 8\r\n" + attachmentOnly, "JVBERi0=\r\n"),
                     "no required phrase was found in the contents"}},
        {"urgent", {Plain("Subject: ticket 9\r\n", "Urgent: the lottery order.\r\n"), nullptr}},
        {"lottery", {Plain("Subject: ticket 10\r\n", "The lottery order.\r\n"),
                     "the disallowed phrase 'lottery' was found in the contents"}},
        {"good-mailer", {Plain("Subject: ticket 11\r\nX-Mailer: Good Mailer 5\r\n", "order\r\n"), nullptr}},
        {"other-mailer", {Plain("Subject: ticket 12\r\nX-Mailer: Other\r\n", "order\r\n"),
                          "the mailer 'Other' is not allowed"}},
    };
    for (const auto& [id, c] : cases)
        Send(id, c.first);
    RunUntilIdle();
    auto queued = Queued();
    auto kept = ByName(*blocker->GetBlockedStore());
    for (const auto& [id, c] : cases) {
        SCOPED_TRACE(id);
        if (!c.second) {
            EXPECT_EQ(queued.count(id), 1u);
            continue;
        }
        ASSERT_EQ(kept.count(id), 1u);
        // Compares the start only, since the recipients the message was blocked for follow the
        // reason.
        EXPECT_EQ(std::string(kept[id]->metaValues.Get("reason")).rfind(c.second, 0), 0u) << kept[id]->metaValues.Get("reason");
    }
}

TEST_F(BlockerTest, RemovingAttachmentsLeavesANoteForEachAndDoesNotBlock)
{
    // Covers both ways of writing a match: the bare extension exe catches one.exe and the pattern
    // *.scr catches two.scr, while keep.pdf fits neither.
    Start("Attachments=Remove\nAttachmentMatches=exe,*.scr\n");
    Send("files", Plain("Subject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n",
                        WithAttachments({"one.exe", "keep.pdf", "two.scr"})));
    RunUntilIdle();
    auto queued = Queued();
    ASSERT_EQ(queued.count("files"), 1u);
    CEmail& email = *queued["files"];
    EXPECT_STREQ(email.metaValues.Get("blocker"), "removed attachment");
    const PythonRead reading = Reading(email);
    // The one attachment part left is keep.pdf; the notes are added to the existing text part
    // instead of taking the place of the removed parts.
    EXPECT_EQ(reading.parts, (std::vector<std::string>{"multipart/mixed", "text/plain", "application/octet-stream"}));
    std::string plain = reading.plain;
    // Carriage returns are dropped so that the expected text can be written with plain newlines.
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    EXPECT_EQ(plain, "See the files.\nThe attachment 'one.exe' was removed\n\nThe attachment 'two.scr' was removed\n");
    EXPECT_EQ(Counter("EmailBlocked"), 0);
}

// The image settings are kept for older configurations and block nothing:
// images, attached or inline, of any format and size pass under each.
TEST_F(BlockerTest, ImageSettingsLeaveImagesThrough)
{
    Start("Action=Keep\n");
    // Builds an image message in one of two shapes: inline, where the HTML refers to cid:i and the
    // part carries the matching Content-ID, or as an ordinary attachment. The data is just
    // repeated letters, so only the type, the name and the size describe the image.
    auto image = [](const char* type, const char* name, size_t bytes, bool inlined) {
        const std::string data = Base64Of(std::string(bytes, 'x'));
        const std::string part = std::string("Content-Type: ") + type + "; name=\"" + name +
                                 "\"\r\nContent-Transfer-Encoding: base64\r\n";
        if (inlined)
            return Plain("Subject: inline\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n",
                         "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:i\">\r\n--r\r\n" + part +
                             "Content-ID: <i>\r\n\r\n" + data + "\r\n--r--\r\n");
        return Plain("Subject: attached\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n",
                     "--b1\r\nContent-Type: text/plain\r\n\r\nSee.\r\n--b1\r\n" + part +
                         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + data +
                         "\r\n--b1--\r\n");
    };
    struct Case {
        const char* settings;
        std::string raw;
    };
    // Each image is one its settings would seem to catch: BMP is listed as disallowed, and JPEG is
    // absent from the allowed GIF+PNG.
    const Case cases[] = {
        {"BlockImages=On\n", image("image/gif", "a.gif", 40, false)},
        {"BlockImages=On\nDisallowedFormat=BMP\n", image("image/bmp", "c.bmp", 40, true)},
        {"BlockImages=On\nAllowedFormat=GIF+PNG\n", image("image/jpeg", "d.jpg", 40, false)},
        {"BlockImages=On\nBlockMaxSize=On\nMaxSize=1\n", image("image/gif", "e.gif", 4000, true)},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "image" + std::to_string(n++);
        SCOPED_TRACE(id + ": " + c.settings);
        // The reload passes a whole configuration, so the store folder and the action are given
        // again with each case's settings. Configure has to follow, to hand the reloaded
        // configuration to the blocker.
        ASSERT_TRUE(flow.Reload("[Directories]\nBlockedMail=" + KeptFolder() +
                                "\n[Blocker]\nAction=Keep\n" + c.settings));
        blocker->Configure(&flow.config, flow.descriptor.root, 0);
        Send(id, c.raw);
        RunUntilIdle();
        // The ids differ from case to case, so messages left from earlier rounds cannot satisfy or
        // upset these checks.
        EXPECT_EQ(Queued().count(id), 1u);
        EXPECT_EQ(ByName(*blocker->GetBlockedStore()).count(id), 0u);
    }
}

// Without Return-Path and From: the notice goes to the envelope sender
// (unwrapped); the administrators get it in the envelope only, the forward
// address in To: as well.
TEST_F(BlockerTest, NoticesGoToSenderAdministratorsAndForwardAddress)
{
    // Keep is not among the actions here, only the three kinds of notice.
    Start("Action=NotifySender+NotifyAdministrators+Forward\nBlockForward=fw@local.org\nAdviseUser=1\n"
          "DisallowPhrasesSubject=winner\nCustomNDRSubject=Blocked: <subject>\n"
          "CustomNDRMessage=Your message to <to> was blocked: <reason>\n");
    Send("prize", DatedMessage("To: bob@local.org\r\nSubject: winner\r\n", "hi\r\n"), {"bob@local.org"},
         "prvs=1234abcd=eve@remote.org");
    RunUntilIdle();
    auto queued = Queued();
    // The blocked message itself is gone, and a single notice serves all four addresses instead of
    // one being sent to each.
    ASSERT_EQ(queued.size(), 1u);
    CEmail& notice = *queued.begin()->second;
    EXPECT_STREQ(notice.metaValues.Get("systype"), "blockedalert");
    EXPECT_EQ(Recipients(notice), (std::vector<std::string>{"a@local.org", "b@local.org", "eve@remote.org", "fw@local.org"}));
    EXPECT_EQ(notice.toField.Find("eve@remote.org") >= 0, true);
    EXPECT_EQ(notice.toField.Find("fw@local.org") >= 0, true);
    EXPECT_EQ(notice.toField.Find("a@local.org"), -1);
    const PythonRead reading = Reading(notice);
    // The subject placeholder is filled from the blocked message, so "Blocked: <subject>" becomes
    // "Blocked: winner".
    EXPECT_EQ(reading.Header("Subject"), "Blocked: winner");
    EXPECT_EQ(reading.Header("MIME-Version"), "1.0");
    EXPECT_NE(reading.plain.find("was blocked: the disallowed phrase 'winner' was found in the subject"),
              std::string::npos)
        << reading.plain;
}

}  // namespace
