/*
 * Parses sample MIME messages, and in places extends them, to check how attachments are found,
 * named, decoded and added. A message string goes into a ParsedEntity, whose entity is the root of
 * a tree of parts; the walks hand each part they return back in, with the same flags, to get the
 * next. Expanding a TNEF part changes that tree, so later calls on the same entity see the new
 * parts. The part limits are shared beyond a single message and have to be put back after a
 * change. The last test goes through CEmail instead and looks at the header it writes.
 */
#include "message/mime_limits.h"
#include "message/mime_message.h"
#include "message/tnef_message.h"
#include "message/word_table.h"

#include "foundation/codecs/base64.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/message/mime_samples.h"
#include "tests/support/message/parsed_entity.h"
#include "tests/support/message/tnef_builder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Base64(const std::string& bytes)
{
    // The encoder allocates the result and the caller owns it, so it is copied into a string and
    // then freed with std::free.
    char* encoded = nullptr;
    const int32_t length = Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, 1);
    std::string text(encoded ? encoded : "", static_cast<size_t>(length));
    std::free(encoded);
    return text;
}


std::vector<std::string> AttachmentNames(CMimeMessage& message, int flags)
{
    std::vector<std::string> names;
    // The part just found is the only position the walk keeps, so it goes back in with the same
    // flags.
    for (CMimeMessage* found = message.FindFirstAttachment(flags); found;
         found = message.FindNextAttachment(found, flags)) {
        names.push_back(found->GetFileName());
        // A walk that runs in a circle stops after 51 names and fails the comparison instead of
        // hanging the test.
        if (names.size() > 50)
            break;
    }
    return names;
}

// mixed [ text, a1, mixed [ a2, related [ html, image ], a3 ], alternative [ text, html with
// an attachment ], appledouble [ resource, a4 ], a5 ]
std::string NestedMessage()
{
    // The image has a Content-ID but no name, so when it is listed its name has to be made from
    // its type.
    const std::string image = MimeSamplePart("Content-Type: image/png\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64",
                                   Base64("PNGDATA"));
    return MimeSampleMultipart("mixed", "outer",
                 {MimeSamplePart("Content-Type: text/plain", "Hello"),
                  MimeSamplePart("Content-Type: application/pdf; name=\"a1.pdf\"", "pdf"),
                  MimeSampleMultipart("mixed", "inner",
                        {MimeSamplePart("Content-Disposition: attachment; filename=a2.txt", "two"),
                         MimeSampleMultipart("related", "rel", {MimeSamplePart("Content-Type: text/html", "<img src=cid:img1>"), image}),
                         MimeSamplePart("Content-Type: text/plain; name=a3.txt", "three")}) + "\r\n",
                  MimeSampleMultipart("alternative", "alt",
                        {MimeSamplePart("Content-Type: text/plain", "alt text"),
                         MimeSamplePart("Content-Type: text/html; name=hidden.html", "<p>alt</p>")}) + "\r\n",
                  MimeSampleMultipart("appledouble", "apple",
                        {MimeSamplePart("Content-Type: application/applefile", "resource"),
                         MimeSamplePart("Content-Type: application/octet-stream; name=\"a4.bin\"", "four")}) + "\r\n",
                  MimeSamplePart("Content-Type: application/zip\r\nContent-Disposition: attachment;\r\n\tfilename=\"a5.zip\"", "zip")});
}

TEST(MimeAttachmentTest, NestedAttachmentsAreVisitedOnceInOrder)
{
    ParsedEntity parsed(NestedMessage());
    // The named HTML part inside the alternative is another form of the text, so hidden.html is
    // not listed. Of the appledouble pair only the data part a4.bin appears, not the resource
    // part.
    EXPECT_EQ(AttachmentNames(parsed.entity, 0),
              (std::vector<std::string>{"a1.pdf", "a2.txt", "a3.txt", "a4.bin", "a5.zip"}));
    ParsedEntity withImages(NestedMessage());
    // With images asked for, the picture in the related part appears at its place in the message,
    // between a2 and a3, as "attachment" plus the extension for image/png.
    EXPECT_EQ(AttachmentNames(withImages.entity, kAttachImages),
              (std::vector<std::string>{"a1.pdf", "a2.txt", "attachment.png", "a3.txt", "a4.bin", "a5.zip"}));
}

struct AttachmentCase {
    std::string headers;
    int flags;
    int expected;
};

