// The web archive's viewer.
#include "archive/archive_viewer.h"

#include "archive/archive_download.h"
#include "archive/archive_query_list.h"
#include "core/service/template.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/url_escape.h"
#include "message/email.h"
#include "message/html_external_links.h"
#include "message/html_neutraliser.h"
#include "message/html_text.h"
#include "message/text_to_utf8.h"
#include "net/http_response_header.h"
#include "users/user_record.h"
#include "webbase/download_name.h"
#include "webbase/email_attachment_list.h"
#include "foundation/text/markup_escape.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// Lines longer than width cut at the last blank or tab within it, else at
// width.
std::string Wrapped(const std::string& text, size_t width)
{
    std::string out;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t end = text.find('\n', lineStart);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(lineStart, end - lineStart);
        while (width > 0 && line.size() > width && !(line.size() == width + 1 && line.back() == '\r')) {
            size_t cut = line.find_last_of(" \t", width);
            const bool atBlank = cut != std::string::npos && cut > 0;
            if (!atBlank)
                cut = width;
            out += line.substr(0, cut) + "\r\n";
            line.erase(0, atBlank ? cut + 1 : cut);
        }
        out += line;
        if (end < text.size())
            out += '\n';
        lineStart = end + 1;
    }
    return out;
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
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
    const size_t body = find("<BODY", 0);
    if (body == std::string::npos)
        return;
    const size_t open = text.find('>', body);
    text.erase(0, open == std::string::npos ? text.size() : open + 1);
    const size_t close = find("</BODY", 0);
    if (close != std::string::npos)
        text.erase(close);
}

// A header's value decoded into UTF-8; "" when there is none.
std::string HeaderText(CEmail& email, const char* name)
{
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (!value)
        return "";
    while (*value == ' ' || *value == '\t')
        ++value;
    CStr text;
    CStr charset;
    DecodeEncodedWords(value, text, &charset);
    return TextToUtf8(text, charset.length > 0 ? charset.data : "UTF-8");
}

// The priority icon of the message's importance, "" for a normal one.
std::string ImportanceIcon(CEmail& email)
{
    std::string value = HeaderText(email, "Importance:");
    if (value.empty())
        value = HeaderText(email, "X-MSMail-Priority:");
    int level = 0;  // 1 high, -1 low
    if (value.empty()) {
        const std::string priority = HeaderText(email, "X-Priority:");
        const int number = atoi(priority.c_str());
        level = number == 1 || number == 2 ? 1 : number == 4 || number == 5 ? -1 : 0;
    } else {
        level = strncasecmp(value.c_str(), "high", 4) == 0 ? 1 : strncasecmp(value.c_str(), "low", 3) == 0 ? -1 : 0;
    }
    return level > 0 ? "<img src=\"img/high.gif\" alt=\"High\">" : level < 0 ? "<img src=\"img/low.gif\" alt=\"Low\">" : "";
}

// The attachment's file name after the numeric prefixes a list gives it
// ("1. ", "2) ").
std::string WithoutNumbers(const std::string& name)
{
    size_t at = 0;
    while (at < name.size() && (std::isdigit(static_cast<unsigned char>(name[at])) || name[at] == '.' ||
                                name[at] == ')' || name[at] == ' '))
        ++at;
    return name.substr(at);
}

}  // namespace

std::string ArchiveViewerContent(CEmail& email, bool html, int32_t lineWidth, int mode)
{
    CHTMLText document;
    CStr charset;
    int32_t counter = 0;
    if (html)
        email.WriteHTMLDisplayText(document, kDisplayAsHTML, &counter, &charset);
    else
        email.WritePlainDisplayText(document, 0, &counter, &charset);
    std::string text = TextToUtf8(document.text, charset.length > 0 ? charset.data : nullptr);
    const bool isHTML = (document.flags & kHtmlTextIsHtml) != 0;
    if (isHTML) {
        CHTMLText safe;
        CStr source;
        source.Set(static_cast<int32_t>(text.size()), text.data());
        safe.SetText(true, source);
        safe.MakeSafe(kSafeRemoteImages | kSafeLinks | kSafeEventHandlers | kSafeScripts);
        text.assign(safe.text.data ? safe.text.data : "", static_cast<size_t>(safe.text.length));
    } else {
        if (lineWidth > 0)
            text = Wrapped(text, static_cast<size_t>(lineWidth));
        CStr escaped;
        AppendEscaped(escaped, text, kEscapeHtmlAttribute);
        CHTMLText linked;
        linked.SetText(false, escaped);
        MarkExternalLinks(linked, kExternalLinkTarget, "wndExternal");
        text.assign(linked.text.data ? linked.text.data : "", static_cast<size_t>(linked.text.length));
        Replace(text, "\r\n", "<BR>");
        Replace(text, "\n", "<BR>");
    }
    if (mode == 1 && text.size() > static_cast<size_t>(CArchiveViewer::kShortContent))
        text.resize(CArchiveViewer::kShortContent);
    CutToBody(text);
    return text;
}

CArchiveViewer::CArchiveViewer(CWebPage* owner, std::string templatePath, std::string attachTemplatePath)
    : CMailWebPage(owner, kName, std::move(templatePath)), attachTemplate(std::move(attachTemplatePath))
{
    useCache = true;
}

CArchiveViewer::~CArchiveViewer() = default;

int CArchiveViewer::HandleRequest(CWebSession*, CHTTPRequest*)
{
    return 0;
}

