// The e-mail's header fields, envelope fields, direction bits, meta values
// and the header block it serialises.
#include "message/email.h"
#include "foundation/codecs/checksum.h"
#include "foundation/text/text_buffer.h"
#include "message/local_domains.h"
#include "message/private_address.h"
#include "message/session_meta.h"

#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds messages from raw text or from setters, then checks what their getters answer and the
// exact header block they serialise. Parsed values, edits and envelope data live in the same
// CEmail, so most tests start from a fresh one, and a getter must not disturb what is later
// written. The direction tests combine sender, recipients and session marks into bits, while the
// rest cover meta values, routes and address helpers. kPlain is the shared sample: its dates,
// addresses and line order are repeated as literals in the expectations, so a change here must be
// carried into them.
const std::string kPlain =
    "Received: from mx.example.net (mx.example.net [10.0.0.9]) by in.example.org; Tue, 3 Jun 2008 10:00:00 +0000\r\n"
    "Received: from relay (relay [203.0.113.7]) by mx.example.net for <bob@example.org>; Tue, 3 Jun 2008 09:00:00 +0000\r\n"
    "Message-ID: <abc.123@example.net>\r\n"
    "From: \"Alice Example\" <alice@example.net>\r\n"
    "To: Bob <bob@example.org>, \"Carol, C.\" <carol@example.org>\r\n"
    "Cc: dave@example.com\r\n"
    "Subject: =?ISO-8859-1?Q?Caf=E9?= news\r\n"
    "Date: Tue, 3 Jun 2008 11:22:33 +0000\r\n"
    "Return-Path: <bounce@example.net>\r\n"
    "Importance: high\r\n"
    "Sensitivity: Private\r\n"
    "\r\n"
    "Body line\r\n";

// The caller owns the message. Every call parses into a new one, so values cached or changed by
// one check cannot reach the next.
std::unique_ptr<CEmail> Attached(const std::string& raw)
{
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, raw);
    return email;
}

// Each getter is checked against one line of kPlain. Quotes, angle brackets and the encoded-word
// form belong to the header text and must be gone from the answers.
TEST(EmailFieldsTest, GettersReadTheHeaderOnce)
{
    auto email = Attached(kPlain);
    EXPECT_EQ(TextOr(email->messageIdField.Get()), "abc.123@example.net");
    EXPECT_FALSE(email->messageIdField.Changed());
    EXPECT_EQ(TextOr(email->fromField.GetAddress()), "alice@example.net");
    EXPECT_EQ(TextOr(email->fromField.Get()->GetDisplayName()), "Alice Example");
    // The comma inside the quoted name "Carol, C." must not split the list: To holds two
    // addresses, not three.
    EXPECT_EQ(email->toField.GetCount(), 2);
    EXPECT_EQ(TextOr(email->toField.Get(1)->GetAddress()), "carol@example.org");
    EXPECT_EQ(email->GetToCcCount(), 3);
    // To and Cc share one index that runs on from To into Cc: 0 and 1 are Bob and Carol, so 2 is
    // the single Cc address.
    EXPECT_EQ(TextOr(email->GetToCcText(2)), "dave@example.com");
    // The result stays in the ISO-8859-1 bytes of the encoded word, with =E9 decoded to the one
    // byte 0xE9 and no conversion to UTF-8.
    EXPECT_EQ(TextOr(email->subjectField.GetText(nullptr)), "Caf\xE9 news");
    EXPECT_EQ(email->GetDate(true), 1212492153);
    EXPECT_EQ(TextOr(email->traceFields.GetReturnPath()), "bounce@example.net");
    // kPlain has no Reply-To line, so the reply address comes from From.
    EXPECT_EQ(TextOr(email->GetReplyAddress()), "alice@example.net");
    EXPECT_EQ(email->GetPriority(), 1);
    EXPECT_EQ(email->GetSensitivity(), 2);
    // The private 10.0.0.9 ends the first line; the second gives the public address.
    EXPECT_EQ(TextOr(email->traceFields.GetReceivedIP()), "203.0.113.7");
    EXPECT_EQ(TextOr(email->traceFields.GetReceivedFor("*@example.org")), "bob@example.org");
    EXPECT_EQ(email->traceFields.CountReceivedLines(), 2);
}