TEST(MimeAttachmentTest, AttachmentTestByFlags)
{
    // Without flags, a disposition of attachment or a name is enough. A part with just a
    // Content-ID needs kAttachInline, and an inline image is let in by either kAttachInline or
    // kAttachImages. Embedded messages, delivery reports and signatures each need their own flag;
    // for a signature even a name does not replace it. A multipart is refused although it is
    // marked inline and inline parts are asked for.
    const AttachmentCase cases[] = {
        {"Content-Type: text/plain", 0, 0},
        {"Content-Type: text/plain\r\nContent-Disposition: attachment", 0, 1},
        {"Content-Type: text/plain; name=x.txt", 0, 1},
        {"Content-Type: image/gif\r\nContent-ID: <a@b>\r\nContent-Disposition: inline", 0, 0},
        {"Content-Type: image/gif\r\nContent-ID: <a@b>\r\nContent-Disposition: inline", kAttachInline, 1},
        {"Content-Type: image/gif\r\nContent-ID: <a@b>\r\nContent-Disposition: inline", kAttachImages, 1},
        {"Content-Type: text/plain\r\nContent-ID: <a@b>", 0, 0},
        {"Content-Type: text/plain\r\nContent-ID: <a@b>", kAttachInline, 1},
        {"Content-Type: message/rfc822", 0, 0},
        {"Content-Type: message/rfc822", kAttachEmails, 1},
        {"Content-Type: message/delivery-status", kAttachDeliveryStatus, 1},
        {"Content-Type: application/pkcs7-signature; name=smime.p7s", 0, 0},
        {"Content-Type: application/pkcs7-signature; name=smime.p7s", kAttachSignatures, 1},
        {"Content-Type: multipart/mixed; boundary=x\r\nContent-Disposition: inline", kAttachInline, 0},
    };
    for (const AttachmentCase& c : cases) {
        ParsedEntity parsed(MimeSamplePart(c.headers, "body"));
        EXPECT_EQ(parsed.entity.IsAttachment(c.flags), c.expected) << c.headers << " flags " << c.flags;
    }
}

struct NameCase {
    std::string message;
    std::string name;
};

TEST(MimeAttachmentTest, FileNames)
{
    // A name or filename parameter comes first, and an empty one gives an empty name with no
    // fallback. Quotes of either kind are dropped, as is a stray "3D" left over from
    // quoted-printable. Without a name, the Subject or Content-Description is used with the
    // extension for the type, as in "Quarterly report.pdf". An unknown type has no extension,
    // hence "attachment.". An embedded message lends its own subject, even behind a leading empty
    // line, or else becomes "noname.eml".
    const NameCase cases[] = {
        {MimeSamplePart("Content-Type: text/plain; name=\"quoted name.txt\"", "x"), "quoted name.txt"},
        {MimeSamplePart("Content-Type: text/plain; name=plain.txt; charset=us-ascii", "x"), "plain.txt"},
        {MimeSamplePart("Content-Type: text/plain; name='single.txt'", "x"), "single.txt"},
        {MimeSamplePart("Content-Type: text/plain; name=\"with \\\"escaped\\\" quote.txt\"", "x"), "with \\\"escaped\\"},
        {MimeSamplePart("Content-Type: text/plain; name=3D\"qp.txt\"", "x"), "qp.txt"},
        {MimeSamplePart("Content-Type: text/plain; name=\"\"", "x"), ""},
        {MimeSamplePart("Content-Disposition: attachment; filename=\"disp.pdf\"", "x"), "disp.pdf"},
        {MimeSamplePart("Subject: Quarterly report\r\nContent-Type: application/pdf", "x"), "Quarterly report.pdf"},
        {MimeSamplePart("Content-Type: application/x-unknown-type", "x"), "attachment."},
        {MimeSamplePart("Content-Type: message/rfc822\r\nContent-Description: Forwarded", "x"), "Forwarded.eml"},
        {MimeSamplePart("Content-Type: message/rfc822", "\r\nFrom: a@b\r\nSubject: Inner subject\r\n\r\nbody"),
         "Inner subject.eml"},
        {MimeSamplePart("Content-Type: message/rfc822", "From: a@b\r\n\r\nbody"), "noname.eml"},
    };
    for (const NameCase& c : cases) {
        ParsedEntity parsed(c.message);
        EXPECT_EQ(TextOf(parsed.entity.GetFileName()), c.name) << c.message;
    }
    // GetAttachmentName decodes the encoded word but does not convert the charset: E9 stays the
    // single iso-8859-1 byte.
    ParsedEntity encoded(MimeSamplePart("Content-Type: text/plain; name=\"=?iso-8859-1?q?caf=E9.txt?=\"", "x"));
    EXPECT_EQ(TextOf(encoded.entity.GetAttachmentName()), "caf\xE9.txt");
    EXPECT_EQ(TextOf(encoded.entity.GetAttachmentExtension()), ".txt?=");
}

