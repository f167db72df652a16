// Delivery reports, delay notices, out-of-office replies, verification
// requests, replies and forwards on a set of small messages; the failed
// recipient of reports.
#include "message/email_report_detection.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The headers must end with their own CRLF: the one added here is the empty line that separates
// them from the body.
std::unique_ptr<CEmail> Message(const std::string& headers, const std::string& body = "Text\r\n")
{
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, headers + "\r\n" + body);
    return email;
}

// The sender is an ordinary address, so a hit in the report tests comes from the subject or from
// the added header. The extra text must consist of whole header lines ending in CRLF.
std::unique_ptr<CEmail> WithSubject(const std::string& subject, const std::string& more = "")
{
    return Message("From: someone@example.test\r\nSubject: " + subject + "\r\n" + more);
}

// The subject says nothing about a failure, so no mode can owe its hit to the subject wording.
const std::string kDeliveryReport =
    "From: MAILER-DAEMON@mx.example.test\r\n"
    "Subject: Hello again\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\r\n";
// The delivery-status part has two groups divided by an empty line, first the reporting server and
// then the recipient. The address stands after a type and in angle brackets, both of which must be
// gone from the result.
const std::string kDeliveryReportBody =
    "--b1\r\nContent-Type: text/plain\r\n\r\nThe message could not be delivered.\r\n"
    "--b1\r\nContent-Type: message/delivery-status\r\n\r\n"
    "Reporting-MTA: dns; mx.example.test\r\n\r\n"
    "Final-Recipient: rfc822; <gone@example.org>\r\nAction: failed\r\nStatus: 5.1.1\r\n"
    "--b1--\r\n";

TEST(EmailReportDetection, DeliveryReportsByStructureSubjectAndHeaders)
{
    auto report = Message(kDeliveryReport, kDeliveryReportBody);
    EXPECT_EQ(IsNDR(*report, kNDRStructure), 1);
    EXPECT_EQ(IsNDR(*report, kNDRSubject), 1);
    EXPECT_EQ(IsNDR(*report, kNDRLoose), 1);

    // The structure column is 0 throughout, as no row has a multipart/report body. "Delivery
    // Status" counts in the middle of a subject, whereas the forwarded "Delivery Notification
    // pending" counts in loose mode only. The last two rows differ only in letter case and show
    // that the X-lyris-type value is compared exactly, although subjects match in capitals too.
    struct Case {
        const char* subject;
        const char* extraHeader;
        int structure, subjectMode, loose;
    } cases[] = {
        {"Re: about the Delivery Status of our order", "", 0, 1, 1},
        {"Undeliverable: Meeting", "", 0, 1, 1},
        {"RETURNED MAIL: host unknown", "", 0, 1, 1},
        {"Delivery Notification: failed", "", 0, 1, 1},
        {"Fw: Delivery Notification pending", "", 0, 0, 1},
        {"Re: lunch", "", 0, 0, 0},
        {"Re: lunch", "X-AIMC-MailType: System(FailNotify)\r\n", 0, 1, 1},
        {"Re: lunch", "X-lyris-type: post-failed\r\n", 0, 1, 1},
        {"Re: lunch", "X-lyris-type: POST-FAILED\r\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto email = WithSubject(c.subject, c.extraHeader);
        EXPECT_EQ(IsNDR(*email, kNDRStructure), c.structure) << c.subject;
        // The extra header is printed here because four rows share the subject "Re: lunch".
        EXPECT_EQ(IsNDR(*email, kNDRSubject), c.subjectMode) << c.subject << " " << c.extraHeader;
        EXPECT_EQ(IsNDR(*email, kNDRLoose), c.loose) << c.subject;
    }
}

TEST(EmailReportDetection, DelayNoticesOutOfOfficeAndVerification)
{
    // The first two rows differ in one letter: "Warning:" must have its capital, while the
    // sender's name matches in mixed case. The fourth row lacks Auto-Submitted and is therefore no
    // bounce. "(vacation)" counts in Auto-Submitted but not in a subject, and "Out of Office" is
    // found although it is folded and has a double blank.
    struct Case {
        const char* headers;
        int bounce, outOfOffice, verification;
    } cases[] = {
        {"From: MaIlEr-DaEmOn@mx.example.test\r\nAuto-Submitted: auto-generated\r\n"
         "Subject: Warning: message 1abc delayed 24 hours\r\n",
         1, 0, 0},
        {"From: MaIlEr-DaEmOn@mx.example.test\r\nAuto-Submitted: auto-generated\r\n"
         "Subject: warning: message 1abc delayed 24 hours\r\n",
         0, 0, 0},
        {"From: \"Mail Delivery System\" <system@mx.example.test>\r\nAuto-Submitted: auto-replied\r\n"
         "Subject: Message Delivery Delay\r\n",
         1, 0, 0},
        {"From: MAILER-DAEMON@mx.example.test\r\nSubject: Warning: message delayed\r\n", 0, 0, 0},
        {"From: bob@example.test\r\nAuto-Submitted: auto-replied (vacation)\r\nSubject: Re: plans\r\n", 0, 1, 0},
        {"From: bob@example.test\r\nSubject: Out  of\r\n Office: back Monday\r\n", 0, 1, 0},
        {"From: bob@example.test\r\nSubject: Abwesenheitsnotiz: Urlaub\r\n", 0, 1, 0},
        {"From: bob@example.test\r\nSubject: Re: plans (vacation)\r\n", 0, 0, 0},
        {"From: bob@example.test\r\nSubject: Your email requires verification #123\r\n", 0, 0, 1},
        {"From: bob@example.test\r\nSubject: Please answer (Verification)\r\n", 0, 0, 1},
        {"From: bob@example.test\r\n", 0, 0, 0},
    };
    // Every row goes through all three detectors, so a row that belongs to one of them also proves
    // that the other two leave it alone. No row expects more than one hit.
    for (const Case& c : cases) {
        auto email = Message(c.headers);
        EXPECT_EQ(IsBounceSender(*email), c.bounce) << c.headers;
        EXPECT_EQ(IsOutOfOffice(*email), c.outOfOffice) << c.headers;
        EXPECT_EQ(IsVerificationRequest(*email), c.verification) << c.headers;
    }
}

TEST(EmailReportDetection, ReplyAndForwardPrefixes)
{
    // A prefix counts in either letter case when a colon, an underscore or a blank follows. "Rex"
    // fails because a letter follows, "Fw-x" because a hyphen does.
    struct Case {
        const char* text;
        int reply, forward;
    } cases[] = {
        {"Re: x", 1, 0}, {"RE_x", 1, 0}, {"aw: x", 1, 0}, {"SV x", 1, 0}, {"Rex", 0, 0},
        {"Fwd x", 0, 1}, {"FWD:x", 0, 1}, {"Fw-x", 0, 0}, {"WG: x", 0, 1}, {"rv_x", 0, 1},
        {"VS: x", 0, 1}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsReplyPrefix(c.text), c.reply) << c.text;
        EXPECT_EQ(IsForwardPrefix(c.text), c.forward) << c.text;
    }
    // A null text is a permitted argument and is no reply.
    EXPECT_EQ(IsReplyPrefix(nullptr), 0);
    EXPECT_EQ(IsReply(*WithSubject("Re: hello")), 1);
    EXPECT_EQ(IsForward(*WithSubject("Fwd: hello")), 1);
    // A message without a Subject header must give 0 as well.
    EXPECT_EQ(IsReply(*Message("From: a@example.test\r\n")), 0);
}

