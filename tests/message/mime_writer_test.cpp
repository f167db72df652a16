// The MIME writer: unchanged messages of the generated corpora come back
// byte for byte (whether or not their parts were parsed), and edits, inactive
// parts and parts the system built are written as they stand.
#include "message/mime_writer.h"
#include "tests/support/build_paths.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/files/mem_stream.h"
#include "message/mime_state.h"

#include "foundation/codecs/base64.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/message/parsed_entity.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr char kCorpusPython[] = "/usr/bin/python3";

// Collects the output of a writer made for this one call. The number of chunks goes to pieces if
// the caller wants it.
std::string Written(CMimePart& part, int* pieces = nullptr)
{
    CMimeWriter writer(part);
    std::string out;
    int count = 0;
    while (std::unique_ptr<CStr> piece = writer.NextChunk()) {
        out.append(piece->data, piece->length);
        ++count;
    }
    if (pieces)
        *pieces = count;
    return out;
}

// The part's state saved, restored onto a fresh entity over the same bytes,
// and that entity written.
std::string SavedRestoredWritten(CMimePart& part, const std::string& raw)
{
    // The state is a row of sibling elements, and an XML document needs a single root, so a state
    // element is put around them. 7 and 8 are the lengths of its two tags.
    CMemStream saved;
    saved.Write(7, "<state>");
    WriteMimeState(part, saved);
    saved.Write(8, "</state>");
    CXMLDocument document;
    CStr error;
    EXPECT_EQ(document.Parse(saved.buffer.length, saved.buffer.data, &error), kXMLParsed) << error.data;
    // ASSERT cannot be used in a function that returns a value, so a failed parse is met here by
    // returning a text that no comparison expects.
    if (!document.root)
        return "<no state>";
    // Must be the same bytes the saved entity was parsed from, because the state holds positions
    // and lengths in them and not the text itself.
    ParsedEntity restored(raw);
    ReadMimeState(restored.entity, *document.root);
    return Written(restored.entity);
}

// Parses every part, attached e-mails included.
void ParseAll(CMimePart& part)
{
    // The walk itself is the purpose: asking for the children makes an entity parse them, and
    // nothing is collected.
    for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
         child = part.GetNextPart(child, kPartsEmbedded))
        ParseAll(*child);
}