TEST(MimeAttachmentTest, TnefPartExpandsIntoAttachments)
{
    // The text is set apart from the two attachments: expansion yields parts for the attachments
    // only, and the text turns up in the body text check at the end.
    const std::string tnef = TnefBuilder()
                                 .Text(0x0037, "Meeting notes")
                                 .Attachment("agenda.txt", "1. welcome\r\n2. plans\r\n")
                                 .Attachment("photo.jpg", std::string("\xff\xd8\xff\xe0", 4))
                                 .Build();
    const std::string message =
        MimeSampleMultipart("mixed", "t", {MimeSamplePart("Content-Type: text/plain", "See attached."),
                             MimeSamplePart("Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                                  "Content-Transfer-Encoding: base64",
                                  Base64(tnef)),
                             MimeSamplePart("Content-Type: text/plain; name=after.txt", "after")});
    ParsedEntity parsed(message);
    std::vector<std::string> types;
    // With this flag the walk replaces the TNEF part by one part for each attachment inside it, at
    // the same position. Three parts become four, and after.txt still comes last.
    for (CMimePart* part = parsed.entity.GetFirstPart(kPartsExpandTNEF); part;
         part = parsed.entity.GetNextPart(part, kPartsExpandTNEF))
        types.push_back(part->contentType.Get());
    EXPECT_EQ(types, (std::vector<std::string>{"text/plain",
                                               "text/plain;\r\n\tname=\"agenda.txt\"",
                                               "image/jpeg;\r\n\tname=\"photo.jpg\"",
                                               "text/plain; name=after.txt"}));
    // Index 1 was the TNEF part before the walk. Finding agenda.txt there shows that the tree
    // itself was changed, not just the walk.
    auto* agenda = static_cast<CMimeMessage*>(parsed.entity.children.At(1));
    EXPECT_EQ(TextOf(agenda->GetFileName()), "agenda.txt");
    // The new part carries its data in base64, so SaveContent has to decode it like a part that
    // was received.
    EXPECT_EQ(TextOf(agenda->transferEncoding.Get()), "base64");
    TempFolder folder;
    ASSERT_EQ(agenda->SaveContent(folder.Path("agenda.txt").c_str()), 1);
    EXPECT_EQ(folder.Read("agenda.txt"), "1. welcome\r\n2. plans\r\n");
    // The tree is already expanded, so this walk finds the new parts and no longer meets
    // winmail.dat.
    EXPECT_EQ(AttachmentNames(parsed.entity, 0),
              (std::vector<std::string>{"agenda.txt", "photo.jpg", "after.txt"}));

    // The attachment parts made count against the part limit.
    MimeLimits saved = MimeStructureLimits();
    // The limit has to be set before the message is parsed. With room for 3 parts, agenda.txt is
    // still made but photo.jpg is dropped, while after.txt, which was in the message from the
    // start, remains. The first name, attachment.txt, is the fallback for the unnamed text part.
    MimeStructureLimits().maxParts = 3;
    ParsedEntity limited(message);
    std::vector<std::string> names;
    for (CMimePart* part = limited.entity.GetFirstPart(kPartsExpandTNEF); part;
         part = limited.entity.GetNextPart(part, kPartsExpandTNEF))
        names.push_back(static_cast<CMimeMessage*>(part)->GetFileName());
    // Restored before the check. An ASSERT between saving and restoring would leave the test early
    // and pass the limit of 3 on to later tests.
    MimeStructureLimits() = saved;
    EXPECT_EQ(names, (std::vector<std::string>{"attachment.txt", "agenda.txt", "after.txt"}));

    // Without the flag the TNEF part stays, and its text counts as body text.
    ParsedEntity kept(message);
    std::unique_ptr<CStr> text = kept.entity.GetBodyText(kMimeTextPlain, 0xFFFF, 0, 100000, 0);
    ASSERT_TRUE(text);
    // The texts are joined with a line break. The part named after.txt is included: a name alone
    // does not keep a text part out of the body text, though a disposition of attachment does.
    EXPECT_EQ(std::string(text->data), "See attached.\r\nMeeting notes\r\nafter");
}

