// Field lookups, field values and part kinds of a MIME entity.
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

namespace {

// With duplicate fields the two kinds of lookup disagree on purpose: a general lookup takes the
// first line, while Content-Type and Content-Transfer-Encoding take the last. Code that reads
// Content-Type through GetHeaderValue can therefore see another value than contentType does.
TEST(MimeFields, FirstLineForGeneralLookupsLastForMimeFields)
{
    ParsedEntity parsed(
        "SUBJECT: first\r\n"
        "Content-Type: text/plain\r\n"
        "Subject: second\r\n"
        "X-Spaced : no\r\n"
        "content-type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 7bit\r\n"
        "Content-Transfer-Encoding:  base64 ;\r\n"
        "\r\nbody");
    // The number is the length of the name with its colon, 8 for "Subject:", and must change with
    // the name. The value starts right after the colon, so the blank before "first" is still
    // there.
    EXPECT_EQ(TextOf(parsed.entity.GetHeaderValue(8, "Subject:")), " first");
    EXPECT_EQ(TextOf(parsed.entity.FindHeader(8, "subject:")), "SUBJECT: first");
    EXPECT_EQ(parsed.entity.FindHeader(9, "X-Spaced:"), nullptr);  // a blank before the colon
    EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), "text/html; charset=utf-8");
    EXPECT_EQ(parsed.entity.contentType.IsHTML(), 1);
    // The typed field is trimmed, unlike the general lookup: both leading blanks and the trailing
    // " ;" are gone.
    EXPECT_EQ(TextOf(parsed.entity.transferEncoding.Get()), "base64");
    EXPECT_EQ(parsed.entity.transferEncoding.IsBase64(), 1);
    EXPECT_EQ(parsed.entity.transferEncoding.IsUnencoded(), 0);
}

// Edited fields are a fallback: a field in the received block hides an edited one of the same
// name, and lookups reach the edited value just where the block has no such line.
TEST(MimeFields, EditedFieldsOnlyWhenTheBlockHasNone)
{
    ParsedEntity parsed("Subject: received\r\n\r\nbody");
    parsed.entity.SetHeader("Subject", "edited");
    // The name may be given with or without its colon; the lookups below find this one either way
    // and in another letter case.
    parsed.entity.SetHeader("X-Added:", " added");
    EXPECT_EQ(TextOf(parsed.entity.GetHeaderValue(8, "Subject:")), " received");
    EXPECT_EQ(TextOf(parsed.entity.GetHeaderValue(8, "x-added:")), " added");
    // For an edited field FindHeader gives the bare value. For a received field it gives the whole
    // line, name included, so a caller cannot count on finding a name in the result.
    EXPECT_EQ(TextOf(parsed.entity.FindHeader(8, "X-ADDED:")), " added");
    // EditedValue skips the received block, which makes it the way to see an edit that a received
    // field hides.
    EXPECT_EQ(TextOf(parsed.entity.headerBlock.EditedValue("Subject")), "edited");
}

struct ContentTypeCase {
    const char* field;       // the Content-Type line, without its name
    // The value as Get() returns it. It is cut where the boundary parameter starts, so
    // "multipart/mixed; boundary=...; charset=x" leaves "multipart/mixed;", while a parameter
    // ahead of the boundary, such as report-type, stays.
    const char* contentType;
    const char* boundary;
    // Null when absent, when empty as in "charset= ;", and also when it comes after the boundary,
    // since that part of the value has been cut off.
    const char* charset;
    // Lower-cased and without parameters or the blank before a semicolon: "text/calendar ;
    // method=REQUEST" gives "text/calendar".
    const char* mediaType;
    // Subtypes are matched loosely for text: "text/htmlx" counts as HTML (2) and "text/plainish"
    // as plain (1). An empty value is plain text too, while types with no kind of their own, such
    // as image/png, share 4096.
    int kind;
};

