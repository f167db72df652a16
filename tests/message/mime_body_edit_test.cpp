// Footers and headers added to text bodies: where the text lands in plain,
// HTML and base64 bodies, in memory or read from the source, and through
// multiparts.
#include "foundation/codecs/base64.h"
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string ContentOf(CMimePart& part)
{
    std::unique_ptr<CStr> content = part.GetContent(0, -1);
    // The marker tells a part that returns no content object from one whose content is empty.
    return content ? std::string(content->data, content->length) : "<none>";
}

std::string Decoded(const std::string& text)
{
    char* out = nullptr;
    // The decoder allocates its output and the caller frees it. If there is none, the length is
    // taken as 0 whatever was returned.
    const int32_t length = Base64Decode(text.c_str(), &out);
    std::string decoded(out ? out : "", out ? length : 0);
    std::free(out);
    return decoded;
}

// A null text means that the method is not called at all, while "" calls it with nothing to add.
struct BodyEditCase {
    const char* name;
    const char* message;
    const char* append;   // null: none
    const char* prepend;  // null: none
    int htmlBreaks;
    const char* content;  // GetContent afterwards
};

TEST(MimeBodyEdit, PlacesTextInTheBody)
{
    // The text belongs after "end", at offset 605, ahead of the two closing line breaks. These
    // strings must outlive the table, which keeps only pointers into them.
    const std::string longBody = std::string(600, 'x') + "\r\nend\r\n\r\n";
    const std::string longMessage = "Content-Type: text/plain\r\n\r\n" + longBody;
    const std::string longExpected = std::string(600, 'x') + "\r\nend[F]\r\n\r\n";
    // In HTML a footer goes before the closing body tag, in any letter case, and a header after
    // the ">" of the opening one; without the tag they go to the very end or start. In plain text
    // a footer follows the last visible character, so the white space behind it is kept. With
    // htmlBreaks a line break becomes <BR> and one line break is added at the end. A line with
    // just a dot gets a space, since SMTP reads such a line as the end of the message.
    const BodyEditCase cases[] = {
        {"html footer before </body>",
         "Content-Type: text/html\r\n\r\n<html><body>Hi</body></html>\r\n", "[F]", nullptr, 0,
         "<html><body>Hi[F]</body></html>\r\n"},
        {"html closing tag in other case", "Content-Type: text/html\r\n\r\n<BODY>Hi</BODY>\r\n", "[F]",
         nullptr, 0, "<BODY>Hi[F]</BODY>\r\n"},
        {"html without </body> at the end", "Content-Type: text/html\r\n\r\n<p>Hi</p>\r\n", "[F]",
         nullptr, 0, "<p>Hi</p>\r\n[F]"},
        {"html line breaks", "Content-Type: text/html\r\n\r\n<body>Hi</body>", "a\r\nb", nullptr, 1,
         "<body>Hia<BR>b\r\n</body>"},
        {"html header after <body ...>",
         "Content-Type: text/html\r\n\r\n<html><body bgcolor=white>Hi</body></html>", nullptr, "[H]", 0,
         "<html><body bgcolor=white>[H]Hi</body></html>"},
        {"html header without <body> at the start", "Content-Type: text/html\r\n\r\n<p>Hi</p>", nullptr,
         "[H]", 0, "[H]<p>Hi</p>"},
        {"plain after the last visible character", "Content-Type: text/plain\r\n\r\nHello\r\n\r\n\t \r\n",
         "\r\n-- \r\nfooter", nullptr, 0, "Hello\r\n-- \r\nfooter\r\n\r\n\t \r\n"},
        {"no Content-Type is plain text", "Subject: x\r\n\r\nHello\r\n", "[F]", nullptr, 0,
         "Hello[F]\r\n"},
        {"append then prepend", "Content-Type: text/plain\r\n\r\nHello\r\n", "[F]", "[H]", 0,
         "[H]Hello[F]\r\n"},
        {"a lone dot line is stuffed", "Content-Type: text/plain\r\n\r\nHello\r\n", "\r\n.\r\nbye", nullptr,
         0, "Hello\r\n. \r\nbye\r\n"},
        {"only the tail of a long body is searched", longMessage.c_str(), "[F]", nullptr, 0,
         longExpected.c_str()},
        {"empty text changes nothing", "Content-Type: text/plain\r\n\r\nHello\r\n", "", "", 0,
         "Hello\r\n"},
        {"other types are left alone", "Content-Type: application/pdf\r\n\r\n%PDF\r\n", "[F]", "[H]", 0,
         "%PDF\r\n"},
    };
    for (const BodyEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedEntity parsed(c.message);
        // The footer goes in first, so the header that follows has to leave its position in the
        // body intact.
        if (c.append)
            parsed.entity.AppendToBody(CStr(c.append), c.htmlBreaks);
        if (c.prepend)
            parsed.entity.PrependToBody(CStr(c.prepend), c.htmlBreaks);
        // GetContent returns the body with the pending edits applied, so this checks both where
        // they were placed and how they are merged.
        EXPECT_EQ(ContentOf(parsed.entity), c.content);
    }
}