// The key is two hexadecimal numbers without separator or padding. For kPlain the date 1212492153
// is 0x48452979, which gives the fixed second half.
TEST(EmailFieldsTest, StoreKeyIsTheNameChecksumAndTheDateInHexadecimal)
{
    auto email = Attached(kPlain);
    email->SetUID("20080603-msg\xE9.eml");
    char name[16];
    // 17 is the byte length of the name, counting \xE9 as one byte; it has to follow any change of
    // the literal. The dot ends the hex escape, whereas a hex digit in its place would be read as
    // part of it.
    std::snprintf(name, sizeof name, "%x", Crc16(17, "20080603-msg\xE9.eml"));
    // The old content shows that FormatStoreKey replaces the buffer and does not append to it.
    CStr key("old");
    email->FormatStoreKey(key);
    EXPECT_EQ(std::string(key.data, key.length), std::string(name) + "48452979");

    CEmail bare;  // no name, no date
    bare.FormatStoreKey(key);
    // A missing date goes into the key as 0, although GetDate answers -1 for it, and the empty
    // name has checksum 0 as well.
    EXPECT_EQ(std::string(key.data, key.length), "00");
}

// Without data the answers differ by type: a null pointer for text, 0 for a count, -1 for a date,
// but an empty string and not null for the name.
TEST(EmailFieldsTest, WithoutDataEveryGetterAnswersNothing)
{
    CEmail email;
    EXPECT_EQ(email.messageIdField.Get(), nullptr);
    EXPECT_EQ(email.fromField.Get(), nullptr);
    EXPECT_EQ(email.subjectField.Get(), nullptr);
    EXPECT_EQ(email.toField.GetCount(), 0);
    EXPECT_EQ(email.GetDate(true), -1);
    EXPECT_EQ(email.traceFields.GetReceivedIP(), nullptr);
    EXPECT_STREQ(email.GetName(), "");
}

TEST(EmailFieldsTest, TraceFieldsAskedBeforeTheDataAreReadFromTheDataOnceTheyCome)
{
    // As an SMTP session asks at RCPT, before the data of the message.
    CEmail email;
    // These early questions find nothing, and that empty answer must not be remembered as final,
    // or the checks after AttachRaw would still see null.
    EXPECT_EQ(email.traceFields.GetReceivedIP(), nullptr);
    EXPECT_EQ(email.traceFields.GetReturnPath(), nullptr);
    EXPECT_TRUE(email.traceFields.GetDeliveredTo().empty());
    AttachRaw(email, "Delivered-To: bob@example.org\r\n" + kPlain);
    EXPECT_EQ(TextOr(email.traceFields.GetReceivedIP()), "203.0.113.7");
    EXPECT_EQ(TextOr(email.traceFields.GetReturnPath()), "bounce@example.net");
    EXPECT_EQ(email.traceFields.GetDeliveredTo(), std::vector<std::string>{"bob@example.org"});
    // Other bytes give their own values; a Return-Path set stays.
    email.traceFields.SetReturnPath("set@example.net");
    // The second attach has neither Delivered-To nor Return-Path. The list must therefore become
    // empty, while the path set by hand outlives the change of data.
    AttachRaw(email, "Received: from other (other [198.51.100.4]) by in.example.org\r\nSubject: x\r\n\r\nx\r\n");
    EXPECT_EQ(TextOr(email.traceFields.GetReceivedIP()), "198.51.100.4");
    EXPECT_EQ(TextOr(email.traceFields.GetReturnPath()), "set@example.net");
    EXPECT_TRUE(email.traceFields.GetDeliveredTo().empty());
}

