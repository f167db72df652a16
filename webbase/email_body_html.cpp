// A message's text as a page shows it.
#include "webbase/email_body_html.h"

#include "foundation/text/markup_escape.h"
#include "foundation/text/string_replace.h"
#include "message/email.h"
#include "message/html_external_links.h"
#include "message/html_neutraliser.h"
#include "message/html_text.h"
#include "message/text_to_utf8.h"
#include "net/http_response_header.h"

#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// Lines longer than width cut at the last blank or tab within it, else at
// width.
std::string Wrapped(const std::string& text, size_t width)
{
    // Line ends in the text are kept and only the cuts add "\r\n", so a text without long lines
    // comes back unchanged. A width of 0 cuts nothing.
    std::string out;
    size_t lineStart = 0;
    // The bound is inclusive, so a text ending in '\n' gets one last round with an empty line,
    // which adds nothing.
    while (lineStart <= text.size()) {
        size_t end = text.find('\n', lineStart);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(lineStart, end - lineStart);
        // The '\r' of a "\r\n" line end is still part of line here. A line that exceeds the width
        // by that '\r' alone fits and is left whole.
        while (width > 0 && line.size() > width && !(line.size() == width + 1 && line.back() == '\r')) {
            // The search includes position width itself, so a word that ends exactly at the width
            // stays whole. With width 10, "hello world foo" is cut at the blank at 5 into "hello"
            // and "world foo". A blank at position 0 does not count, as cutting there would write
            // an empty line.
            size_t cut = line.find_last_of(" \t", width);
            const bool atBlank = cut != std::string::npos && cut > 0;
            if (!atBlank)
                cut = width;
            out += line.substr(0, cut) + "\r\n";
            // The blank cut at is dropped, since the line end takes its place; a cut inside a word
            // drops nothing. Each round removes at least one character, so the loop ends.
            line.erase(0, atBlank ? cut + 1 : cut);
        }
        out += line;
        if (end < text.size())
            out += '\n';
        lineStart = end + 1;
    }
    return out;
}

// Everything after the ">" that closes "<BODY" and before "</BODY"
// (without regard to case).
void CutToBody(std::string& text)
{
    auto find = [&](const char* what, size_t from) {
        const size_t length = std::strlen(what);
        for (size_t i = from; i + length <= text.size(); ++i)
            if (strncasecmp(text.c_str() + i, what, length) == 0)
                return i;
        return std::string::npos;
    };
    // A text without "<BODY" is left whole, even when it holds "</BODY". A "<BODY" that no ">"
    // follows leaves nothing.
    const size_t body = find("<BODY", 0);
    if (body == std::string::npos)
        return;
    const size_t open = text.find('>', body);
    text.erase(0, open == std::string::npos ? text.size() : open + 1);
    const size_t close = find("</BODY", 0);
    if (close != std::string::npos)
        text.erase(close);
}

// A picture held back shows as a transparent pixel; its address stays
// behind the "#", where nothing asks for it.
constexpr const char* kHeldPicture = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7#";

std::string BodyHTML(CEmail& email, bool html, int32_t lineWidth, size_t limit, int safeFlags)
{
    CHTMLText document;
    CStr charset;
    int32_t counter = 0;
    if (html)
        email.WriteHTMLDisplayText(document, kDisplayAsHTML, &counter, &charset);
    else
        email.WritePlainDisplayText(document, 0, &counter, &charset);
    // Converting to UTF-8 comes first, so that the filtering, wrapping and escaping below work on
    // the same bytes the page gets.
    std::string text = TextToUtf8(document.text, charset.length > 0 ? charset.data : nullptr);
    // What the document holds decides the path, not the html argument: text that is not flagged as
    // HTML is escaped even when HTML was asked for.
    const bool isHTML = (document.flags & kHtmlTextIsHtml) != 0;
    if (isHTML) {
        CHTMLText safe;
        CStr source;
        source.Set(static_cast<int32_t>(text.size()), text.data());
        safe.SetText(true, source);
        safe.MakeSafe(safeFlags);
        text.assign(safe.text.data ? safe.text.data : "", static_cast<size_t>(safe.text.length));
    } else {
        // Wrapping comes before escaping, so that "&" counts as one character and no cut falls
        // inside "&amp;". Links are marked after escaping, as the tags they add would otherwise be
        // escaped too.
        if (lineWidth > 0)
            text = Wrapped(text, static_cast<size_t>(lineWidth));
        CStr escaped;
        AppendEscaped(escaped, text, kEscapeHtmlAttribute);
        CHTMLText linked;
        linked.SetText(false, escaped);
        MarkExternalLinks(linked, kExternalLinkTarget, "wndExternal");
        text.assign(linked.text.data ? linked.text.data : "", static_cast<size_t>(linked.text.length));
        // "\r\n" must go first: replacing "\n" first would leave a stray '\r' before each "<BR>".
        // The line ends that wrapping added become "<BR>" here as well.
        text = ReplaceAll(ReplaceAll(std::move(text), "\r\n", "<BR>"), "\n", "<BR>");
    }
    if (limit > 0 && text.size() > limit)
        text.resize(limit);
    CutToBody(text);
    return text;
}

}  // namespace

std::string EmailBodyHTML(CEmail& email, bool html, int32_t lineWidth, size_t limit)
{
    return BodyHTML(email, html, lineWidth, limit, kSafeRemoteImages | kSafeLinks | kSafeEventHandlers | kSafeScripts);
}

std::string EmailFrameHTML(CEmail& email, bool html, int32_t lineWidth)
{
    // Unlike EmailBodyHTML this leaves out kSafeLinks, adds kSafeImagesButParts and sets no limit.
    std::string text = BodyHTML(email, html, lineWidth, 0,
                                kSafeRemoteImages | kSafeImagesButParts | kSafeEventHandlers | kSafeScripts);
    // For plain text the marker is not looked for, so a message that merely contains that word
    // stays as written.
    if (!html || text.find("TWKSAFEIMG") == std::string::npos)
        return text;
    text = ReplaceAll(std::move(text), "TWKSAFEIMG", kHeldPicture);
    // The note is put in front only after BodyHTML has cut the text to its body; added earlier, it
    // would be removed with everything before "<BODY".
    return std::string("<p class=\"heldpictures\" style=\"font:small sans-serif;color:#555;border-bottom:1px solid #ccc;"
                       "padding:0 0 4px;margin:0 0 8px\">") +
           kHeldPicturesNote + "</p>" + text;
}

std::string EmailPlainText(CEmail& email)
{
    CHTMLText document;
    CStr charset;
    int32_t counter = 0;
    email.WritePlainDisplayText(document, 0, &counter, &charset);
    return TextToUtf8(document.text, charset.length > 0 ? charset.data : nullptr);
}

void WriteEmailBodyAnswer(const std::string& html, bool close, CStr& out)
{
    // html goes in as it stands, so it must already be escaped or filtered. The document is built
    // before the header because the header states its length.
    const std::string body =
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><base target=\"_blank\">"
        "<style>twksafescript,twksafetitle{display:none}</style></head><body>" +
        html +
        "</body></html>";
    const std::string extra = std::string(kEmailBodyPolicy) + "Cache-Control: no-store\r\n";
    WriteHTTPHeader(out, 200, nullptr, static_cast<int64_t>(body.size()), 0, "text/html; charset=UTF-8", 0,
                    static_cast<int32_t>(extra.size()), extra.c_str(), 1, close ? 1 : 0);
    out.AppendRaw(static_cast<int32_t>(body.size()), body.data());
}