TEST(MimeBodyEdit, EndOfContentEditIsWritten)
{
    // The body has no line break at its end, so the edit sits at offset 5, just past the last
    // byte. Copying has to apply edits at that point too, or the footer would be lost.
    ParsedEntity parsed("Content-Type: text/plain\r\n\r\nHello");
    parsed.entity.AppendToBody(CStr("[F]"), 0);
    ASSERT_EQ(parsed.entity.contentEdits.Count(), 1);
    EXPECT_EQ(parsed.entity.contentEdits.At(0).offset, 5);
    EXPECT_EQ(ContentOf(parsed.entity), "Hello[F]");
}

TEST(MimeBodyEdit, Base64BodyReplacedWholeByOneEdit)
{
    // Base64 packs three bytes into four characters, so text cannot simply be inserted. The body
    // is decoded, changed and encoded again, and one edit replaces all 18 source bytes from offset
    // 0. The second call has to work on the text of that edit, not add another.
    const std::string body = "SGVsbG8gd29ybGQ=\r\n";  // "Hello world"
    ParsedEntity parsed("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body);
    parsed.entity.AppendToBody(CStr("[F]"), 0);
    parsed.entity.PrependToBody(CStr("[H]"), 0);
    ASSERT_EQ(parsed.entity.contentEdits.Count(), 1);
    EXPECT_EQ(parsed.entity.contentEdits.At(0).offset, 0);
    EXPECT_EQ(parsed.entity.contentEdits.At(0).count, static_cast<int32_t>(body.size()));
    const std::string content = ContentOf(parsed.entity);
    EXPECT_EQ(Decoded(content), "[H]Hello world[F]");
    // The line break that closed the encoded body has to survive the replacement.
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST(MimeBodyEdit, InMemoryBodiesChangeInPlace)
{
    ParsedEntity plain("Content-Type: text/plain\r\n\r\nold\r\n");
    CStr text("Hi there\r\n\r\n");
    // From here on the body is held in memory and no longer read from the source. Added text then
    // changes it directly, and no edit is recorded.
    plain.entity.SetBodyData(text.length, text.data);
    plain.entity.AppendToBody(CStr("[F]"), 0);
    EXPECT_TRUE(plain.entity.contentEdits.Empty());
    EXPECT_EQ(ContentOf(plain.entity), "Hi there[F]\r\n\r\n");

    ParsedEntity encoded("Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    const std::string html = "<body>Hi</body>";
    char* out = nullptr;
    const int32_t length = Base64Encode(html.data(), static_cast<int32_t>(html.size()), &out, 1);
    // The buffer is freed straight after this call, so SetBodyData must have made its own copy.
    encoded.entity.SetBodyData(length, out);
    std::free(out);
    // A base64 body in memory is decoded to find the closing body tag, and is base64 again
    // afterwards.
    encoded.entity.AppendToBody(CStr("[F]"), 0);
    EXPECT_EQ(Decoded(ContentOf(encoded.entity)), "<body>Hi[F]</body>");
}

TEST(MimeBodyEdit, MultipartsPassTheTextOn)
{
    // The parts of an alternative are versions of one text. The footer goes into the first plain
    // part and the HTML part; the second plain part stays as it was.
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<body>html</body>\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nthird\r\n"
        "--b--\r\n";
    ParsedEntity parsed(alternative);
    parsed.entity.AppendToBody(CStr("[F]"), 0);
    // The line break before each boundary line belongs to that line, not to
    // the content.
    CMimePart* first = parsed.entity.GetFirstPart(0);
    // Each part is needed to reach the next, so a missing one has to stop the test here before it
    // is used.
    ASSERT_TRUE(first);
    CMimePart* second = parsed.entity.GetNextPart(first, 0);
    ASSERT_TRUE(second);
    CMimePart* third = parsed.entity.GetNextPart(second, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(ContentOf(*first), "plain[F]");
    EXPECT_EQ(ContentOf(*second), "<body>html[F]</body>");
    EXPECT_EQ(ContentOf(*third), "third");

    // In a mixed message the parts are read one after another, so both text parts get the footer.
    // The embedded message between them must stay as it was received.
    const std::string mixed =
        "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\none\r\n"
        "--m\r\nContent-Type: message/rfc822\r\n\r\nContent-Type: text/plain\r\n\r\ninner\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
        "--m--\r\n";
    ParsedEntity parsedMixed(mixed);
    parsedMixed.entity.AppendToBody(CStr("[F]"), 0);
    CMimePart* one = parsedMixed.entity.GetFirstPart(0);
    ASSERT_TRUE(one);
    CMimePart* email = parsedMixed.entity.GetNextPart(one, 0);
    ASSERT_TRUE(email);
    CMimePart* two = parsedMixed.entity.GetNextPart(email, 0);
    ASSERT_TRUE(two);
    EXPECT_EQ(ContentOf(*one), "one[F]");
    // No edit may be recorded on the embedded message, even though the text inside it is plain
    // text.
    EXPECT_TRUE(email->contentEdits.Empty());
    EXPECT_EQ(ContentOf(*two), "two[F]");
}

}  // namespace