TEST(MimeAttachmentTest, SaveContentDecodesInPieces)
{
    std::string data;
    // As 7 has no factor in common with 256, the pattern runs through all 256 byte values, zero
    // included, before it repeats. The length then has to be carried separately, and a lost or
    // doubled stretch would shift the rest.
    for (int i = 0; i < 70000; ++i)
        data.push_back(static_cast<char>(i * 7 % 256));
    ParsedEntity parsed(MimeSamplePart("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64",
                             Base64(data)));
    TempFolder folder;
    ASSERT_EQ(parsed.entity.SaveContent(folder.Path("out.bin").c_str()), 1);
    EXPECT_EQ(folder.Read("out.bin"), data);
    // The soft line break after "=" must vanish and join the lines, while the real line break at
    // the end of the part is kept in the file.
    ParsedEntity quoted(MimeSamplePart("Content-Transfer-Encoding: quoted-printable", "caf=C3=A9 =\r\nsoft"));
    ASSERT_EQ(quoted.entity.SaveContent(folder.Path("qp.txt").c_str()), 1);
    EXPECT_EQ(folder.Read("qp.txt"), "caf\xC3\xA9 soft\r\n");
    // An empty path and a folder that does not exist both give 0; missing folders are not created.
    EXPECT_EQ(quoted.entity.SaveContent(""), 0);
    EXPECT_EQ(quoted.entity.SaveContent(folder.Path("missing/dir/x").c_str()), 0);
}

TEST(MimeAttachmentTest, BuildingStructure)
{
    ParsedEntity parsed("Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOriginal text\r\n");
    CStr data("file bytes");
    CMimePart* attached = nullptr;
    // A message with a single body has to become a multipart first. Its old type and content move
    // into a new first child, and the attachment becomes the second.
    parsed.entity.AddAttachment("application/pdf", "8bit", "r.pdf", data, nullptr, &attached);
    ASSERT_NE(attached, nullptr);
    // The attachment takes the bytes over and leaves the caller's string empty, so the caller
    // cannot use them afterwards.
    EXPECT_EQ(data.length, 0);
    EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), "multipart/mixed;");
    // The boundary does not show in the text from Get, so it is asked for on its own.
    ASSERT_TRUE(parsed.entity.contentType.GetBoundary());
    ASSERT_EQ(parsed.entity.children.Count(), 2);
    CMimePart* original = parsed.entity.children.At(0);
    EXPECT_EQ(TextOf(original->contentType.Get()), "text/plain; charset=utf-8");
    // A count of -1 reads to the end. GetContent returns an owned temporary that lives until the
    // end of this statement, so the text has to be copied out here.
    EXPECT_EQ(std::string(original->GetContent(0, -1)->data), "Original text\r\n");
    EXPECT_EQ(TextOf(attached->disposition.Get()), "attachment;\r\n\tfilename=\"r.pdf\"");
    EXPECT_EQ(static_cast<CMimeMessage*>(attached)->IsAttachment(0), 1);

    CStr image("png");
    CMimePart* inlined = nullptr;
    // A content id makes this a picture that the body can refer to, so the container turns from
    // mixed into related. The id is passed without angle brackets, and they are added.
    parsed.entity.AddAttachment("image/png", "base64", "i.png", image, "id1", &inlined);
    EXPECT_EQ(TextOf(parsed.entity.contentType.Get()), "multipart/related;");
    EXPECT_EQ(TextOf(static_cast<CMimeMessage*>(inlined)->GetContentId()), "<id1>");

    ParsedEntity alternative("Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt--\r\n");
    // The container is retyped rather than wrapped in a new one: the old type moves into the type
    // parameter, and the boundary "alt" stays, as the existing body is divided by it.
    alternative.entity.EnsureMultipart(kMultipartRelated);
    EXPECT_EQ(TextOf(alternative.entity.contentType.Get()), "multipart/related;\r\n\ttype=\"multipart/alternative\";");
    EXPECT_EQ(TextOf(alternative.entity.contentType.GetBoundary()), "alt");

    ParsedEntity bare("Subject: no type\r\n\r\nbody without type\r\n");
    // Even with no Content-Type to move, the old body goes into the child, and that child is
    // returned.
    CMimePart* child = bare.entity.ConvertToMultipart("multipart/mixed");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(std::string(child->GetContent(0, -1)->data), "body without type\r\n");
    EXPECT_EQ(TextOf(bare.entity.contentType.Get()), "multipart/mixed;");
}

