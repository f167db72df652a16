// The attachment area of a message shown or composed on a web page.
#include "webbase/email_attachment_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "message/email.h"
#include "message/text_to_utf8.h"
#include "webbase/attachment_id.h"

#include <cstring>

namespace {

bool LeavesAnchor(unsigned char c)
{
    static const char kSpecial[] = ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\";
    return c == 0x80 || c == 0x92 || c == 0xA3 || c == 0xAC || (c != 0 && std::strchr(kSpecial, c) != nullptr);
}

// Replaces every occurrence of reference (without regard to case) in out
// by replacement; how many were replaced.
int32_t ReplaceReferences(CStr& out, std::string_view reference, std::string_view replacement)
{
    if (reference.empty() || out.length <= 0)
        return 0;
    const std::string text(out.data, static_cast<size_t>(out.length));
    const std::string lowered = AsciiLowerCopy(text);
    const std::string wanted = AsciiLowerCopy(reference);
    std::string result;
    int32_t count = 0;
    size_t from = 0;
    for (size_t at = lowered.find(wanted); at != std::string::npos; at = lowered.find(wanted, from)) {
        result.append(text, from, at - from);
        result.append(replacement);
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
    const size_t close = text.rfind('>');
    if (close != std::string_view::npos)
        text = text.substr(0, close);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string HeaderValue(CMimeMessage& part, const char* name)
{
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
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

// The icon of an attachment with extension (empty: none).
std::string AttachmentIcon(const std::string& extension)
{
    std::string alt = "Attachment";
    if (!extension.empty()) {
        std::string named = extension;
        named[0] = static_cast<char>(AsciiToUpper(named[0]));
        alt = named + " " + alt;
    }
    return "<img src=\"img/types/" + Escaped(extension.empty() ? "unknown" : extension) + ".gif\" alt=\"" +
           Escaped(alt) + "\">";
}

}  // namespace

std::string AttachmentFileName(CMimeMessage& part)
{
    const char* name = part.GetAttachmentName();
    CStr latin1(name ? name : "");
    return TextToUtf8(latin1, "ISO-8859-1");
}

std::string AttachmentAnchorName(std::string_view fileName)
{
    std::string anchor(fileName);
    for (char& c : anchor)
        if (LeavesAnchor(static_cast<unsigned char>(c)))
            c = '_';
    return anchor;
}

void WriteEmailAttachmentList(const AttachmentArea& area, CEmail* email, CStr& out, CStr& inlineImages)
{
    if (!email)
        return;
    CEmail& idEmail = area.idEmail ? *area.idEmail : *email;
    const bool composing = area.mode >= kAttachmentsReply && area.mode <= kAttachmentsDraft;
    int32_t index = 0;
    const int flags = kAttachEmails | kAttachImages;
    for (CMimeMessage* part = email->FindFirstAttachment(flags); part; part = email->FindNextAttachment(part, flags)) {
        const std::string fileName = AttachmentFileName(*part);
        if (AsciiLowerCopy(fileName).find("winmail.dat") != std::string::npos) {
            out.AppendSz("<!-- winmail.dat attached -->");
            continue;
        }
        CStr idText;
        WriteAttachmentId(idEmail, index++, fileName, idText);
        const std::string id(idText.data ? idText.data : "", static_cast<size_t>(idText.length));
        CStr url;
        AppendDirectURL(area.links, area.component, "atch", id, true, url);
        const std::string direct(url.data ? url.data : "", static_cast<size_t>(url.length));
        const std::string contentId = ContentIdValue(part->GetContentId());
        int32_t replaced = 0;
        if (!contentId.empty())
            replaced = ReplaceReferences(out, "cid:" + contentId, direct);
        else
            replaced = ReplaceReferences(out, HeaderValue(*part, "Content-Location:"), direct);
        if (replaced > 0)
            continue;

        const std::string anchorName = AttachmentAnchorName(fileName);
        const std::string anchor = Escaped(anchorName);
        const std::string title = Escaped(fileName);
        std::string solid;
        for (char c : title)
            solid += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
        const size_t dot = fileName.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : AsciiLowerCopy(fileName.substr(dot + 1));
        const std::string icon = AttachmentIcon(extension);

        out.AppendSz("<div class=\"atch\">");
        if (composing) {
            const bool sent = part->active != 0 &&
                              (area.mode >= kAttachmentsForward || area.composeCopy != -1);
            out.AppendSz("<div class=\"atchsnd\"><input type=\"checkbox\" name=\"frmsend\" value=\"");
            out.AppendSz(id.c_str());
            out.AppendSz(sent ? "\" CHECKED></div>" : "\"></div>");
        }
        if (part->IsImage() && area.mode == kAttachmentsViewing) {
            const std::string link = "<a href=\"#" + anchor + "\" title=\"" + title + "\">";
            out.AppendSz((link + icon + "</a><label>" + link + solid + "</a></label>").c_str());
            inlineImages.AppendSz("<div class=\"inline\">");
            DirectImageMarkup markup;
            markup.id = anchorName;
            markup.name = anchorName;
            markup.title = fileName;
            markup.anchorTitle = true;
            markup.maxSize = area.maxSize;
            AppendDirectImage(area.links, area.component, "atch", id, markup, inlineImages);
            inlineImages.AppendSz("</div>\r\n");
        } else {
            AppendDirectLink(area.links, area.component, "atch", id, icon, fileName, {}, out);
            out.AppendSz("<label>");
            AppendDirectLink(area.links, area.component, "atch", id, solid, fileName, {}, out);
            out.AppendSz("</label>");
        }
        out.AppendSz("</div>\r\n");
    }
}