TEST(MimeFields, ContentTypeBoundaryCharsetAndKind)
{
    const ContentTypeCase cases[] = {
        {"text/plain; charset=\"iso-8859-1\"; format=flowed", "text/plain; charset=\"iso-8859-1\"; format=flowed",
         nullptr, "iso-8859-1", "text/plain", 1},
        {"multipart/mixed; boundary=\"==abc def==\"; charset=x", "multipart/mixed;", "==abc def==", nullptr,
         "multipart/mixed", 4},
        {"multipart/alternative;\r\n\tboundary=----=_Part_1", "multipart/alternative;", "----=_Part_1", nullptr,
         "multipart/alternative", 4},
        {"Multipart/Related; BOUNDARY = \"x;y\"\r\n", "Multipart/Related;", "x;y", nullptr, "multipart/related", 4},
        {"multipart/report; report-type=delivery-status; boundary=r1", "multipart/report; report-type=delivery-status;",
         "r1", nullptr, "multipart/report", 128},
        {"multipart/mixed", "multipart/mixed", nullptr, nullptr, "multipart/mixed", 4},
        {"TEXT/HTML", "TEXT/HTML", nullptr, nullptr, "text/html", 2},
        {"text/htmlx", "text/htmlx", nullptr, nullptr, "text/htmlx", 2},
        {"text/text", "text/text", nullptr, nullptr, "text/text", 1},
        {"text/plainish", "text/plainish", nullptr, nullptr, "text/plainish", 1},
        {"text/calendar ; method=REQUEST", "text/calendar ; method=REQUEST", nullptr, nullptr, "text/calendar", 4096},
        {"message/rfc822", "message/rfc822", nullptr, nullptr, "message/rfc822", 8},
        {"message/delivery-status", "message/delivery-status", nullptr, nullptr, "message/delivery-status", 256},
        {"application/ms-tnef; name=winmail.dat", "application/ms-tnef; name=winmail.dat", nullptr, nullptr,
         "application/ms-tnef", 64},
        {"", "", nullptr, nullptr, "", 1},
        {"image/png; charset= ; name=a", "image/png; charset= ; name=a", nullptr, nullptr, "image/png", 4096},
    };
    for (const ContentTypeCase& c : cases) {
        ParsedEntity parsed(std::string("Content-Type: ") + c.field + "\r\n\r\nbody");
        // Get() is asked before GetBoundary(), so the boundary must already be cut off without
        // anyone having asked for it.
        EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), TextOf(c.contentType)) << c.field;
        EXPECT_EQ(TextOf(parsed.entity.contentType.GetBoundary()), TextOf(c.boundary)) << c.field;
        EXPECT_EQ(TextOf(parsed.entity.contentType.GetCharset()), TextOf(c.charset)) << c.field;
        CStr media;
        EXPECT_EQ(TextOf(parsed.entity.contentType.GetMediaType(media)), TextOf(c.mediaType)) << c.field;
        EXPECT_EQ(parsed.entity.contentType.GetKind(), c.kind) << c.field;
    }

    // A missing field differs from an empty one: the getters give null here, whereas the empty
    // value in the table gives empty text. Both count as plain text.
    ParsedEntity none("Subject: x\r\n\r\nbody");
    CStr media;
    EXPECT_EQ(none.entity.contentType.Get(), nullptr);
    EXPECT_EQ(none.entity.contentType.GetMediaType(media), nullptr);
    EXPECT_EQ(none.entity.contentType.GetCharset(), nullptr);
    EXPECT_EQ(none.entity.contentType.GetBoundary(), nullptr);
    EXPECT_EQ(none.entity.contentType.IsTextPlain(), 1);
}

