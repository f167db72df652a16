// The censor through the e-mail processor: blocking with and without a
// copy, masking in plain, base64 and quoted-printable bodies (read back by
// python3's email package), marking, directions, the size limit, allowed
// senders, the scan limit, the alert at its count, and the masking
// expression of a phrase.
#include "mailcore/censor/censor.h"

#include "foundation/containers/sz_list.h"
#include "mailcore/phrase_list.h"
#include "mailcore/phrase_masker.h"
#include "tests/support/mailcore/kept_store_test.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A message from ann@local.org to bob@remote.org (outbound).
std::string OutboundMessage(const std::string& subject, const std::string& headers, const std::string& body)
{
    return "From: Ann <ann@local.org>\r\nTo: bob@remote.org\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject + body)) +
           "@local.org>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n" + headers + "\r\n" + body;
}

class CensorTest : public KeptStoreTest {
protected:
    void Start(const std::string& censorSettings)
    {
        ASSERT_TRUE(SetUpFlow("CensoredMail", "Censor", censorSettings));
        censor = Adopt(std::make_unique<CCensor>(*flow.headers));
        ASSERT_NE(censor->GetCensoredStore(), nullptr);
    }

    void Send(const std::string& id, const std::string& raw, const char* sender = "ann@local.org",
              const char* recipient = "bob@remote.org")
    {
        flow.PutIn(id, raw, sender, {recipient});
    }

    std::set<std::string> QueuedNames()
    {
        std::set<std::string> names;
        for (const auto& [name, email] : flow.Queue())
            names.insert(name);
        return names;
    }

    // What python3 reads of the queued message of that name.
    PythonRead ReadingOf(const char* name)
    {
        std::map<std::string, QueuedEmail> queued = flow.Queue();
        EXPECT_EQ(queued.count(name), 1u) << name;
        return flow.ReadWithPython({queued[name].raw})[0];
    }

    CCensor* censor = nullptr;
};

TEST_F(CensorTest, BlockWithCopyMovesTheMessageIntoTheCensoredStoreWithoutScanningTheContent)
{
    Start("CensorAction=Block+Copy\nDisallowPhrasesSubject=cheap pills\nDisallowPhrasesContent=lottery\n");
    Send("m1", OutboundMessage("Buy CHEAP PILLS now", "", "You won the lottery.\r\n"));
    Send("m2", OutboundMessage("hello", "", "nothing to see\r\n"));
    RunUntilIdle();

    ASSERT_EQ(censor->GetExposedStoreCount(), 1);
    ASSERT_EQ(censor->GetExposedStore(0), censor->GetCensoredStore());
    auto kept = ByName(*censor->GetCensoredStore());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept.count("m1"), 1u);
    EXPECT_STREQ(kept["m1"]->metaValues.Get("censor"), "blocked");
    EXPECT_STREQ(kept["m1"]->metaValues.Get("reason"), "the disallowed phrase 'cheap pills' was found in the subject");
    auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.count("m2"), 1u);
    EXPECT_EQ(Counter("EmailCensorProcessed"), 2);
    EXPECT_EQ(Counter("EmailCensored"), 1);
    EXPECT_EQ(Counter("EmailCensoredMarked"), 0);
}

TEST_F(CensorTest, BlockAloneDeletesTheMessageAndKeepsNothing)
{
    Start("CensorAction=Block\nDisallowPhrasesContent=lottery\n");
    Send("m1", OutboundMessage("hello", "", "You won the LOTTERY.\r\n"));
    RunUntilIdle();
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(ByName(CMailStores::kProcess).empty());
    EXPECT_TRUE(ByName(*censor->GetCensoredStore()).empty());
    EXPECT_EQ(Counter("EmailCensored"), 1);
}

