// The attachment area of a message shown or composed on a web page.
#include "webbase/email_attachment_list.h"

#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "message/email.h"
#include "message/text_to_utf8.h"
#include "webbase/attachment_id.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <memory>

namespace {

bool LeavesAnchor(unsigned char c)
{
    static const char kSpecial[] = ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\";
    // The test for 0 is needed because strchr also finds the terminating null of kSpecial. The
    // parameter is unsigned so that bytes from 0x80 up compare as written.
    return c == 0x80 || c == 0x92 || c == 0xA3 || c == 0xAC || (c != 0 && std::strchr(kSpecial, c) != nullptr);
}

// Replaces every occurrence of reference (without regard to case) in out
// by replacement; how many were replaced.
int32_t ReplaceReferences(CStr& out, std::string_view reference, std::string_view replacement)
{
    // An empty reference must stop here: find would match it at every place without moving on, and
    // the loop below would not end.
    if (reference.empty() || out.length <= 0)
        return 0;
    const std::string text(out.data, static_cast<size_t>(out.length));
    // The search runs in the lowered copy, while the kept pieces are cut from text at the same
    // offsets. That works because lowering ASCII letters leaves the length unchanged.
    const std::string lowered = AsciiLowerCopy(text);
    const std::string wanted = AsciiLowerCopy(reference);
    std::string result;
    int32_t count = 0;
    size_t from = 0;
    for (size_t at = lowered.find(wanted); at != std::string::npos; at = lowered.find(wanted, from)) {
        result.append(text, from, at - from);
        result.append(replacement);
        // The search goes on behind the match in the source, so a replacement that contains the
        // reference is not replaced again.
        from = at + wanted.size();
        ++count;
    }
    if (count == 0)
        return 0;
    result.append(text, from, std::string::npos);
    out.Set(static_cast<int32_t>(result.size()), result.data());
    return count;
}

// The value of a Content-ID: after leading "<" and blanks, cut at its last ">".
std::string ContentIdValue(const char* value)
{
    std::string_view text(value ? value : "");
    while (!text.empty() && (text.front() == '<' || text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Whatever follows the last ">" goes with it; the trimming below then takes blanks that stood
    // before it or that end a value without one. "<a@b >" becomes "a@b".
    const size_t close = text.rfind('>');
    if (close != std::string_view::npos)
        text = text.substr(0, close);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string HeaderValue(CMimeMessage& part, const char* name)
{
    // The name is passed with its colon, as in "Content-Location:". A missing header ends as an
    // empty string, which callers treat like an empty value.
    const char* value = part.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    std::string_view text(value ? value : "");
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string Escaped(std::string_view text)
{
    CStr out;
    AppendEscaped(out, text, kEscapeHtmlAttribute);
    // The length is given explicitly, and a null data pointer is replaced because std::string must
    // not be built from one.
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

// The extensions (lower case) that have an icon img/types/<extension>.gif;
// any other attachment shows img/types/unknown.gif.
constexpr std::string_view kTypeIcons[] = {"bmp", "csv",  "doc", "docx", "eml",  "exe", "gif", "htm", "html",
                                           "jpeg", "jpg", "log", "mp3",  "msg",  "pdf", "png", "ppt", "pptx",
                                           "rtf", "tif",  "txt", "wav",  "xls",  "xlsx", "xml", "zip"};

// The icon of an attachment with extension (empty: none).
std::string AttachmentIcon(const std::string& extension)
{
    // The comparison is exact, so the extension has to arrive in lower case. "pdf" gives pdf.gif
    // with the alt text "Pdf Attachment"; "xyz" gives unknown.gif with "Xyz Attachment"; an empty
    // one gives unknown.gif with "Attachment".
    const bool hasIcon = std::find(std::begin(kTypeIcons), std::end(kTypeIcons), extension) != std::end(kTypeIcons);
    std::string alt = "Attachment";
    if (!extension.empty()) {
        std::string named = extension;
        named[0] = static_cast<char>(AsciiToUpper(named[0]));
        alt = named + " " + alt;
    }
    return "<img src=\"img/types/" + Escaped(hasIcon ? extension : "unknown") + ".gif\" alt=\"" +
           Escaped(alt) + "\">";
}

}  // namespace

std::string AttachmentFileName(CMimeMessage& part)
{
    const char* name = part.GetAttachmentName();
    // The name is handed on with ISO-8859-1 as its character set, and a part without a name goes
    // on as empty text.
    CStr latin1(name ? name : "");
    return TextToUtf8(latin1, "ISO-8859-1");
}

int32_t PointPartReferences(CMimeMessage& part, std::string_view url, CStr& text)
{
    const std::string contentId = ContentIdValue(part.GetContentId());
    // Content-Location counts only for a part without a Content-ID. If that is empty too,
    // ReplaceReferences returns 0 and the text stays as it was.
    return contentId.empty() ? ReplaceReferences(text, HeaderValue(part, "Content-Location:"), url)
                             : ReplaceReferences(text, "cid:" + contentId, url);
}

std::string AttachmentAnchorName(std::string_view fileName)
{
    std::string anchor(fileName);
    // Characters are replaced one for one, so the length stays the same: "a.b(1).pdf" becomes
    // "a_b_1__pdf". Blanks are kept. Two names that differ only in replaced characters get the
    // same anchor.
    for (char& c : anchor)
        if (LeavesAnchor(static_cast<unsigned char>(c)))
            c = '_';
    return anchor;
}

namespace {

// One attachment the area lists, with the names it is written under.
struct ListedAttachment {
    // Points to a part that belongs to the email; the struct does not own it.
    CMimeMessage* part = nullptr;
    // The number given by AreaAttachments, which is also the one its id was made with.
    int32_t index = 0;
    std::string fileName;
    std::string id;          // URL-encoded already
    std::string anchorName;  // unescaped
    std::string solid;       // escaped, blanks as "&nbsp;"
    std::string extension;   // lower case; empty when none
    bool image = false;
    bool sent = false;       // the send box is ticked
};

// The inline picture of an image, in a div of class divClass.
void AppendInlineImage(const AttachmentArea& area, const ListedAttachment& listed, const char* divClass,
                       CStr& inlineImages)
{
    inlineImages.AppendSz("<div class=\"");
    inlineImages.AppendSz(divClass);
    inlineImages.AppendSz("\">");
    DirectImageMarkup markup;
    // WriteBuiltIn's links jump to "#" with this same anchor name, so the two must be built from
    // the same value.
    markup.id = listed.anchorName;
    markup.name = listed.anchorName;
    markup.title = listed.fileName;
    markup.anchorTitle = true;
    markup.maxSize = area.maxSize;
    AppendDirectImage(area.links, area.component, "atch", listed.id, markup, inlineImages);
    inlineImages.AppendSz("</div>\r\n");
}

void WriteBuiltIn(const AttachmentArea& area, const ListedAttachment& listed, CStr& out, CStr& inlineImages)
{
    const std::string icon = AttachmentIcon(listed.extension);
    out.AppendSz("<div class=\"atch\">");
    // The range test relies on the composing modes lying next to each other between
    // kAttachmentsReply and kAttachmentsDraft; a new mode placed between them gets the send box as
    // well.
    if (area.mode >= kAttachmentsReply && area.mode <= kAttachmentsDraft) {
        out.AppendSz("<div class=\"atchsnd\"><input type=\"checkbox\" name=\"frmsend\" value=\"");
        // The box's value is the id, which is URL-encoded already and goes out without further
        // escaping.
        out.AppendSz(listed.id.c_str());
        out.AppendSz(listed.sent ? "\" CHECKED></div>" : "\"></div>");
    }
    // For an image being viewed, icon and name jump to the picture on the same page, and the
    // picture itself is collected in inlineImages for the caller to place. In the other cases both
    // link to the attachment's direct URL.
    if (listed.image && area.mode == kAttachmentsViewing) {
        const std::string link =
            "<a href=\"#" + Escaped(listed.anchorName) + "\" title=\"" + Escaped(listed.fileName) + "\">";
        out.AppendSz((link + icon + "</a><label>" + link + listed.solid + "</a></label>").c_str());
        AppendInlineImage(area, listed, "inline", inlineImages);
    } else {
        AppendDirectLink(area.links, area.component, "atch", listed.id, icon, listed.fileName, {}, out);
        out.AppendSz("<label>");
        AppendDirectLink(area.links, area.component, "atch", listed.id, listed.solid, listed.fileName, {}, out);
        out.AppendSz("</label>");
    }
    out.AppendSz("</div>\r\n");
}

constexpr std::string_view kAttachToken = "TWK_EMAIL_ATTACH_";

// The sections a token opens, and when they are skipped.
struct HiddenSection {
    const char* name;  // after kAttachToken; its end adds "END"
    // Returns true when the section's content is to be left out for this attachment.
    bool (*skipped)(const AttachmentArea& area, const ListedAttachment& listed);
};

// The whole name is compared, so "!IMAGEHIDE" and "IMAGEHIDE" are separate rows with opposite
// tests. The content of "IMAGEHIDE" is left out for an image, that of "!IMAGEHIDE" for anything
// else.
const HiddenSection kHiddenSections[] = {
    {"!IMAGEHIDE", [](const AttachmentArea&, const ListedAttachment& a) { return !a.image; }},
    {"IMAGEHIDE", [](const AttachmentArea&, const ListedAttachment& a) { return a.image; }},
    {"MSGHIDE", [](const AttachmentArea&, const ListedAttachment& a) { return a.part->IsEmail() != 0; }},
    {"!MSGHIDE", [](const AttachmentArea&, const ListedAttachment& a) { return a.part->IsEmail() == 0; }},
    {"EDITHIDE", [](const AttachmentArea& area, const ListedAttachment&) { return area.mode != kAttachmentsViewing; }},
};

// The text of a link token's options: the extension and solid name for
// their tokens, nothing for other attachment tokens, other options as
// written.
std::string LinkText(const CSZList* options, const ListedAttachment& listed)
{
    std::string text;
    // A null list gives an empty link text. The extension is escaped as it is added, while solid
    // was escaped when the attachment was prepared.
    for (int32_t i = 0; options && i < options->count; ++i) {
        const std::string_view option = options->GetItem(i);
        if (!AsciiStartsWithNoCase(option, kAttachToken))
            text.append(option);
        else if (AsciiEqualNoCase(option.substr(kAttachToken.size()), "EXT"))
            text += Escaped(listed.extension);
        else if (AsciiEqualNoCase(option.substr(kAttachToken.size()), "SOLIDNAME"))
            text += listed.solid;
    }
    return text;
}

void WriteFromTemplate(const AttachmentArea& area, const ListedAttachment& listed, CTemplate& layout, CStr& out,
                       CStr& inlineImages)
{
    // The picture is collected whether or not the template has a link to it, since it goes to
    // inlineImages and not to the place of a token.
    if (listed.image && area.mode == kAttachmentsViewing)
        AppendInlineImage(area, listed, "emlinlineimg", inlineImages);
    const int32_t tokens = layout.GetTokenCount();
    // Literal parts and tokens alternate: part i is written first, then token i is expanded. The
    // part behind the last token has no token of its own, which the test on tokens allows for.
    for (int32_t i = 0; i < layout.GetLiteralCount(); ++i) {
        layout.AppendPart(i, out);
        if (i >= tokens)
            continue;
        const std::string_view token = layout.GetToken(i);
        if (!AsciiStartsWithNoCase(token, kAttachToken)) {
            layout.ExpandUnknownToken(i, out);
            continue;
        }
        // For "TWK_EMAIL_ATTACH_LINK[...]" the bracket is at 21 and the prefix takes 17, which
        // leaves the 4 characters of "LINK". Without a bracket find returns npos, the length stays
        // huge and substr stops at the end of the token.
        const std::string_view name = token.substr(kAttachToken.size(), token.find('[') - kAttachToken.size());
        bool handled = false;
        for (const HiddenSection& section : kHiddenSections) {
            if (!AsciiEqualNoCase(name, section.name))
                continue;
            handled = true;
            if (section.skipped(area, listed)) {
                const std::string end = std::string(kAttachToken) + section.name + "END";
                int32_t position = i + 1;
                // i moves to the end token, so the loop's step goes on with the literal part
                // behind it and everything between is passed over. When no end token is found, i
                // becomes tokens and the rest of the layout is left out for this attachment.
                i = layout.FindToken(static_cast<int32_t>(end.size()), end.c_str(), &position) ? position : tokens;
            }
        }
        // An opening token writes nothing itself. The end token of a section that was shown comes
        // through the loop too, matches no name below and writes nothing either.
        if (handled)
            continue;
        // The list belongs to this pass of the loop and is released at its end; it may be null,
        // which the uses below allow for.
        std::unique_ptr<CSZList> options(layout.GetTokenOptions(i, -1, nullptr));
        if (AsciiEqualNoCase(name, "EDIT")) {
            if (area.mode < kAttachmentsReply || area.mode > kAttachmentsDraft)
                continue;
            // The options are written in order as the pieces of the send box's markup, with the id
            // and the tick put in where their tokens stand. An option beginning with "TWK_" that
            // is not used, such as "TWK_CHECKED" on an unticked box, writes nothing.
            for (int32_t n = 0; options && n < options->count; ++n) {
                const std::string_view option = options->GetItem(n);
                if (AsciiEqualNoCase(option, "TWK_ESCNAME"))
                    out.AppendSz(listed.id.c_str());
                else if (AsciiEqualNoCase(option, "TWK_CHECKED") && listed.sent)
                    out.AppendSz("CHECKED");
                else if (!AsciiStartsWithNoCase(option, "TWK_"))
                    out.Append(static_cast<int32_t>(option.size()), option.data());
            }
        } else if (AsciiEqualNoCase(name, "IDNUM")) {
            out.AppendSz(std::to_string(listed.index).c_str());
        } else if (AsciiEqualNoCase(name, "IDNAME")) {
            // anchorName is kept unescaped and needs escaping here, unlike solid, which is ready
            // for output.
            AppendEscaped(out, listed.anchorName, kEscapeHtmlAttribute);
        } else if (AsciiEqualNoCase(name, "SOLIDNAME")) {
            out.AppendSz(listed.solid.c_str());
        } else if (AsciiEqualNoCase(name, "EXT")) {
            AppendEscaped(out, listed.extension, kEscapeHtmlAttribute);
        } else if (AsciiEqualNoCase(name, "LINK") || AsciiEqualNoCase(name, "LINKDIRECT")) {
            // The two tokens differ in the action alone: "viewatch" for LINK, "atch" for
            // LINKDIRECT.
            const char* action = AsciiEqualNoCase(name, "LINK") ? "viewatch" : "atch";
            AppendDirectLink(area.links, area.component, action, listed.id, LinkText(options.get(), listed),
                             listed.fileName, {}, out);
        }
    }
}

}  // namespace

std::vector<AreaAttachment> AreaAttachments(CEmail& email, CEmail& idEmail)
{
    std::vector<AreaAttachment> found;
    int32_t index = 0;
    const int flags = kAttachEmails | kAttachImages;
    // The same flags go to both calls, so that the walk through the parts keeps to one selection.
    for (CMimeMessage* part = email.FindFirstAttachment(flags); part; part = email.FindNextAttachment(part, flags)) {
        AreaAttachment attachment;
        attachment.part = part;
        attachment.fileName = AttachmentFileName(*part);
        // The name is searched in any case and at any place in it. Such a part stays in the result
        // but gets no number and no id, so a.pdf, winmail.dat and b.png are numbered 0, none and
        // 1.
        if (AsciiLowerCopy(attachment.fileName).find("winmail.dat") == std::string::npos) {
            attachment.index = index++;
            CStr idText;
            // The id is made from idEmail, which may be another message than the one whose parts
            // are walked, together with the number and the file name. A change to the numbering
            // above therefore changes the ids.
            WriteAttachmentId(idEmail, attachment.index, attachment.fileName, idText);
            attachment.id.assign(idText.data ? idText.data : "", static_cast<size_t>(idText.length));
        }
        found.push_back(std::move(attachment));
    }
    return found;
}

void WriteEmailAttachmentList(const AttachmentArea& area, CEmail* email, CStr& out, CStr& inlineImages)
{
    if (!email)
        return;
    // The layout is prepared once, before the loop, and then expanded anew for each listed
    // attachment.
    if (area.layout)
        area.layout->Init();
    for (AreaAttachment& attachment : AreaAttachments(*email, area.idEmail ? *area.idEmail : *email)) {
        // A negative index marks a part that AreaAttachments left unnumbered; it gets a comment in
        // the page instead of an entry.
        if (attachment.index < 0) {
            out.AppendSz("<!-- winmail.dat attached -->");
            continue;
        }
        ListedAttachment listed;
        CMimeMessage* part = attachment.part;
        listed.part = part;
        // The strings are moved out of the returned vector, which lives until the loop is done and
        // is not read again.
        listed.fileName = std::move(attachment.fileName);
        listed.index = attachment.index;
        listed.id = std::move(attachment.id);
        CStr url;
        AppendDirectURL(area.links, area.component, "atch", listed.id, true, url);
        const std::string direct(url.data ? url.data : "", static_cast<size_t>(url.length));
        // Anything that refers to this part must already be in out, so the message text has to be
        // written there before this call. A part that the text refers to is shown in its place
        // there and gets no entry in the list.
        if (PointPartReferences(*part, direct, out) > 0)
            continue;

        listed.anchorName = AttachmentAnchorName(listed.fileName);
        // Escaping comes first: done after the blanks were replaced, it would turn the "&" of
        // "&nbsp;" into markup of its own.
        for (char c : Escaped(listed.fileName))
            listed.solid += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
        // The last dot counts: "archive.tar.gz" gives "gz". A name without a dot, or one that ends
        // with it, leaves the extension empty.
        const size_t dot = listed.fileName.rfind('.');
        if (dot != std::string::npos)
            listed.extension = AsciiLowerCopy(listed.fileName.substr(dot + 1));
        listed.image = part->contentType.IsImage() != 0;
        // An inactive part is not ticked in any mode. An active one is ticked when forwarding or
        // editing a draft, and in both reply modes unless composeCopy is -1; while viewing it
        // stays unticked.
        listed.sent = part->active != 0 &&
                      (area.mode == kAttachmentsForward || area.mode == kAttachmentsDraft ||
                       ((area.mode == kAttachmentsReply || area.mode == kAttachmentsReplyAll) && area.composeCopy != -1));
        if (area.layout)
            WriteFromTemplate(area, listed, *area.layout, out, inlineImages);
        else
            WriteBuiltIn(area, listed, out, inlineImages);
    }
}
