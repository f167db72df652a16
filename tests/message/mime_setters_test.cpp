// Values the system sets on a MIME entity, and its header edits table.
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Counts the calls of SetModified, as the e-mail class tracks changes.
class CountingEntity : public CMimeMessage {
public:
    // Goes up by one for each SetModified call and is not reset in between, so the tests below
    // compare running totals.
    int modified = 0;
    void SetModified(int) override { ++modified; }
};

// Set() has to trim the text it is given, classify it anew and take the old value out of the
// parsed header line. The charset and kind are asked for before the change as well, so a result
// kept from the first reading would show up as us-ascii or kind 1 afterwards.
TEST(MimeSetters, ContentTypeByTextCutsTheParsedLine)
{
    ParsedEntity parsed("Content-Type: text/plain; charset=us-ascii\r\n\r\nbody");
    EXPECT_EQ(TextOf(parsed.entity.contentType.GetCharset()), "us-ascii");
    EXPECT_EQ(parsed.entity.contentType.GetKind(), 1);
    parsed.entity.contentType.Set("  text/html; charset=utf-8 \r\n");
    EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), "text/html; charset=utf-8");
    EXPECT_EQ(parsed.entity.contentType.GetKind(), 2);
    EXPECT_EQ(TextOf(parsed.entity.contentType.GetCharset()), "utf-8");
    EXPECT_EQ(parsed.entity.contentType.set, 1);
    EXPECT_EQ(parsed.Lines(), "Content-Type: |");  // the line keeps its name only

    // Setting the value the entity hands out must not lose it.
    ParsedEntity same("Content-Type: text/calendar\r\n\r\n");
    // The argument is the pointer Get() has just returned, so Set() must not release or overwrite
    // its stored text before it has taken the new value from it.
    same.entity.contentType.Set(same.entity.contentType.Get());
    EXPECT_EQ(TextOf(same.entity.contentType.Get()), "text/calendar");

    // An empty or null text is ignored, not taken as a request to clear: the value set further up
    // is still there afterwards.
    parsed.entity.contentType.Set("");
    parsed.entity.contentType.Set(nullptr);
    EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), "text/html; charset=utf-8");
}

TEST(MimeSetters, MultipartContentTypeSplitsOffTheBoundary)
{
    CMimeMessage entity;
    // Get() stops at the semicolon before the boundary parameter, and GetBoundary() returns the
    // value without its quotes. The type is matched without regard to case, since Multipart/Mixed
    // still counts as mixed.
    entity.contentType.Set("Multipart/Mixed; boundary=\"b1\"");
    EXPECT_EQ(TextOf(entity.contentType.Get()), "Multipart/Mixed;");
    EXPECT_EQ(TextOf(entity.contentType.GetBoundary()), "b1");
    EXPECT_EQ(entity.contentType.IsMixed(), 1);

    // A second Set() must replace the boundary too. The value ends at its closing quote, so the
    // charset parameter after it does not run into b2.
    entity.contentType.Set("multipart/alternative; boundary=\"b2\"; charset=x");
    EXPECT_EQ(TextOf(entity.contentType.GetBoundary()), "b2");
    EXPECT_EQ(entity.contentType.IsAlternative(), 1);
}

TEST(MimeSetters, ContentTypeByKind)
{
    struct Case {
        int kind;
        const char* contentType;
        const char* boundary;
        // What the kind field holds afterwards. It equals the kind passed in except for 3, which
        // matches none of the known kinds and is stored as 0 with the text UNDEFINED.
        int storedKind;
    } const cases[] = {
        {1, "text/plain", nullptr, 1},
        {2, "text/html", nullptr, 2},
        {4, "multipart", nullptr, 4},
        {8, "message/rfc822", nullptr, 8},
        {16, "text/plain; charset=UTF-8", nullptr, 16},
        {32, "text/plain; charset=iso-8859-1", nullptr, 32},
        {128, "multipart/report", nullptr, 128},
        {512, "multipart/report;", "reportboundary_0", 512},
        {3, "UNDEFINED", nullptr, 0},
    };
    for (const Case& c : cases) {
        CMimeMessage entity;
        entity.contentType.SetKind(c.kind);
        EXPECT_EQ(TextOf(entity.contentType.Get()), c.contentType) << c.kind;
        // Both sides go through TextOf, so a null boundary in the table is compared in the same
        // form as a null one from the entity. Kind 512 is the one row that brings a boundary of
        // its own.
        EXPECT_EQ(TextOf(entity.contentType.GetBoundary()), TextOf(c.boundary)) << c.kind;
        EXPECT_EQ(entity.contentType.kind, c.storedKind) << c.kind;
    }
    CMimeMessage utf8;
    utf8.contentType.SetKind(16);
    EXPECT_EQ(utf8.contentType.IsTextPlain(), 0);  // the kind stays 16
    // The charset is read from the text that SetKind stored, although the kind does not count as
    // plain text.
    EXPECT_EQ(TextOf(utf8.contentType.GetCharset()), "UTF-8");
}