// One Date line, possibly empty, with the results of GetDate(true) and GetDate(false); -1 means no
// date.
struct DateCase {
    const char* header;
    int64_t withReceived;
    int64_t withoutReceived;
};

TEST(EmailFieldsTest, DateFallsBackToTheEarliestReceivedLineOnlyForAnUnreadableDate)
{
    // The later line stands first, so taking the first Received date would give 10:00. The
    // expected 1212483600 is 09:00, the earlier of the two.
    const std::string received =
        "Received: from a by b; Tue, 3 Jun 2008 10:00:00 +0000\r\n"
        "Received: from c by d; Tue, 3 Jun 2008 09:00:00 +0000\r\n";
    const DateCase cases[] = {
        {"", -1, -1},                                        // no Date: line: Received: never looked at
        {"Date: 1999\r\n", -1, -1},                          // four characters count as missing
        {"Date: not a date at all\r\n", 1212483600, -1},     // earliest Received: date
        {"Date: Wed, 4 Jun 2008 00:00:00 GMT\r\n", 1212537600, 1212537600},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string raw = received + c.header + "Subject: x\r\n\r\nbody\r\n";
        // A second message is built for the other flag, so a date found by the first call cannot
        // answer the second.
        EXPECT_EQ(Attached(raw)->GetDate(true), c.withReceived);
        EXPECT_EQ(Attached(raw)->GetDate(false), c.withoutReceived);
    }
}

// A changed field that already has a line is rewritten where that line stands. Those without one
// follow the existing lines in the order Reply-To, To, Return-Path, Date, then the free header
// X-Added, which is not the order of the calls here.
TEST(EmailFieldsTest, ChangedFieldsReplaceTheirLinesOrFollowInFixedOrder)
{
    auto email = Attached(
        "Message-ID: <old@x>\r\nFrom: a@x.org\r\nSubject: old\r\nX-Other: keep\r\n\r\nbody\r\n");
    email->subjectField.Set("new subject");
    email->toField.AddText("\"Bob B\" <bob@y.org>");
    email->toField.AddText("carol@y.org");
    email->toField.SetChanged();
    email->replyToField.Set("reply@x.org");
    email->traceFields.SetReturnPath("rp@x.org");
    email->SetDate(1212492153);
    email->SetHeader("X-Added:", "yes");
    // Set reports whether the value really changed: true for the new id, false when the same id is
    // given again.
    EXPECT_TRUE(email->messageIdField.Set("new@x"));
    EXPECT_FALSE(email->messageIdField.Set("new@x"));
    EXPECT_EQ(Serialised(*email),
              "Message-ID: <new@x>\r\n"
              "From: a@x.org\r\n"
              "Subject: new subject\r\n"
              "X-Other: keep\r\n"
              "Reply-To: <reply@x.org>\r\n"
              "To: \"Bob B\" <bob@y.org>,\r\n\t<carol@y.org>\r\n"
              "Return-Path: <rp@x.org>\r\n"
              "Date: Tue, 03 Jun 2008 11:22:33 GMT\r\n"
              "X-Added: yes\r\n"
              "\r\n"
              "body\r\n");
}

// Reading a field parses it but must not mark it as changed. Otherwise the encoded Subject or the
// quoted To list would be written in the serialiser's own form and differ from kPlain.
TEST(EmailFieldsTest, UnchangedMessageIsWrittenByteForByte)
{
    auto email = Attached(kPlain);
    email->subjectField.GetText(nullptr);
    email->toField.GetCount();
    EXPECT_EQ(Serialised(*email), kPlain);
}