TEST(MimeFields, MultipartSubtypesAndSecurityFlags)
{
    // The expected answers are ints and are compared exactly, so a method that returned some other
    // nonzero value for yes would fail.
    struct Case {
        const char* type;
        int alternative, related, mixed, isSigned, encrypted;
    } const cases[] = {
        {"multipart/alternative; boundary=a", 1, 0, 0, 0, 0},
        {"multipart/related; boundary=a", 0, 1, 0, 0, 0},
        {"multipart/mixed; boundary=a", 0, 0, 1, 0, 0},
        {"multipart/signed; protocol=\"application/pgp-signature\"; boundary=a", 0, 0, 0, 1, 0},
        {"multipart/encrypted; boundary=a", 0, 0, 0, 0, 1},
        {"application/x-pkcs7-mime; name=smime.p7m", 0, 0, 0, 0, 1},
        {"application/x-pkcs7-signature", 0, 0, 0, 1, 0},
    };
    // Signed and encrypted are not tied to multiparts: the two application/x-pkcs7 types set them
    // as well, -mime as encrypted and -signature as signed. IsSecure must be 1 when either one is.
    for (const Case& c : cases) {
        ParsedEntity parsed(std::string("Content-Type: ") + c.type + "\r\n\r\n");
        EXPECT_EQ(parsed.entity.contentType.IsAlternative(), c.alternative) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsRelated(), c.related) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsMixed(), c.mixed) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsSigned(), c.isSigned) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsEncrypted(), c.encrypted) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsSecure(), c.isSigned || c.encrypted) << c.type;
    }
}

TEST(MimeFields, TransferEncodingKinds)
{
    struct Case {
        const char* field;  // null: no field
        const char* value;
        // Matching ignores letter case though the value keeps its own. "binary", an unknown name
        // and a missing field all land on 4096, so this kind alone does not tell whether a field
        // was present.
        int transfer;
    } const cases[] = {
        {"7bit", "7bit", 1},
        {"8BIT", "8BIT", 2},
        {" base64", "base64", 4},
        {"Quoted-Printable;", "Quoted-Printable", 8},
        {"binary", "binary", 4096},
        {"x-uuencode", "x-uuencode", 4096},
        {nullptr, nullptr, 4096},
    };
    for (const Case& c : cases) {
        // The Subject line keeps a header block in place for the case without the field, so that
        // case tests a missing field and not a missing header.
        std::string text = "Subject: s\r\n";
        if (c.field)
            text += std::string("Content-Transfer-Encoding:") + c.field + "\r\n";
        ParsedEntity parsed(text + "\r\nbody");
        EXPECT_EQ(TextOf(parsed.entity.transferEncoding.Get()), TextOf(c.value));
        EXPECT_EQ(parsed.entity.transferEncoding.GetKind(), c.transfer) << TextOf(c.field);
    }
}