// The same phrase in a plain, a base64 and a quoted-printable body: found
// in the decoded text, masked there, and the message still reads.
TEST_F(CensorTest, HideMasksPhrasesInTheDecodedTextOfEveryTransferEncoding)
{
    struct Case {
        const char* id;
        const char* headers;
        const char* body;
        const char* decoded;  // what python3 reads after masking (base64 keeps the CR)
    };
    const Case cases[] = {
        {"plain", "Content-Type: text/plain\r\n", "Dear Bob, the secret plan is ready.\r\n",
         "Dear Bob, the ******** is ready.\n"},
        // "Dear Bob, the secret plan is ready." in base64.
        {"base64", "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n",
         "RGVhciBCb2IsIHRoZSBzZWNyZXQgcGxhbiBpcyByZWFkeS4NCg==\r\n", "Dear Bob, the ******** is ready.\r\n"},
        // A soft line break inside the phrase.
        {"qp", "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "Dear Bob, the sec=\r\nret plan is r=65ady.\r\n", "Dear Bob, the ******** is ready.\n"},
    };
    Start("CensorAction=Hide\nDisallowPhrasesContent=secret plan\n");
    for (const Case& c : cases)
        Send(c.id, OutboundMessage(std::string("plans ") + c.id, c.headers, c.body));
    RunUntilIdle();
    EXPECT_EQ(Counter("EmailCensoredMarked"), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const PythonRead reading = ReadingOf(c.id);
        EXPECT_EQ(reading.plain, c.decoded);
        EXPECT_EQ(reading.defects, 0);
    }
}

// Both bodies of an alternative, each in its own encoding, are masked and
// the boundaries around the re-encoded bodies still hold.
TEST_F(CensorTest, HideMasksBothEncodedBodiesOfAnAlternative)
{
    Start("CensorAction=Hide\nDisallowPhrasesContent=secret plan\n");
    Send("alt", OutboundMessage("alternative", "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n",
                        "--b1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "VGhlIHNlY3JldCBwbGFuLg0K\r\n"
                        "--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                        "<p>The secret=20plan.</p>\r\n"
                        "--b1--\r\n"));
    RunUntilIdle();
    const PythonRead reading = ReadingOf("alt");
    EXPECT_EQ(reading.plain, "The ********.\r\n");
    EXPECT_EQ(reading.html, "<p>The ********.</p>");
    EXPECT_EQ(reading.defects, 0);
}

// Masked parts of a multipart keep the line break that ends their own
// text: the one before each boundary line belongs to that line.
TEST_F(CensorTest, HideKeepsTheLineBreakThatEndsAMaskedPart)
{
    Start("CensorAction=Hide\nDisallowPhrasesContent=secret plan\n");
    Send("breaks", OutboundMessage("breaks", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n",
                                   "--b1\r\nContent-Type: text/plain\r\n\r\nThe secret plan.\r\n\r\n"
                                   "--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                   "<p>The secret=20plan.</p>\r\n\r\n"
                                   "--b1--\r\n"));
    RunUntilIdle();
    const PythonRead reading = ReadingOf("breaks");
    EXPECT_EQ(reading.plain, "The ********.\n");
    EXPECT_EQ(reading.html, "<p>The ********.</p>\n");
    EXPECT_EQ(reading.defects, 0);
}

// The attachments setting is kept for older configurations: with it on,
// the text body is masked and the attachments its list names stay as they
// came.
TEST_F(CensorTest, HideLeavesAttachmentsAsTheyCame)
{
    Start("CensorAction=Hide\nDisallowPhrasesContent=secret plan\nAttachments=On\nAttachmentMatches=txt,notes-*\n");
    auto attachment = [](const char* name, const char* encoding, const char* content) {
        return std::string("--b1\r\nContent-Type: application/octet-stream; name=\"") + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + content + "\r\n";
    };
    // "The secret plan.\r\n" in base64.
    const char* base64 = "VGhlIHNlY3JldCBwbGFuLg0K";
    Send("files", OutboundMessage("files", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n",
                          "--b1\r\nContent-Type: text/plain\r\n\r\nSee the secret plan.\r\n" +
                              attachment("plan.txt", "base64", base64) +
                              attachment("notes-7", "quoted-printable", "The secret=\r\n plan=2E") +
                              attachment("plan.bin", "base64", base64) + "--b1--\r\n"));
    RunUntilIdle();
    const PythonRead reading = ReadingOf("files");
    EXPECT_EQ(reading.defects, 0);
    EXPECT_EQ(reading.plain, "See the ********.");
    EXPECT_EQ(reading.files, (std::map<std::string, std::string>{{"plan.txt", "The secret plan.\r\n"},
                                                                  {"notes-7", "The secret plan."},
                                                                  {"plan.bin", "The secret plan.\r\n"}}));
    EXPECT_EQ(Counter("EmailCensoredMarked"), 1);
}

TEST_F(CensorTest, HideAndMarkMaskTheSubjectAndPutTheMarkBeforeIt)
{
    // No subject phrases: the content phrases serve for the subject too.
    Start("CensorAction=Hide+Mark\nDisallowPhrasesContent=darn\n");
    Send("m1", OutboundMessage("What a DARN good day", "", "fine\r\n"));
    Send("m2", OutboundMessage("=?UTF-8?B?w6l0w6kgZGFybiDDqXTDqQ==?=", "", "fine\r\n"));
    RunUntilIdle();
    EXPECT_EQ(ReadingOf("m1").Header("Subject"), "Censored:What a ******** good day");
    // An encoded subject is masked in its decoded text and encoded again,
    // the mark inside the encoded words.
    const std::string encoded = ReadingOf("m2").Header("Subject");
    EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u) << encoded;
    auto queued = flow.Store(CMailStores::kQueue).FindByName("m2");
    ASSERT_TRUE(queued);
    EXPECT_STREQ(queued->subjectField.GetText("UTF-8"), "Censored:\xC3\xA9t\xC3\xA9 ******** \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Counter("EmailCensoredMarked"), 2);
}

TEST_F(CensorTest, DirectionsSizeAndAllowedSendersPassMessagesUnchecked)
{
    Start("CensorAction=Block\nCensorTypes=Inbound\nDisallowPhrasesContent=lottery\nMaxSize=1\n"
          "AllowedFrom=*@partner.org\n");
    // Outbound while only inbound mail is checked: no counter moves.
    Send("outbound", OutboundMessage("a", "", "lottery\r\n"));
    RunUntilIdle();
    EXPECT_EQ(Counter("EmailCensorProcessed"), 0);

    auto inbound = [](const char* from, const std::string& body) {
        return "From: <" + std::string(from) + ">\r\nTo: bob@local.org\r\nSubject: s\r\n\r\n" + body;
    };
    Send("allowed", inbound("eve@partner.org", "lottery\r\n"), "eve@partner.org", "bob@local.org");
    Send("large", inbound("eve@else.org", std::string(1100, 'x') + " lottery\r\n"), "eve@else.org",
         "bob@local.org");
    Send("checked", inbound("eve@else.org", "lottery\r\n"), "eve@else.org", "bob@local.org");
    RunUntilIdle();
    EXPECT_EQ(QueuedNames(), (std::set<std::string>{"outbound", "allowed", "large"}));
    EXPECT_EQ(Counter("EmailCensorProcessed"), 3);
    EXPECT_EQ(Counter("EmailCensored"), 1);
}

// Windows of 128 KB overlap, so a phrase past the first window is found; a
// phrase that begins at the scan limit or later is not.
TEST_F(CensorTest, ThePhraseIsFoundPastTheFirstWindowAndNotPastTheScanLimit)
{
    Start("CensorAction=Block\nDisallowPhrasesContent=forbidden\nMaxUpTo=192\nMaxSize=4096\n");
    auto bodyWithPhraseAt = [](size_t offset) {
        std::string body;
        while (body.size() < 300 * 1024)
            body += "the quick brown fox jumps over the lazy dog, again and again\r\n";
        body.replace(offset, 9, "forbidden");
        return body;
    };
    Send("second-window", OutboundMessage("a", "", bodyWithPhraseAt(0x20000 + 5000)));
    Send("straddling", OutboundMessage("b", "", bodyWithPhraseAt(0x20000 - 4)));
    Send("last-byte-before-limit", OutboundMessage("c", "", bodyWithPhraseAt(192 * 1024 - 1)));
    Send("at-limit", OutboundMessage("d", "", bodyWithPhraseAt(192 * 1024)));
    RunUntilIdle();
    EXPECT_EQ(QueuedNames(), (std::set<std::string>{"at-limit"}));
}

TEST_F(CensorTest, TheAlertGoesOutWhenTheStoreReachesItsCount)
{
    Start("CensorAction=Mark+Copy\nDisallowPhrasesContent=lottery\nAlert=1\nAlertAfter=3\n");
    for (int i = 0; i < 4; ++i)
        Send("m" + std::to_string(i), OutboundMessage("s" + std::to_string(i), "", "lottery\r\n"));
    RunUntilIdle();
    EXPECT_EQ(ByName(*censor->GetCensoredStore()).size(), 4u);
    std::vector<std::unique_ptr<CEmail>> alerts;
    for (auto& [name, email] : Queued())
        if (email->metaValues.Get("systype"))
            alerts.push_back(std::move(email));
    ASSERT_EQ(alerts.size(), 1u);
    CEmail& alert = *alerts[0];
    EXPECT_STREQ(alert.metaValues.Get("systype"), "junkalert");
    EXPECT_STREQ(alert.subjectField.Get(), "quarn Alert: Censored store contains more than 3 censored emails.");
    EXPECT_STREQ(alert.headerBlock.EditedValue("X-TWK-AutoGenerated:"), "censor");
    ASSERT_EQ(alert.envelope.GetRecipientCount(), 2);
    EXPECT_STREQ(alert.envelope.GetRecipient(0), "a@local.org");
    EXPECT_STREQ(alert.envelope.GetRecipient(1), "b@local.org");
    const PythonRead reading = flow.ReadWithPython({Serialised(alert)})[0];
    EXPECT_EQ(reading.Header("To-address"), "|a@local.org");
    EXPECT_EQ(reading.Header("Cc-address"), "|b@local.org");
    EXPECT_EQ(reading.Header("From-address"), "quarn|a@local.org");
    EXPECT_EQ(reading.Header("MIME-Version"), "1.0");
    EXPECT_NE(reading.plain.find("The Censor store contains more than 3 censored emails."), std::string::npos);
    // The copies went on, marked.
    for (const auto& [name, email] : Queued()) {
        if (!email->metaValues.Get("systype")) {
            EXPECT_EQ(std::string(email->subjectField.Get()).rfind("Censored:", 0), 0u) << email->subjectField.Get();
        }
    }
}

// The masking expression of a phrase: its characters stand for themselves,
// '?' for exactly one character and '*' for any run.
TEST(PhraseMasker, PhrasesMaskOnlyWhatTheyMatch)
{
    struct Case {
        const char* phrase;
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"a.b", "axb a.b", "axb #"},
        {"c++", "c c++ cc", "c # cc"},
        {"f?o", "fo fxo fxxo", "fo # fxxo"},
        {"(x", "a(x)", "a#)"},
        {"[ab]", "a [ab] b", "a # b"},
        {"bad*word", "a BAD long Word here", "a # here"},
        {"$^|\\", "x$^|\\y", "x#y"},
        {"spam", "spam and Spam", "# and #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phrase);
        CSZList phrases;
        phrases.AddCopy(c.phrase);
        auto list = CPhraseList::Take(phrases);
        ASSERT_TRUE(list);
        std::string text = c.text;
        CPhraseMasker masker(*list);
        masker.Mark(text, 0, static_cast<int32_t>(text.size()));
        EXPECT_EQ(masker.Apply(c.text, "#"), c.masked);
    }
}

}  // namespace