// Fields taken out of the header block stay out once the message is stored
// and loaded again, with nothing else changed; a line that was never a
// field (no colon) is still copied as it came.
TEST(EmailFieldsTest, RemovedFieldsStayRemovedAfterAStoreAndLoad)
{
    // The first case removes two lines whose names differ only in case, the second a line together
    // with its folded continuation. The third has no X-Gone line, so the removal finds nothing and
    // the colonless line must survive.
    const struct {
        std::string raw;
        std::string written;
    } cases[] = {
        {"Message-ID: <m@x>\r\nX-Gone: 1\r\nSubject: s\r\nx-gone: 2\r\n\r\nb\r\n",
         "Message-ID: <m@x>\r\nSubject: s\r\n\r\nb\r\n"},
        {"X-Gone: 1\r\n\tfolded\r\nMessage-ID: <m@x>\r\n\r\nb\r\n", "Message-ID: <m@x>\r\n\r\nb\r\n"},
        {"Message-ID: <m@x>\r\nno colon here\r\nSubject: s\r\n\r\nb\r\n",
         "Message-ID: <m@x>\r\nno colon here\r\nSubject: s\r\n\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        auto email = Attached(c.raw);
        email->ParseHeaderBlock();
        // ASSERT leaves the test when the lines were not built, since the next statement
        // dereferences them.
        ASSERT_TRUE(email->headerBlock.lines) << c.raw;
        // 7 is the length of "X-Gone:" with its colon and must change with the name.
        email->headerBlock.lines->RemoveItems("X-Gone:", 7, CTextBuffer::kRemoveEvery);
        EXPECT_EQ(Serialised(*email), c.written) << c.raw;
        // The message goes through the bytes of a stored file and back, so a line dropped only in
        // memory would show up again in the second comparison.
        auto loaded = LoadedFrom(WrittenFile(*email));
        ASSERT_TRUE(loaded) << c.raw;
        EXPECT_EQ(Serialised(*loaded), c.written) << c.raw;
    }
}

TEST(EmailFieldsTest, SerialisingEdgeCases)
{
    // An emptied To list writes "To: " and the line end.
    auto emptied = Attached("To: a@x.org\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
    // Both lists are cleared, yet only To had a line to replace. Cc has neither a line nor an
    // address, so nothing is written for it.
    emptied->toField.Clear();
    emptied->ccField.Clear();
    EXPECT_EQ(Serialised(*emptied), "To: \r\nMessage-ID: <m@x>\r\n\r\nb\r\n");

    // A message without Message-ID gets one; the Received line goes first.
    auto received = Attached("Subject: s\r\n\r\nb\r\n");
    // 9 is the length of the address text. The client address, the HELO name and the time must be
    // in place before BuildReceivedLine, whose text is made from them.
    received->clientIP.Set(9, "192.0.2.1");
    received->SetHelo("client.example", 1212492153);
    received->envelope.BuildReceivedLine(received->clientIP, "mx.example.org", "198.51.100.1");
    const std::string text = Serialised(*received);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // generated id after "Message-ID: <" is left open because it is not known in advance.
    EXPECT_EQ(text.rfind("Received: from client.example ([192.0.2.1]) by mx.example.org ([198.51.100.1]);\r\n"
                         "          Tue, 03 Jun 2008 11:22:33 +0000\r\nMessage-ID: <",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(">\r\nSubject: s\r\n\r\nb\r\n"), std::string::npos) << text;
    // The Message-ID made for it stays the same in every later write.
    EXPECT_EQ(Serialised(*received), text);
    // Generating the id stores it in the field as a changed value, which is why the second write
    // above finds it again.
    EXPECT_TRUE(received->messageIdField.Changed());

    // A set value cannot start a header line of its own.
    auto injected = Attached("Subject: s\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
    // The line break and what follows it come out as one space and plain text, so Bcc stays part
    // of the Subject value.
    injected->subjectField.Set("hi\r\nBcc: victim@x.org");
    EXPECT_EQ(Serialised(*injected), "Subject: hi Bcc: victim@x.org\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
}

// Create alone supplies the name, the Message-ID and the date. The time 1212492153 appears as
// 48452979 in the name and as the formatted Date line in the header.
TEST(EmailFieldsTest, NewMessageHasIdAndDate)
{
    CEmail email;
    ASSERT_EQ(email.Create(nullptr, "example.org", 1212492153), kEmailOk);
    EXPECT_NE(std::string(email.GetName()).find("48452979"), std::string::npos);
    EXPECT_NE(std::string(TextOr(email.messageIdField.Get())).find("@example.org"), std::string::npos);
    email.subjectField.Set("hello");
    const std::string text = Serialised(email);
    // There is no body, so the text ends with the empty line that closes the header block.
    EXPECT_EQ(text, "Message-ID: <" + std::string(email.messageIdField.Get()) +
                        ">\r\nSubject: hello\r\nDate: Tue, 03 Jun 2008 11:22:33 GMT\r\n\r\n");
}

TEST(EmailFieldsTest, MakeMessageIdForms)
{
    // Without a domain the part after the @ is generated too, so the whole id consists of
    // lower-case hex digits and the @.
    const std::string bare = MakeMessageID(nullptr, 0);
    ASSERT_NE(bare.find('@'), std::string::npos);
    EXPECT_EQ(bare.find_first_not_of("0123456789abcdef@"), std::string::npos) << bare;
    // The time leads the id in hexadecimal, 0x10 as "10", and a given domain is used unchanged
    // after the @.
    const std::string withDomain = MakeMessageID("d.org", 0x10);
    EXPECT_EQ(withDomain.rfind("10", 0), 0u);
    EXPECT_EQ(withDomain.substr(withDomain.find('@')), "@d.org");
}

TEST(EmailFieldsTest, RecipientsIgnoreCaseAndSortByDomain)
{
    CEmail email;
    for (const char* r : {"x@b.org", "X@B.org", "nodomain", "y@a.org", ""})
        email.envelope.AddRecipient(r);
    ASSERT_EQ(email.envelope.GetRecipientCount(), 3);
    // A recipient without a domain sorts before all domains, then a.org comes before b.org.
    // Indexes taken before the sort no longer hold, and FindRecipient below answers with the new
    // position.
    email.envelope.SortRecipientsByDomain();
    EXPECT_STREQ(email.envelope.GetRecipient(0), "nodomain");
    EXPECT_STREQ(email.envelope.GetRecipient(1), "y@a.org");
    EXPECT_STREQ(email.envelope.GetRecipient(2), "x@b.org");
    EXPECT_EQ(email.envelope.FindRecipient("Y@A.ORG"), 1);
    // The prefix prvs=1234= is a tag on the sender address and is left out of the X-Sender line.
    email.SetSender("prvs=1234=alice@x.org");
    EXPECT_EQ(std::string(email.envelope.GetEnvelopeHeaders()->data),
              "X-Sender: alice@x.org\r\nX-RcptTo: nodomain, y@a.org, x@b.org\r\n");
    email.envelope.RemoveRecipientByName("X@b.ORG");
    EXPECT_EQ(email.envelope.GetRecipientCount(), 2);
    // An index past the end gives null, so a caller can probe without checking the count first.
    EXPECT_EQ(email.envelope.GetRecipient(5), nullptr);
}

// The sender here comes from the From header, because these cases set no envelope sender. The bits
// of all recipients are ORed together.
struct DirectionCase {
    const char* from;
    std::vector<const char*> recipients;
    int32_t bits;
};

TEST(EmailFieldsTest, DirectionBits)
{
    CLocalDomains local;
    local.Parse("example.org");
    const DirectionCase cases[] = {
        {"a@example.org", {}, 0},
        {"a@other.net", {}, 1},
        {"a@other.net", {"b@example.org"}, 1},
        {"a@other.net", {"b@third.net", "plainname"}, 5},
        {"a@example.org", {"b@example.org"}, 8},
        {"a@example.org", {"b@other.net", "c@example.org"}, 10},
    };
    for (const DirectionCase& c : cases) {
        CEmail email;
        AttachRaw(email, std::string("From: ") + c.from + "\r\n\r\nb\r\n");
        for (const char* r : c.recipients)
            email.envelope.AddRecipient(r);
        SCOPED_TRACE(c.from);
        EXPECT_EQ(email.GetDirection(&local, true), c.bits);
    }
    CEmail kept;
    kept.direction = 2;
    // The stored value is returned when no new decision is asked for, and also when one is asked
    // for without a domain list to decide by.
    EXPECT_EQ(kept.GetDirection(&local, false), 2);
    EXPECT_EQ(kept.GetDirection(nullptr, true), 2);
    // AddDirection takes a number from 1 up, not a bit: 3 stands for bit 4, so 2 becomes 2 | 4 =
    // 6. It answers 0 on success and 3 for the unknown number 7.
    EXPECT_EQ(kept.AddDirection(3), 0);
    EXPECT_EQ(kept.direction, 6);
    EXPECT_EQ(kept.AddDirection(7), 3);
    // GetDirectionOf answers with the same kind of number, so local to local is 4 here and 8 as a
    // bit. Without a domain list the answer is 1.
    EXPECT_EQ(GetDirectionOf(&local, "a@example.org", "b@example.org"), 4);
    EXPECT_EQ(GetDirectionOf(&local, "a@x.net", "b@y.net"), 3);
    EXPECT_EQ(GetDirectionOf(nullptr, "a@x.net", "b@y.net"), 1);
}

// The sender as the envelope and the receiving session give it; the From:
// header decides only without an envelope sender. Each case gives the bits
// for a From: of a local domain, of another domain, and without From:.
struct SessionDirectionCase {
    const char* sender;   // the envelope sender; "" the null sender
    const char* session;  // "auth" (a user logged in), "relay" (a client that may relay) or "" (neither)
    std::vector<const char*> recipients;
    int32_t bits[3];
};

TEST(EmailFieldsTest, DirectionFollowsTheEnvelopeAndTheSession)
{
    CLocalDomains local;
    local.Parse("example.org");
    const char* const local1 = "bob@example.org";
    const char* const remote1 = "eve@other.net";
    const SessionDirectionCase cases[] = {
        {"ann@example.org", "", {local1}, {8, 8, 8}},
        {"ann@example.org", "", {remote1}, {2, 2, 2}},
        {"ann@example.org", "", {local1, remote1}, {10, 10, 10}},
        {"ann@example.org", "auth", {local1}, {8, 8, 8}},
        {"ann@example.org", "auth", {remote1}, {2, 2, 2}},
        {"ann@example.org", "relay", {local1, remote1}, {10, 10, 10}},
        {"x@far.net", "", {local1}, {1, 1, 1}},
        {"x@far.net", "", {remote1}, {4, 4, 4}},
        {"x@far.net", "", {local1, remote1}, {5, 5, 5}},
        {"x@far.net", "auth", {local1}, {8, 8, 8}},
        {"x@far.net", "auth", {remote1}, {2, 2, 2}},
        {"x@far.net", "auth", {local1, remote1}, {10, 10, 10}},
        {"x@far.net", "relay", {local1}, {1, 1, 1}},
        {"x@far.net", "relay", {remote1}, {2, 2, 2}},
        {"x@far.net", "relay", {local1, remote1}, {3, 3, 3}},
        {"", "", {local1}, {8, 1, 1}},
        {"", "", {remote1}, {2, 4, 4}},
        {"", "", {local1, remote1}, {10, 5, 5}},
        {"", "auth", {local1}, {8, 8, 8}},
        {"", "auth", {remote1}, {2, 2, 2}},
        {"", "auth", {local1, remote1}, {10, 10, 10}},
        {"", "relay", {local1}, {8, 1, 1}},
        {"", "relay", {remote1}, {2, 2, 2}},
        {"", "relay", {local1, remote1}, {10, 3, 3}},
    };
    // The order must match bits[3]: a local From, one of another domain, none. Only rows with the
    // null sender may differ between the three.
    const char* const froms[] = {"From: Ann <ann@example.org>\r\n", "From: Zed <zed@far.net>\r\n", ""};
    for (const SessionDirectionCase& c : cases) {
        for (int f = 0; f < 3; ++f) {
            CEmail email;
            AttachRaw(email, std::string(froms[f]) + "Subject: s\r\n\r\nb\r\n");
            email.SetSender(c.sender);
            for (const char* r : c.recipients)
                email.envelope.AddRecipient(r);
            if (std::string(c.session) == "auth")
                email.SetMeta(kMetaAuthenticatedUser, "ann");
            if (std::string(c.session) == "relay")
                email.SetMeta(kMetaRelayClient, "1");
            // What the SMTP server decided at RCPT does not hold: the
            // processor asks again.
            email.direction = kDirectionRelayed;
            // The trace names sender, session, first recipient, recipient count and From index,
            // enough to find the failing row. It reads recipients[0], so a new row needs at least
            // one recipient.
            SCOPED_TRACE(std::string(c.sender) + " " + c.session + " " + c.recipients[0] + " " +
                         std::to_string(c.recipients.size()) + " from " + std::to_string(f));
            EXPECT_EQ(email.GetDirection(&local, true), c.bits[f]);
        }
    }
}

TEST(EmailFieldsTest, MetaValuesAndRoutes)
{
    CEmail email;
    // Names ignore case, so TRUST overwrites trust and two entries remain. A null value still
    // makes an entry, though Get answers null for it.
    email.SetMeta("trust", "untrusted");
    email.SetMeta("TRUST", "trusted");
    email.SetMeta("error", nullptr);
    ASSERT_EQ(email.metaValues.Values().size(), 2u);
    EXPECT_STREQ(email.metaValues.Get("Trust"), "trusted");
    EXPECT_EQ(email.metaValues.Get("error"), nullptr);
    EXPECT_EQ(email.modified, 1);

    email.metaValues.AddRecipientRoute("a@x.org", "mx1", 2525);
    email.metaValues.AddRecipientRoute("b@x.org", "mx2", 25);
    email.SaveRecipientRoutes();
    EXPECT_STREQ(email.metaValues.Get("rcptroutes"), "a@x.org:mx1:2525,b@x.org:mx2:25");
    CEmail loaded;
    // The last route for an address wins, compared without case, so "last" replaces "first". Its
    // missing port becomes 25, not the 1 of the earlier entry, and an entry with an empty host
    // counts as no route.
    loaded.SetMeta("rcptroutes", "A@X.ORG:first:1,a@x.org:last,b@x.org::7");
    CStr host;
    int32_t port = 0;
    ASSERT_TRUE(loaded.metaValues.GetRecipientRoute("a@x.org", host, &port));
    EXPECT_STREQ(host.data, "last");
    EXPECT_EQ(port, 25);
    EXPECT_FALSE(loaded.metaValues.GetRecipientRoute("b@x.org", host, &port));
}

// A prefix already at the start of the subject is not added again, so repeated processing is
// harmless. Without a subject the prefix becomes the whole subject.
TEST(EmailFieldsTest, SubjectPrefixIsAddedOnce)
{
    auto email = Attached("Subject: hello\r\n\r\nb\r\n");
    email->subjectField.Prefix("[SPAM] ");
    email->subjectField.Prefix("[SPAM] ");
    EXPECT_STREQ(email->subjectField.Get(), "[SPAM] hello");
    EXPECT_STREQ(email->subjectField.GetText(nullptr), "[SPAM] hello");
    CEmail none;
    none.subjectField.Prefix("p");
    EXPECT_STREQ(none.subjectField.Get(), "p");
}

// The message has no From line, so the old envelope sender is kept in From and Reply-To, and
// answers still reach it after the envelope has changed.
TEST(EmailFieldsTest, ReplaceSenderKeepsTheOldSenderAsFrom)
{
    CEmail email;
    AttachRaw(email, "Subject: s\r\n\r\nb\r\n");
    email.SetSender("old@x.org");
    email.ReplaceSender("new@y.org");
    EXPECT_STREQ(email.fromField.GetAddress(), "old@x.org");
    EXPECT_STREQ(email.replyToField.GetAddress(), "old@x.org");
    EXPECT_STREQ(email.envelope.GetSender()->GetAddress(), "new@y.org");
}

// The 172 range is tested at both edges: 16 and 31 are inside, 15 and 32 outside. An incomplete
// address is not private, and 127 counts only as the first number.
TEST(EmailFieldsTest, PrivateAddresses)
{
    for (const char* text : {"127.0.0.1", "localhost", "10.1.2.3", "192.168.0.1", "172.16.0.1", "172.31.9.9"})
        EXPECT_TRUE(IsPrivateIPAddress(text)) << text;
    for (const char* text : {"172.15.0.1", "172.32.0.1", "8.8.8.8", "172.1", "", "1.127.0.0"})
        EXPECT_FALSE(IsPrivateIPAddress(text)) << text;
}

TEST(EmailFieldsTest, DeliveredToAndRemovingAddresses)
{
    auto email = Attached(
        "Delivered-To: a@x.org, b@x.org\r\nEnvelope-To: c@x.org\r\nX-Envelope-To: d@x.org\r\n"
        "To: a@x.org, b@x.org\r\nCc: c@x.org\r\n\r\nbody\r\n");
    EXPECT_EQ(email->traceFields.GetDeliveredTo(), (std::vector<std::string>{"a@x.org", "b@x.org"}));
    EXPECT_EQ(email->traceFields.GetEnvelopeTo(), (std::vector<std::string>{"c@x.org", "d@x.org"}));
    email->traceFields.SetDeliveredTo("a@x.org");
    EXPECT_EQ(email->headerBlock.EditedValue("Delivered-To:"), nullptr);
    email->traceFields.SetDeliveredTo("z@x.org");
    EXPECT_STREQ(email->headerBlock.EditedValue("Delivered-To:"), "z@x.org");
    email->envelope.AddRecipient("B@x.org");
    EXPECT_TRUE(email->RemoveTo("b@x.org"));
    EXPECT_EQ(email->envelope.GetRecipientCount(), 0);
    EXPECT_EQ(email->toField.GetCount(), 1);
    // TakeCc moves the address out of the list to the caller, so the second call finds the list
    // empty and returns null.
    std::unique_ptr<CEmailAddress> taken = email->TakeCc(0);
    ASSERT_TRUE(taken);
    EXPECT_STREQ(taken->data, "c@x.org");
    EXPECT_EQ(email->TakeCc(0), nullptr);
}

}  // namespace

// A Return-Path set again (as from the stored envelope, which keeps the
// path without its brackets) is written in its angle brackets, once.
TEST(EmailFieldsTest, ReturnPathKeepsItsAngleBrackets)
{
    // Bare, bracketed and padded forms must all end as one pair of brackets without the outer
    // spaces.
    for (const char* set : {"rp@x.org", "<rp@x.org>", " <rp@x.org> "}) {
        SCOPED_TRACE(set);
        auto email = Attached("Return-Path: <old@x.org>\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
        email->traceFields.SetReturnPath(set);
        EXPECT_EQ(Serialised(*email), "Return-Path: <rp@x.org>\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
    }
    auto reloaded = Attached("Return-Path: <rp@x.org>\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
    // The copy keeps the text alive on its own while the field it was read from is being replaced.
    reloaded->traceFields.SetReturnPath(std::string(reloaded->traceFields.GetReturnPath()).c_str());
    EXPECT_EQ(Serialised(*reloaded), "Return-Path: <rp@x.org>\r\nMessage-ID: <m@x>\r\n\r\nb\r\n");
}