TEST(MimeFields, DispositionDeliveryReportsImagesAndAutoReplies)
{
    ParsedEntity attachment("Content-Disposition: attachment;\r\n\tfilename=\"a.pdf\"\r\n\r\n");
    // The value is kept as received, with the line break and TAB of the fold inside it; code that
    // searches for the filename has to cope with them.
    EXPECT_EQ(TextOf(attachment.entity.disposition.Get()), "attachment;\r\n\tfilename=\"a.pdf\"");

    struct ReportCase {
        const char* type;
        // Needs multipart/report and an unquoted report-type of delivery-status. The second case
        // puts report-type after the boundary, in the text that Get() cuts off, and still expects
        // 1, so the test cannot rest on the cut value alone. A report-type without a value gives
        // 0.
        int report;
    } const reports[] = {
        {"multipart/report; report-type=delivery-status; boundary=x", 1},
        {"multipart/report; boundary=\"x\"; report-type=delivery-status", 1},
        {"multipart/report; boundary=x;\r\n\treport-type=disposition-notification", 0},
        {"multipart/report; report-type=\"delivery-status\"", 0},
        {"multipart/report; report-type=disposition-notification", 0},
        {"multipart/report; report-type", 0},
        {"multipart/report; report-type=", 0},
        {"multipart/mixed; report-type=delivery-status", 0},
    };
    for (const ReportCase& c : reports) {
        ParsedEntity parsed(std::string("Content-Type: ") + c.type + "\r\n\r\n");
        EXPECT_EQ(parsed.entity.contentType.IsDeliveryReport(), c.report) << c.type;
    }

    struct ImageCase {
        const char* type;
        // In these cases imageType runs from 0 to 3 for GIF, PNG, JPEG and BMP, with 5 for no
        // known image, and image is 1 for the first four. An octet-stream is judged by the
        // extension of its name, whatever its letter case: "scan.JPG" gives 2 and "scan.pdf" 5.
        int image, imageType, signature;
    } const images[] = {
        {"image/gif", 1, 0, 0},
        {"image/PNG", 1, 1, 0},
        {"image/jpeg", 1, 2, 0},
        {"application/octet-stream; name=\"scan.JPG\"", 1, 2, 0},
        {"application/octet-stream; name=\"scan.pdf\"", 0, 5, 0},
        {"image/bmp", 1, 3, 0},
        {"image/tiff", 0, 5, 0},
        {"application/pkcs7-signature; name=smime.p7s", 0, 5, 1},
        {"application/pgp-signature", 0, 5, 1},
    };
    for (const ImageCase& c : images) {
        ParsedEntity parsed(std::string("Content-Type: ") + c.type + "\r\n\r\n");
        EXPECT_EQ(parsed.entity.contentType.IsImage(), c.image) << c.type;
        EXPECT_EQ(parsed.entity.contentType.GetImageType(), c.imageType) << c.type;
        EXPECT_EQ(parsed.entity.contentType.IsSignature(), c.signature) << c.type;
    }

    struct AutoCase {
        const char* fields;
        // tests is a bit mask of the fields to look at: the same auto-replied message gives 1 with
        // kAutoReplySubmitted and 0 when just the other two bits are set.
        int tests, result;
    } const autos[] = {
        {"Auto-Submitted: auto-replied\r\n", kAutoReplySubmitted, 1},
        {"Auto-Submitted: auto-replied\r\n", kAutoReplyPrecedence | kAutoReplySuppress, 0},
        {"Auto-Submitted: auto-replied\r\nAuto-Submitted: no\r\n", kAutoReplySubmitted, 0},
        {"Precedence: BULK\r\n", kAutoReplyPrecedence, 1},
        {"Precedence: junk\r\n", kAutoReplyPrecedence, 0},
        {"X-Auto-Response-Suppress: All, DR\r\n", kAutoReplySuppress, 1},
        {"X-Auto-Response-Suppress: All\r\n", kAutoReplySuppress, 0},
    };
    // With two Auto-Submitted lines the last decides, so a closing "no" gives 0. Precedence counts
    // for "bulk" in any letter case but not for "junk", and a suppress value of "All" is not
    // enough without "DR".
    for (const AutoCase& c : autos) {
        ParsedEntity parsed(std::string(c.fields) + "\r\nbody");
        EXPECT_EQ(parsed.entity.IsAutoReply(c.tests), c.result) << c.fields;
    }
    // Generated and replied are separate answers: this message is the first and not the second.
    // The text in brackets after the keyword does not spoil the match.
    ParsedEntity generated("Auto-Submitted: Auto-Generated (failure)\r\n\r\n");
    EXPECT_EQ(generated.entity.IsAutoGenerated(), 1);
    EXPECT_EQ(generated.entity.IsAutoReply(kAutoReplySubmitted), 0);
}

TEST(MimeFields, HasPartsByKind)
{
    struct Case {
        const char* type;
        // The argument 1 widens the question to embedded content: message/rfc822 and
        // multipart/report have parts then, but not with 0. A multipart/mixed says yes to both,
        // text/plain to neither.
        int plain, embedded;
    } const cases[] = {
        {"multipart/mixed; boundary=a", 1, 1},
        {"message/rfc822", 0, 1},
        {"multipart/report; boundary=a", 0, 1},
        {"text/plain", 0, 0},
    };
    for (const Case& c : cases) {
        ParsedEntity parsed(std::string("Content-Type: ") + c.type + "\r\n\r\n");
        EXPECT_EQ(parsed.entity.HasParts(0), c.plain) << c.type;
        EXPECT_EQ(parsed.entity.HasParts(1), c.embedded) << c.type;
    }
}

}  // namespace