TEST(MimeAttachmentTest, BodyTextForAnalysis)
{
    ParsedEntity parsed(MimeSampleMultipart("mixed", "b",
                              {MimeSamplePart("Content-Type: text/plain", "plain words"),
                               MimeSamplePart("Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable",
                                    "<style>p{}</style><p>html =3D words</p>"),
                               MimeSamplePart("Content-Type: text/plain\r\nContent-Disposition: attachment", "skipped"),
                               MimeSamplePart("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64",
                                    Base64("decoded words"))}));
    // Both text types are asked for. Transfer encodings are undone, so "=3D" reads "=", and the
    // style element is left out with its content. The part marked as an attachment is skipped
    // although it is plain text.
    std::unique_ptr<CStr> all = parsed.entity.GetBodyText(kMimeTextPlain | kMimeHTML, 0xFFFF, 0, 100000, 1);
    ASSERT_TRUE(all);
    const std::string text(all->data, static_cast<size_t>(all->length));
    EXPECT_NE(text.find("plain words"), std::string::npos);
    EXPECT_NE(text.find("html = words"), std::string::npos);
    EXPECT_EQ(text.find("style"), std::string::npos);
    EXPECT_EQ(text.find("skipped"), std::string::npos);
    EXPECT_NE(text.find("decoded words"), std::string::npos);

    // The encoding mask now drops the base64 part, and the type mask the HTML. A part without a
    // Content-Transfer-Encoding field counts as 7bit, so "plain words" remains.
    std::unique_ptr<CStr> plainOnly = parsed.entity.GetBodyText(kMimeTextPlain, kTransfer7bit, 0, 100000, 0);
    ASSERT_TRUE(plainOnly);
    EXPECT_EQ(std::string(plainOnly->data), "plain words");
    // The start and the limit apply to the collected text: from offset 6 of "plain words", at most
    // 3 bytes, gives "wor".
    std::unique_ptr<CStr> cut = parsed.entity.GetBodyText(kMimeTextPlain, kTransfer7bit, 6, 3, 0);
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::string(cut->data), "wor");
}

TEST(MimeAttachmentTest, WordTableFeed)
{
    struct FeedCase {
        std::string headers;
        std::string body;
        std::map<std::string, int> counts;
    };
    std::string large;
    // A word split where two pieces meet would lower the count of 30000 or add a fragment as a
    // further word.
    for (int i = 0; i < 30000; ++i)
        large += "alpha beta ";  // 330,000 bytes: three pieces, no word cut
    // Decoding comes before the split into words: the soft line break inside "soci=ety" must not
    // cut the word, and byte E9 appears in the table as "z". Brackets, commas and the number 644
    // are not part of any word.
    const FeedCase cases[] = {
        {"Content-Transfer-Encoding: quoted-printable", "caf=E9 soci=\r\nety (words) end",
         {{"cafz", 1}, {"society", 1}, {"words", 1}, {"end", 1}}},
        {"Content-Transfer-Encoding: base64", Base64("decoded, words"), {{"decoded", 1}, {"words", 1}}},
        {"Content-Transfer-Encoding: 7bit", large, {{"alpha", 30000}, {"beta", 30000}}},
        // Other encodings are read as they stand; bytes above 127 count as capitals.
        {"Content-Transfer-Encoding: x-uuencode", "begin 644 words", {{"begin", 1}, {"words", 1}}},
    };
    for (const FeedCase& c : cases) {
        ParsedEntity parsed(MimeSamplePart(c.headers, c.body));
        CWordTable table(64);
        parsed.entity.AddToWordTable(table);
        std::map<std::string, int> counts;
        // GetEntry gives null past the last entry, which ends the loop.
        for (int32_t i = 0; CWordEntry* entry = table.GetEntry(i); ++i)
            counts[table.WordOf(*entry)] = static_cast<int>(entry->Count());
        // Whole maps are compared, so an unexpected word fails the row just like a missing one.
        EXPECT_EQ(counts, c.counts) << c.headers;
    }
}

}  // namespace

// The message already has a multipart type and a MIME-Version, so adding a part must replace these
// fields and not write a second set beside the ones from the source.
TEST(MimeAttachmentTest, AnAttachmentAddedToAMixedMessageKeepsOneContentType)
{
    CEmail email;
    AttachRaw(email, "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nText\r\n--b--\r\n");
    CStr data("file bytes");
    email.AddAttachment("application/pdf", "base64", "r.pdf", data, nullptr, nullptr);
    const std::string written = Serialised(email);
    // Cut at the first empty line, as the parts below have Content-Type fields of their own that
    // must not be counted.
    const std::string header = written.substr(0, written.find("\r\n\r\n"));
    size_t types = 0;
    for (size_t at = header.find("Content-Type:"); at != std::string::npos; at = header.find("Content-Type:", at + 1))
        ++types;
    EXPECT_EQ(types, 1u) << header;
    // The first and the last match are at the same place only if the field does not occur twice.
    EXPECT_EQ(header.find("MIME-Version:"), header.rfind("MIME-Version:")) << header;
}