int CArchiveViewer::Render(CWebSession*, CHTTPRequest*, CStr& out)
{
    return Render(out, nullptr) ? 1 : 0;
}

void CArchiveViewer::ApplySettings(const CUserRecord& user)
{
    const int64_t width = user.GetSettingInt("archiveviewlinewidth");
    if (width > 0 && width < 10000)
        lineWidth = static_cast<int32_t>(width);
    html = strcasecmp(user.GetSetting("archiveviewhtml"), "HTML") == 0;
}

int CArchiveViewer::Act(const std::string& act, const std::string& prm)
{
    if (act != "view" || prm.empty())
        return 0;
    if (prm != ref) {
        ref = prm;
        messageFile.clear();
        email.reset();
    }
    mode = 2;
    return 1;
}

void CArchiveViewer::SetMessageFile(std::string file)
{
    messageFile = std::move(file);
    email.reset();
}

CEmail* CArchiveViewer::Email()
{
    if (!email && !messageFile.empty())
        email = ArchivedEmail(messageFile);
    return email.get();
}

bool CArchiveViewer::Render(CStr& out, const CPageTemplate::Expand& other)
{
    CEmail* shown = mode != 0 ? Email() : nullptr;
    if (!shown)
        return true;
    return Template().Render(out, [&](const std::string& token, CStr& text) {
        const std::string name = token.substr(0, token.find('['));
        static const struct {
            const char* token;
            const char* header;
        } kHeaders[] = {{"TWK_EMAIL_HEADER_FROM", "From:"},
                        {"TWK_EMAIL_HEADER_TO", "To:"},
                        {"TWK_EMAIL_HEADER_CC", "Cc:"},
                        {"TWK_EMAIL_HEADER_DATE", "Date:"}};
        for (const auto& header : kHeaders) {
            if (name == header.token) {
                AppendEscaped(text, HeaderText(*shown, header.header), kEscapeHtmlAttribute);
                return;
            }
        }
        if (name == "TWK_EMAIL_HEADER_SUBJECT") {
            const char* subject = shown->GetSubjectText("UTF-8");
            AppendEscaped(text, subject ? subject : "", kEscapeHtmlAttribute);
        } else if (name == "TWK_EMAIL_HEADER_IMPORTANCE") {
            text.AppendSz(ImportanceIcon(*shown).c_str());
        } else if (name == "TWK_EMAIL_HEADER_SENSITIVITY") {
            const std::string sensitivity = HeaderText(*shown, "Sensitivity:");
            if (!sensitivity.empty()) {
                text.AppendSz("<img src=\"img/sensitivity.gif\" alt=\"");
                AppendEscaped(text, sensitivity, kEscapeHtmlAttribute);
                text.AppendSz("\">");
            }
        } else if (name == "TWK_EMAIL_CONTENT") {
            text.AppendSz(ArchiveViewerContent(*shown, html, lineWidth, mode).c_str());
        } else if (name == "TWK_EMAIL_ATTACHMENTS") {
            int number = 0;
            for (CMimeMessage* part = shown->FindFirstAttachment(kAttachEmails); part;
                 part = shown->FindNextAttachment(part, kAttachEmails)) {
                const std::string file = AttachmentFileName(*part);
                const std::string numbered = std::to_string(++number) + ". " + file;
                attachTemplate.Render(text, [&](const std::string& attachToken, CStr& row) {
                    if (attachToken == "TWK_ATTACH_NAME") {
                        AppendEscaped(row, numbered, kEscapeHtmlAttribute);
                    } else if (attachToken == "TWK_ATTACH_LINK") {
                        row.AppendSz("download/?acomp=waev&amp;act=atch&amp;prm=");
                        URLEncode(std::string_view(numbered.c_str()), row);
                    } else if (attachToken == "TWK_ATTACH_SIZE") {
                        row.AppendSz(std::to_string((part->GetSize() + 1023) / 1024).c_str());
                    }
                });
            }
        } else if (name == "TWK_EMAIL_COMPOSE_BUTTON_SEND" || name == "TWK_EMAIL_INLINEIMAGES" ||
                   name == "TWK_SIZING_BAR") {
            // Nothing on this page: it neither composes nor sizes panes.
        } else if (other) {
            other(token, text);
        }
    });
}

int CArchiveViewer::WriteAttachment(const std::string& wanted, CStr& response)
{
    CEmail* shown = Email();
    if (!shown)
        return 0;
    const std::string file = WithoutNumbers(wanted);
    for (CMimeMessage* part = shown->FindFirstAttachment(kAttachEmails); part;
         part = shown->FindNextAttachment(part, kAttachEmails)) {
        const std::string name = AttachmentFileName(*part);
        if (strcasecmp(name.c_str(), file.c_str()) != 0)
            continue;
        CStr body;
        part->ReadDecodedPieces(65536, [&](const CStr& piece) {
            body.Append(piece.length, piece.data);
            return true;
        });
        const char* type = part->contentType.Get();
        CHTTPResponseHeader header;
        header.minorVersion = 1;
        header.contentLength = body.length;
        header.contentType.AppendSz(type && *type && !std::strpbrk(type, "\r\n") ? type : "application/octet-stream");
        header.connection.AppendSz("close");
        AppendContentDisposition(name, false, header.extraHeaders);
        header.Write(response);
        response.Append(body.length, body.data);
        return 1;
    }
    return 0;
}