// Returns nothing because the skip and ASSERT macros leave the function with a plain return. The
// extra arguments go before the folder and the count on the script's command line.
void CheckCorpus(const std::vector<std::string>& arguments, int count)
{
    if (!std::filesystem::exists(kCorpusPython))
        GTEST_SKIP() << kCorpusPython << " is not installed";
    TempFolder folder;
    std::vector<std::string> argv = {kCorpusPython, SourcePath("/tests/message/mime_corpus.py")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(folder.Path());
    argv.push_back(std::to_string(count));
    const ToolResult run = RunTool(argv, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    int checked = 0;
    for (int index = 0; index < count; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "msg_%04d.eml", index);
        // Numbers without a file are passed over. The count at the end makes sure that more than
        // half of the messages were really checked, so an almost empty folder cannot pass.
        if (!std::filesystem::exists(folder.Path(name)))
            continue;
        const std::string raw = folder.Read(name);
        SCOPED_TRACE(name);
        // Written without asking for its children, in contrast to the entity below, whose parts
        // are parsed first. The two take different ways to the same bytes.
        ParsedEntity untouched(raw);
        EXPECT_EQ(Written(untouched.entity), raw);
        ParsedEntity parsed(raw);
        ParseAll(parsed.entity);
        const std::string first = Written(parsed.entity);
        EXPECT_EQ(first, raw);
        // A second writer over the same entity shows that the first one used nothing up.
        // WriteChunk adds to the piece it is given, so the whole message has gathered there when
        // it returns false.
        CMimeWriter again(parsed.entity);
        again.ResetRead();
        std::string second;
        CStr piece;
        while (again.WriteChunk(piece)) {
        }
        second.assign(piece.data ? piece.data : "", piece.length);
        EXPECT_EQ(second, raw);
        // Saves the state with the parts parsed and then without, as both kinds must lead back to
        // the original message.
        EXPECT_EQ(SavedRestoredWritten(parsed.entity, raw), raw);
        EXPECT_EQ(SavedRestoredWritten(untouched.entity, raw), raw);
        ++checked;
    }
    EXPECT_GT(checked, count / 2);
}

TEST(MimeWriter, UnchangedCorpusMessagesWriteBackByteForByte)
{
    CheckCorpus({}, 300);
}

TEST(MimeWriter, UnchangedStructuredMessagesWriteBackByteForByte)
{
    CheckCorpus({"--structure"}, 200);
}

const char kMultipart[] =
    "Subject: t\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--b\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html><body>Hi</body></html>\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--b--\r\n"
    "epilogue\r\n";

TEST(MimeWriter, EditsAndInactivePartsAreWritten)
{
    ParsedEntity parsed(kMultipart);
    // Appending to the multipart puts the footer into its HTML child, before the closing body tag.
    // The text holds a line with a single dot, which is expected back with a blank behind it.
    parsed.entity.AppendToBody(CStr("\r\n.\r\nfooter"), 0);
    CMimePart* html = parsed.entity.GetFirstPart(0);
    ASSERT_TRUE(html);
    CMimePart* attachment = parsed.entity.GetNextPart(html, 0);
    ASSERT_TRUE(attachment);
    std::string expected = kMultipart;
    expected.replace(expected.find("Hi</body>"), 2, "Hi\r\n. \r\nfooter");
    EXPECT_EQ(Written(parsed.entity), expected);

    // An inactive part vanishes together with the boundary line that opens it. The expected text
    // is therefore cut from that line up to the closing boundary line, which has to stay.
    attachment->SetActive(0);
    std::string withoutAttachment = expected;
    const size_t from = withoutAttachment.find("--b\r\nContent-Type: application/octet-stream");
    withoutAttachment.erase(from, withoutAttachment.find("--b--") - from);
    EXPECT_EQ(Written(parsed.entity), withoutAttachment);
    // Both the footer and the inactive mark must survive in the state, since the restored entity
    // starts from the unchanged message.
    EXPECT_EQ(SavedRestoredWritten(parsed.entity, kMultipart), withoutAttachment);
}

// Plain text cannot be put into a base64 body, so the body is decoded, extended and encoded again:
// "Hello world" becomes "Hello world [F]". The header stays as it was.
TEST(MimeWriter, Base64FooterReplacesTheBody)
{
    ParsedEntity parsed(
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29ybGQ=\r\n");
    parsed.entity.AppendToBody(CStr(" [F]"), 0);
    const std::string out = Written(parsed.entity);
    const std::string header = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    ASSERT_EQ(out.substr(0, header.size()), header);
    char* decoded = nullptr;
    // Base64Decode allocates the result and leaves it to the caller, who releases it with free and
    // not with delete.
    const int32_t length = Base64Decode(out.substr(header.size()).c_str(), &decoded);
    EXPECT_EQ(std::string(decoded, length), "Hello world [F]");
    std::free(decoded);
    EXPECT_EQ(SavedRestoredWritten(parsed.entity,
                                   "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                   "SGVsbG8gd29ybGQ=\r\n"),
              out);
}

TEST(MimeWriter, ChangedHeadersAndBuiltPartsAreRebuilt)
{
    ParsedEntity parsed("Subject: hi\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
    parsed.entity.contentType.Set("text/html; charset=UTF-8");
    parsed.entity.SetHeader("X-Added", "yes");
    // The changed field keeps its place in the header, the added one goes behind the last field,
    // and the untouched Subject stays as received.
    const std::string rebuilt =
        "Subject: hi\r\nContent-Type: text/html; charset=UTF-8\r\nX-Added: yes\r\n\r\nbody\r\n";
    EXPECT_EQ(Written(parsed.entity), rebuilt);
    EXPECT_EQ(SavedRestoredWritten(parsed.entity, "Subject: hi\r\nContent-Type: text/plain\r\n\r\nbody\r\n"),
              rebuilt);

    // This entity has no received bytes behind it, so the header, the boundary lines and the parts
    // must be made up entirely from what was set.
    CMimeMessage built;
    CMimePart* child = nullptr;
    built.AddPart("text/plain", "7bit", "one", &child, kMultipartMixed);
    built.AddPart("text/plain", "7bit", "two", nullptr, kMultipartMixed);
    const std::string out = Written(built);
    // The boundary is generated while the parts are added, so it has to be read from the entity
    // before the expected ending can be built.
    const char* boundary = built.contentType.GetBoundary();
    ASSERT_TRUE(boundary);
    const std::string closing = std::string("--") + boundary + "--\r\n";
    ASSERT_GE(out.size(), closing.size());
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
    // Neither text ends in a line break. The writer has to add one, or the boundary would not
    // stand at the start of a line.
    EXPECT_NE(out.find("one\r\n--"), std::string::npos);
    EXPECT_NE(out.find("two\r\n--"), std::string::npos);
}

TEST(MimeWriter, ContentSetByKindIsWrittenAsTheKindSays)
{
    // The text and what must come out for it. A line break follows the text, also when there is
    // none: the null case ends in three breaks, for the last field, the blank line and the empty
    // body.
    struct Case {
        int32_t kind;
        int32_t transfer;
        const char* text;
        const char* written;
    } cases[] = {
        {kMimeTextPlain, kTransfer7bit, "plain", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nplain\r\n"},
        {kMimeHTML, kTransfer8bit, "<p>r\xC3\xA9</p>",
         "Content-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>r\xC3\xA9</p>\r\n"},
        {kMimeTextPlain, kTransferQuotedPrintable, nullptr,
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        CMimeMessage part;
        part.SetContent(c.kind, c.transfer, c.text);
        EXPECT_EQ(Written(part), c.written) << c.written;
    }

    CMimeMessage report;
    report.SetContent(kMimeReportBuilt, kTransfer7bit, "This is a report.\r\n");
    // Adding a part as mixed leaves the report's own type and boundary alone.
    report.AddPartOfKind(kMimeTextPlain, kTransfer7bit, "first", nullptr, kMultipartMixed);
    const std::string out = Written(report);
    EXPECT_NE(out.find("Content-Type: multipart/report;\r\n\tboundary=\"reportboundary_0\"\r\n"), std::string::npos) << out;
    // The report's text stands before the first boundary line. It already ends in a line break, so
    // no second one is added there.
    EXPECT_NE(out.find("\r\n\r\nThis is a report.\r\n--reportboundary_0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("first\r\n--reportboundary_0--\r\n"), std::string::npos) << out;
}

// A parsed single part that gains an inline image becomes a related
// multipart whose first child holds the old body: that body is written once,
// the closing boundary line ends the message, and so it stays once the state
// was saved and restored (the entity's state, and the envelope of a message
// file that keeps the message as received).
TEST(MimeWriter, APartTurnedIntoAMultipartIsWrittenOnce)
{
    const std::string raw = "Subject: s\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n";
    auto checkWritten = [](const std::string& out, const char* boundary) {
        // Equal first and last positions mean that the text occurs once. They are also equal when
        // it does not occur at all, which the next check rules out.
        EXPECT_EQ(out.find("<p>Hi</p>"), out.rfind("<p>Hi</p>")) << out;
        ASSERT_NE(out.find("<p>Hi</p>"), std::string::npos) << out;
        const std::string closing = std::string("\r\n--") + (boundary ? boundary : "") + "--\r\n";
        ASSERT_GT(out.size(), closing.size());
        EXPECT_EQ(out.substr(out.size() - closing.size()), closing) << out;
    };
    ParsedEntity parsed(raw);
    CStr image("R0lGODlh");
    parsed.entity.AddAttachment("image/gif", "base64", "a.gif", image, "a.gif", nullptr);
    const std::string out = Written(parsed.entity);
    checkWritten(out, parsed.entity.contentType.GetBoundary());
    EXPECT_EQ(SavedRestoredWritten(parsed.entity, raw), out);

    // The same change on a whole e-mail, which goes through a written message file and back
    // instead of through the bare state.
    CEmail email;
    AttachRaw(email, raw);
    CStr again("R0lGODlh");
    email.AddAttachment("image/gif", "base64", "a.gif", again, "a.gif", nullptr);
    const std::string serialised = Serialised(email);
    checkWritten(serialised, email.contentType.GetBoundary());
    std::unique_ptr<CEmail> loaded = LoadedFrom(WrittenFile(email));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Serialised(*loaded), serialised);
}

TEST(MimeWriter, LargeBodiesComeInPieces)
{
    const std::string body(300 * 1024, 'a');
    const std::string raw = "Content-Type: text/plain\r\n\r\n" + body;
    ParsedEntity parsed(raw);
    // Makes the entity find its body first, so that the header and the content are known
    // separately when it is written.
    parsed.entity.GetBodySize();
    int pieces = 0;
    const std::string out = Written(parsed.entity, &pieces);
    EXPECT_EQ(out.size(), raw.size());
    // Compared as a truth value because EXPECT_EQ would print both texts of about 300 KB on a
    // failure.
    EXPECT_TRUE(out == raw);
    EXPECT_GE(pieces, 4);
}

}  // namespace

namespace {

// Fixes the saved form, which earlier files depend on. In the 18 bytes of the message the header
// field takes 0 to 9, two line breaks follow, and the body starts at 14 with a length of 4. The
// edit's offset 4 counts from the start of the content, so it stands at its end.
TEST(MimeState, WrittenForm)
{
    ParsedEntity parsed("Subject: a\r\n\r\nbody");
    // Without this the entity would not have located its parts yet, and the state would have the
    // short form checked at the end of the test.
    parsed.entity.GetBodySize();
    std::unique_ptr<CContentEdit> edit = std::make_unique<CContentEdit>("<&>", -1, 4, 0);
    parsed.entity.AddContentEdit(edit);
    // The name is stored with a colon, and the quote in the value has to be escaped to fit into an
    // XML attribute.
    parsed.entity.SetHeader("X-Tag", "a\"b");
    CMemStream saved;
    WriteMimeState(parsed.entity, saved);
    EXPECT_EQ(std::string(saved.buffer.data, saved.buffer.length),
              "<content pointer=\"14\" length=\"4\"/>"
              "<contentedit offset=\"4\" overwrite=\"0\" >&lt;&amp;&gt;</contentedit>"
              "<headers  pointer=\"0\" length=\"10\"><field pointer=\"0\" length=\"10\"/></headers>\n"
              "<xheader name=\"X-Tag:\" value=\"a&quot;b\" />");

    ParsedEntity untouched("Subject: a\r\n\r\nbody");
    CMemStream payload;
    WriteMimeState(untouched.entity, payload);
    // An entity that nobody has looked into is saved as one range over the whole message, 18 bytes
    // from 0.
    EXPECT_EQ(std::string(payload.buffer.data, payload.buffer.length),
              "<smtppayload pointer=\"0\" length=\"18\"/>");
}

}  // namespace

namespace {

// Messages the fuzzer found hard to write back.
TEST(MimeWriter, OddMessagesWriteBackByteForByte)
{
    // Lone carriage returns stand after one boundary and before another, and there is no closing
    // boundary line. Such a message comes back unchanged only if the writer copies the received
    // bytes and does not put line breaks or a closing line where they would normally be.
    const std::string cases[] = {
        "Subject: a\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\npre\r\n; boundary=\"b\"\r\n\r\n"
        "pre\r\n--b\r,Content-Type: text/p\r\n--b\r\nContent-Type: texx\r\n--b\r\nCory=\"b\"\r\n\r--b\r\n"
        "\xf4\nepi\r\n",
    };
    for (const std::string& raw : cases) {
        SCOPED_TRACE(raw);
        ParsedEntity untouched(raw);
        EXPECT_EQ(Written(untouched.entity), raw);
        ParsedEntity parsed(raw);
        ParseAll(parsed.entity);
        EXPECT_EQ(Written(parsed.entity), raw);
        EXPECT_EQ(SavedRestoredWritten(parsed.entity, raw), raw);
    }
}

}  // namespace
