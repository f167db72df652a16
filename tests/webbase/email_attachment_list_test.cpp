// The attachment area of a message: ids that count every attachment but a
// "winmail.dat", images the body names by "cid:" shown in place and not
// listed, the others listed with escaped names, and the send boxes of the
// compose modes.
#include "webbase/email_attachment_list.h"

#include "tests/support/build_paths.h"
#include "tests/support/message/email_samples.h"

#include "core/service/template.h"
#include "foundation/codecs/url_escape.h"
#include "webbase/attachment_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

namespace {

std::string AreaText(const CStr& text)
{
    // An empty CStr may have no data pointer, and a std::string must not be built from null.
    return std::string(text.data ? text.data : "", static_cast<size_t>(text.length));
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search moves on by one character, not by the length of the match, so overlapping matches
    // would count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The id a listed attachment at index called name gets.
std::string IdOf(CEmail& email, int32_t index, const std::string& name)
{
    // The expected id comes from the same writer the list uses, so the tests depend on the index
    // and name given here and not on how an id is spelled.
    CStr id;
    WriteAttachmentId(email, index, name, id);
    return AreaText(id);
}

// The attachments in order are winmail.dat, logo.png, my photo.jpg, the pdf and README. As
// winmail.dat takes no number, the logo has index 0, the photo 1, the pdf 2 and README 3. The
// tests below rely on these numbers, so a part added or moved here shifts them. The logo sits in
// the nested related part, and its Content-ID is what the body refers to.
const std::string kMessage =
    "From: ann@example.com\r\n"
    "Message-ID: <view@example.com>\r\n"
    "Subject: pictures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"out\"\r\n"
    "\r\n"
    "--out\r\n"
    "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
    "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
    "\r\n"
    "xx\r\n"
    "--out\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p><img src=\"cid:logo@x\"></p>\r\n"
    "--rel\r\n"
    "Content-Type: image/png; name=\"logo.png\"\r\n"
    "Content-ID: <logo@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--rel--\r\n"
    "--out\r\n"
    "Content-Type: image/jpeg; name=\"my photo.jpg\"\r\n"
    "Content-Disposition: attachment; filename=\"my photo.jpg\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "/9j/4AAQ\r\n"
    "--out\r\n"
    "Content-Type: application/pdf; name=\"a&b '<x>'.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"a&b '<x>'.pdf\"\r\n"
    "\r\n"
    "%PDF\r\n"
    "--out\r\n"
    "Content-Type: application/octet-stream; name=\"README\"\r\n"
    "Content-Disposition: attachment; filename=\"README\"\r\n"
    "\r\n"
    "r\r\n"
    "--out--\r\n";

TEST(EmailAttachmentList, ViewingShowsCidImagesInPlaceAndListsTheRest)
{
    CEmail email;
    AttachRaw(email, kMessage);
    AttachmentArea area;
    area.links = DirectURLBase{"", "/webmail"};
    area.component = "wmv";
    area.maxSize = true;
    // The body names the logo twice, once in upper case. Both spellings must be found, and the
    // rewritten address must leave the attribute name in its own case.
    CStr out("<p><IMG SRC=\"CID:logo@x\"> and <img src=\"cid:logo@x\"></p>");
    CStr inlineImages;
    // The body text is both input and output: its "cid:" addresses are replaced and the list is
    // written to the same string. Pictures to be shown below the message go to the second one.
    WriteEmailAttachmentList(area, &email, out, inlineImages);
    const std::string page = AreaText(out);
    const std::string images = AreaText(inlineImages);

    // All that winmail.dat leaves in the page is this remark in the markup.
    EXPECT_EQ(Count(page, "<!-- winmail.dat attached -->"), 1u);
    // The picture the body names is the first counted one (index 0), in place.
    const std::string logoURL = "/webmail?type=direct&amp;act=atch&amp;acomp=wmv&amp;prm=" ;
    CStr logoParam;
    // An id is URL-encoded before it goes into the "prm" value, so the test has to encode it the
    // same way before it searches.
    URLEncode(IdOf(email, 0, "logo.png"), logoParam);
    EXPECT_EQ(Count(page, "src=\"" + logoURL + AreaText(logoParam) + "\""), 1u) << page;
    EXPECT_EQ(Count(page, "SRC=\"" + logoURL + AreaText(logoParam) + "\""), 1u) << page;
    EXPECT_EQ(page.find("cid:"), std::string::npos);
    // A picture shown in place must not turn up again as a list entry.
    EXPECT_EQ(page.find("logo.png"), std::string::npos);
    // The other picture is listed with an anchor and shown inline.
    EXPECT_NE(page.find("<a href=\"#my photo_jpg\" title=\"my photo.jpg\"><img src=\"img/types/jpg.gif\" "
                        "alt=\"Jpg Attachment\"></a><label><a href=\"#my photo_jpg\" title=\"my photo.jpg\">"
                        "my&nbsp;photo.jpg</a></label>"),
              std::string::npos)
        << page;
    CStr photoParam;
    URLEncode(IdOf(email, 1, "my photo.jpg"), photoParam);
    EXPECT_NE(images.find("prm=" + AreaText(photoParam)), std::string::npos) << images;
    // This class comes from maxSize, set on the area above.
    EXPECT_NE(images.find("class=\"maxsize\""), std::string::npos) << images;
    EXPECT_EQ(Count(images, "<div class=\"inline\">"), 1u);
    // Others link to their download; names are escaped everywhere.
    CStr pdfParam;
    URLEncode(IdOf(email, 2, "a&b '<x>'.pdf"), pdfParam);
    EXPECT_NE(page.find("prm=" + AreaText(pdfParam)), std::string::npos) << page;
    // The visible name is escaped and its spaces become "&nbsp;", so a long name does not wrap.
    EXPECT_NE(page.find("a&amp;b&nbsp;&#39;&lt;x&gt;&#39;.pdf"), std::string::npos) << page;
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    // README has no extension, so it gets the unknown icon and an alt text without a type in
    // front.
    EXPECT_NE(page.find("<img src=\"img/types/unknown.gif\" alt=\"Attachment\">"), std::string::npos) << page;
    // Three entries: the photo, the pdf and README. Neither winmail.dat nor the logo is among
    // them.
    EXPECT_EQ(Count(page, "<div class=\"atch\">"), 3u);
    EXPECT_EQ(page.find("frmsend"), std::string::npos);
}

TEST(EmailAttachmentList, ComposeModesTickTheSendBoxes)
{
    // With composeCopy at -1 the mode decides: a reply ticks nothing, a forward ticks everything.
    // Viewing and a new message have no boxes at all.
    const struct {
        int mode;
        int32_t composeCopy;
        bool removeFirst;
        size_t boxes;
        size_t ticked;
    } cases[] = {
        {kAttachmentsViewing, 0, false, 0, 0},
        {kAttachmentsNew, 0, false, 0, 0},
        {kAttachmentsReply, -1, false, 3, 0},
        {kAttachmentsReplyAll, 2, false, 3, 3},
        {kAttachmentsForward, -1, false, 3, 3},
        {kAttachmentsDraft, -1, true, 3, 2},
    };
    for (const auto& test : cases) {
        CEmail email;
        AttachRaw(email, kMessage);
        if (test.removeFirst) {
            // This walk does meet winmail.dat, unlike the numbering of the ids, so the photo is
            // two steps after it: winmail.dat, logo, photo.
            CMimeMessage* winmail = email.FindFirstAttachment(kAttachEmails | kAttachImages);
            CMimeMessage* photo = email.FindNextAttachment(email.FindNextAttachment(winmail, kAttachEmails | kAttachImages),
                                                           kAttachEmails | kAttachImages);
            ASSERT_NE(photo, nullptr);
            // An inactive attachment keeps its box in a draft but loses the tick, which gives 3
            // boxes and 2 ticks in that row.
            photo->active = 0;
        }
        AttachmentArea area;
        area.component = "wmv";
        area.mode = test.mode;
        area.composeCopy = test.composeCopy;
        CStr out("<img src=\"cid:logo@x\">");
        CStr inlineImages;
        WriteEmailAttachmentList(area, &email, out, inlineImages);
        const std::string page = AreaText(out);
        EXPECT_EQ(Count(page, "name=\"frmsend\""), test.boxes) << test.mode;
        EXPECT_EQ(Count(page, " CHECKED>"), test.ticked) << test.mode;
        if (test.boxes > 0)
            EXPECT_NE(page.find("value=\"" + IdOf(email, 1, "my photo.jpg") + "\""), std::string::npos) << page;
        // Pictures are written below the message in viewing mode only; the compose modes leave the
        // second string empty.
        EXPECT_EQ(inlineImages.length > 0, test.mode == kAttachmentsViewing) << test.mode;
    }
    CStr out;
    CStr inlineImages;
    // Without an email nothing is written and nothing fails.
    WriteEmailAttachmentList(AttachmentArea{}, nullptr, out, inlineImages);
    EXPECT_EQ(out.length, 0);
}

TEST(EmailAttachmentList, ATemplateWritesEachListedAttachment)
{
    CTemplate layout;
    // Each HIDE pair drops the text between its tokens when its condition holds: IMAGEHIDE for
    // pictures, the form with "!" for everything else, EDITHIDE in the compose modes. EDIT writes
    // only in those modes and joins its arguments, with the id for TWK_ESCNAME and nothing for
    // TWK_ELSE when the box is ticked. The closing ";" marks where one attachment ends.
    ASSERT_EQ(layout.LoadBuffer("#<?TWK_EMAIL_ATTACH_IDNUM?>:<?TWK_EMAIL_ATTACH_IDNAME?>:<?TWK_EMAIL_ATTACH_EXT?>"
                                "<?TWK_EMAIL_ATTACH_IMAGEHIDE?>[other]<?TWK_EMAIL_ATTACH_IMAGEHIDEEND?>"
                                "<?TWK_EMAIL_ATTACH_!IMAGEHIDE?>[image]<?TWK_EMAIL_ATTACH_!IMAGEHIDEEND?>"
                                "<?TWK_EMAIL_ATTACH_EDITHIDE?>[view]<?TWK_EMAIL_ATTACH_EDITHIDEEND?>"
                                "<?TWK_EMAIL_ATTACH_EDIT[(,TWK_ESCNAME,|,TWK_CHECKED,|,TWK_ELSE,)]?>"
                                "<?TWK_EMAIL_ATTACH_LINKDIRECT[get-,TWK_EMAIL_ATTACH_SOLIDNAME,TWK_EMAIL_ATTACH_X]?>;",
                                nullptr, "attachment"),
              1);
    const struct {
        int mode;
        std::vector<std::string> parts;
        size_t inlineImages;
    } cases[] = {
        {kAttachmentsViewing,
         {"#1:my photo_jpg:jpg[image][view];", "#2:a&amp;b __x___pdf:pdf[other][view];", "#3:README:[other][view];"},
         1},
        {kAttachmentsForward, {"#1:my photo_jpg:jpg[image](@1|CHECKED|);", "#3:README:[other](@3|CHECKED|);"}, 0},
    };
    for (const auto& test : cases) {
        CEmail email;
        AttachRaw(email, kMessage);
        AttachmentArea area;
        area.links = DirectURLBase{"", "/webmail"};
        area.component = "wmv";
        area.mode = test.mode;
        area.layout = &layout;
        CStr out("<img src=\"cid:logo@x\">");
        CStr inlineImages;
        WriteEmailAttachmentList(area, &email, out, inlineImages);
        std::string page = AreaText(out);
        // The links, checked once, are left out of the parts compared.
        const std::string photoLink = "prm=" + [&] {
            CStr param;
            URLEncode(IdOf(email, 1, "my photo.jpg"), param);
            return AreaText(param);
        }();
        // The link text joins its arguments too: "get-" and then the name, while the unknown token
        // at the end adds nothing.
        EXPECT_NE(page.find(photoLink + "\" title=\"my photo.jpg\">\r\nget-my&nbsp;photo.jpg</a>\r\n"), std::string::npos)
            << page;
        // The 6 is the length of "</a>" and its line break, so each anchor has to end that way.
        // The search resumes at the same place because the erased text has closed up.
        for (size_t at = page.find("<a "); at != std::string::npos; at = page.find("<a ", at))
            page.erase(at, page.find("</a>\r\n", at) + 6 - at);
        for (int32_t index = 1; index <= 3; ++index) {
            // The empty first entry keeps the array in step with the ids; index 0 is the logo,
            // which is not listed.
            const std::string names[] = {"", "my photo.jpg", "a&b '<x>'.pdf", "README"};
            const std::string id = IdOf(email, index, names[index]);
            // Each id is replaced by "@" and its index, so the expected parts can be written as
            // "@1" or "@3" without knowing the real ids.
            for (size_t at = page.find(id); at != std::string::npos; at = page.find(id, at))
                page.replace(at, id.size(), "@" + std::to_string(index));
        }
        for (const std::string& part : test.parts)
            EXPECT_NE(page.find(part), std::string::npos) << part << " in " << page;
        // With a layout the pictures sit in "emlinlineimg" boxes, not in the "inline" ones of the
        // plain list.
        EXPECT_EQ(Count(AreaText(inlineImages), "<div class=\"emlinlineimg\">"), test.inlineImages);
    }
}

}  // namespace

TEST(EmailAttachmentList, EveryIconListedIsAnImageTheWebInterfaceHas)
{
    struct Case {
        const char* fileName;
        const char* icon;
        const char* alt;
    } const cases[] = {
        {"report.pdf", "pdf", "Pdf Attachment"},   {"Sheet.XLSX", "xlsx", "Xlsx Attachment"},
        {"letter.doc", "doc", "Doc Attachment"},   {"all.zip", "zip", "Zip Attachment"},
        {"notes.txt", "txt", "Txt Attachment"},    {"odd.weird", "unknown", "Weird Attachment"},
        {"archive.tar.gz", "unknown", "Gz Attachment"}, {"README", "unknown", "Attachment"},
    };
    std::string raw = "From: ann@example.com\r\nSubject: types\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
    // Every part has the same general content type, so only the file name can decide the icon.
    for (const Case& c : cases)
        raw += std::string("--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"") +
               c.fileName + "\"\r\n\r\ndata\r\n";
    raw += "--b--\r\n";
    CEmail email;
    AttachRaw(email, raw);
    AttachmentArea area;
    area.links = DirectURLBase{"", "/webmail"};
    area.component = "wmv";
    CStr out;
    CStr inlineImages;
    WriteEmailAttachmentList(area, &email, out, inlineImages);
    const std::string page = AreaText(out);
    std::string icons;
    for (const Case& c : cases) {
        const std::string image = std::string("img/types/") + c.icon + ".gif";
        EXPECT_NE(page.find("<img src=\"" + image + "\" alt=\"" + c.alt + "\">"), std::string::npos)
            << c.fileName << "\n" << page;
        // The address checked in the markup is also looked up under the web root, so an icon name
        // the list knows but the folder lacks fails here.
        const std::string path = SourcePath("/webui/wwwroot/") + image;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        // The quotes keep a source path with spaces together as one argument of the shell command
        // below.
        icons += " '" + path + "'";
    }
    // ImageMagick reads every one of them as a sound GIF.
    EXPECT_EQ(std::system(("identify" + icons + " >/dev/null 2>&1").c_str()), 0) << icons;
}