TEST(EmailReportDetection, TheFailedRecipientOfAReport)
{
    // 0 means that a place naming a recipient was found, -4 that there was none. The "to:
    // (someone)" row separates the two: the place is found, yet it holds no address, so the result
    // is 0 with an empty recipient.
    struct Case {
        const char* text;
        int result;
        const char* recipient;
    } cases[] = {
        {"To: \"Gone, Person\" <gone@example.org>\r\nSubject: x\r\n", 0, "gone@example.org"},
        {"Hello\r\nThe following addresses had permanent fatal errors -----\r\n<lost@example.org>\r\n", 0,
         "lost@example.org"},
        {"Delivery to the following recipients failed.\r\n\r\n   far@example.org\r\n", 0, "far@example.org"},
        {"Your message\r\nto: (someone)\r\n", 0, ""},
        {"Nothing to see here.", -4, ""},
        {"", -4, ""},
    };
    for (const Case& c : cases) {
        // A new string for each row, so that no address of an earlier row can satisfy a later one.
        CStr out;
        EXPECT_EQ(FindFailedRecipientInText(c.text, out), c.result) << c.text;
        // The recipient column is compared for found rows only; in the -4 rows its empty text is
        // just a filler.
        if (c.result == 0) {
            EXPECT_EQ(std::string(out.data ? out.data : "", static_cast<size_t>(out.length)), c.recipient) << c.text;
        }
    }

    // From the delivery-status part.
    auto report = Message(kDeliveryReport, kDeliveryReportBody);
    // This one string serves the four calls that follow, so each call has to replace what the
    // previous one left in it.
    CStr out;
    EXPECT_EQ(GetBouncedRecipients(*report, out), 0);
    EXPECT_STREQ(out.data, "gone@example.org");
    // From a header.
    auto header = Message("From: a@example.test\r\nOriginal-Recipient: rfc822;<first@example.org>\r\nSubject: x\r\n");
    // The body is the default "Text", which names nobody, so the address must come from the
    // Original-Recipient header.
    EXPECT_EQ(GetBouncedRecipients(*header, out), 0);
    EXPECT_STREQ(out.data, "first@example.org");
    // From the display text.
    auto text = Message("From: a@example.test\r\nSubject: failure\r\n",
                        "Unable to deliver message to <nobody@example.org>\r\n");
    EXPECT_EQ(GetBouncedRecipients(*text, out), 0);
    EXPECT_STREQ(out.data, "nobody@example.org");
    auto none = Message("From: a@example.test\r\nSubject: hi\r\n", "Just a note.\r\n");
    EXPECT_EQ(GetBouncedRecipients(*none, out), -4);
    EXPECT_EQ(out.length, 0);
}

}  // namespace