TEST(MimeSetters, TransferEncodingAndDisposition)
{
    ParsedEntity parsed("Content-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\n");
    // Asking for base64 first makes the entity classify the parsed value, so the checks after
    // SetKind would fail if that earlier result were kept.
    EXPECT_EQ(parsed.entity.transferEncoding.IsBase64(), 1);
    parsed.entity.transferEncoding.SetKind(8);
    EXPECT_EQ(TextOf(parsed.entity.transferEncoding.Get()), "quoted-printable");
    EXPECT_EQ(parsed.entity.transferEncoding.IsQuotedPrintable(), 1) << "a set value is classified anew";
    // A kind without a known name is written as UNKNOWN, and such a value counts as unencoded.
    parsed.entity.transferEncoding.SetKind(99);
    EXPECT_EQ(TextOf(parsed.entity.transferEncoding.Get()), "UNKNOWN");
    EXPECT_EQ(parsed.entity.transferEncoding.IsUnencoded(), 1);

    // Kind 1 with a name gives an attachment whose filename parameter stands on a folded second
    // line. The UTF-8 bytes of the name go in as they are, without any encoding.
    EXPECT_EQ(parsed.entity.disposition.SetKind(1, "r\xc3\xa9sum\xc3\xa9.pdf"), 0);
    EXPECT_EQ(TextOf(parsed.entity.disposition.Get()), "attachment;\r\n\tfilename=\"r\xc3\xa9sum\xc3\xa9.pdf\"");
    // An empty name leaves the filename parameter out altogether.
    EXPECT_EQ(parsed.entity.disposition.SetKind(2, ""), 0);
    EXPECT_EQ(TextOf(parsed.entity.disposition.Get()), "inline");
    // An unknown kind is refused with the result 3, and the earlier value stays in force, as the
    // next check shows.
    EXPECT_EQ(parsed.entity.disposition.SetKind(5, "x"), 3);
    EXPECT_EQ(TextOf(parsed.entity.disposition.Get()), "inline");
    EXPECT_EQ(parsed.entity.disposition.set, 1);
    EXPECT_EQ(parsed.entity.transferEncoding.set, 1);
}

TEST(MimeSetters, BoundariesAndReports)
{
    CStr first;
    CStr second;
    CMimePart::MakeBoundary(first, 0);
    CMimePart::MakeBoundary(second, 7);
    // The prefix is 19 characters long. What follows it up to the last dot is not compared; the
    // number passed in ends the text, so 7 gives ".7".
    EXPECT_EQ(std::strncmp(first.data, "----=_NextPart_000_", 19), 0);
    EXPECT_EQ(std::string(first.data).substr(first.length - 2), ".0");
    EXPECT_EQ(std::string(second.data).substr(second.length - 2), ".7");

    CMimeMessage report;
    report.SetDeliveryReportType();
    EXPECT_EQ(TextOf(report.contentType.Get()), "multipart/report; report-type=delivery-status;");
    // The report type gets a generated boundary, which Get() leaves out: its text ends at the
    // semicolon before it.
    EXPECT_EQ(std::strncmp(report.contentType.GetBoundary(), "----=_NextPart_000_", 19), 0);
    EXPECT_EQ(report.contentType.IsDeliveryReport(), 1);
}

// Names are stored with a colon added where it is missing and are matched without regard to case,
// so the two X-Mailer calls share one entry that keeps the first spelling and the last value.
// Lines without a colon and null lines are dropped.
TEST(MimeSetters, HeaderEditsTable)
{
    CountingEntity entity;
    entity.SetHeader("X-Mailer", "one");
    entity.SetHeader("x-mailer:", "two");
    entity.SetHeader("X-Empty", nullptr);
    entity.SetHeaderLine("X-Line: with value");
    entity.SetHeaderLine("no colon here");
    entity.SetHeaderLine(nullptr);
    ASSERT_NE(entity.headerBlock.edits, nullptr);
    EXPECT_EQ(entity.headerBlock.edits->Count(), 3);
    const CHeaderEdit* edit = entity.headerBlock.edits->First();
    EXPECT_EQ(TextOf(edit->fieldName.data), "X-Mailer:");
    EXPECT_EQ(TextOf(edit->GetValue()), "two");
    edit = edit->Next();
    EXPECT_EQ(TextOf(edit->fieldName.data), "X-Empty:");
    EXPECT_EQ(edit->GetValue(), nullptr);
    edit = edit->Next();
    EXPECT_EQ(TextOf(edit->fieldName.data), "X-Line:");
    EXPECT_EQ(TextOf(edit->GetValue()), " with value");
    // Four calls count: the two for X-Mailer, X-Empty and X-Line. The update of an existing entry
    // counts like a new one, while the two rejected lines do not.
    EXPECT_EQ(entity.modified, 4);

    entity.headerBlock.RemoveEdit("X-MAILER");
    EXPECT_EQ(entity.headerBlock.EditedValue("X-Mailer:"), nullptr);
    EXPECT_EQ(entity.headerBlock.edits->Count(), 2);

    entity.SetAutoReplyHeaders();
    EXPECT_EQ(TextOf(entity.headerBlock.EditedValue("Precedence:")), "bulk");
    EXPECT_EQ(TextOf(entity.headerBlock.EditedValue("X-Auto-Response-Suppress")), "DR, NDR, RN, NRN, OOF, AutoReply");
    // 15 is the length of the name with its colon. The entity was not parsed from a message, so
    // GetHeaderValue must look into the edits to find this.
    EXPECT_EQ(TextOf(entity.GetHeaderValue(15, "Auto-Submitted:")), "auto-replied");
}

TEST(MimeSetters, ValuesSetMarkTheEntityModified)
{
    CountingEntity entity;
    entity.contentType.Set("text/plain");
    entity.transferEncoding.Set("7bit");
    entity.disposition.Set("inline");
    entity.SetMimeVersion("1.0");
    entity.contentType.SetBoundary("b");
    EXPECT_EQ(entity.modified, 5);
    // Ignored values must leave the count at 5, or a call that changes nothing would mark the
    // message as changed.
    entity.contentType.Set(nullptr);
    entity.transferEncoding.Set("");
    EXPECT_EQ(entity.modified, 5);
    EXPECT_EQ(TextOf(entity.mimeVersion->GetData()), "1.0");
}

}  // namespace
