// The web archive's viewer.
#include "archive/archive_viewer.h"

#include "archive/archive_download.h"
#include "archive/archive_query_list.h"
#include "core/service/template.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/url_escape.h"
#include "message/email.h"
#include "message/text_to_utf8.h"
#include "net/http_response_header.h"
#include "users/user_record.h"
#include "webbase/download_name.h"
#include "webbase/email_attachment_list.h"
#include "webbase/email_body_html.h"
#include "webbase/shown_date.h"
#include "foundation/text/markup_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/string_trim.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <strings.h>
#include <string_view>
#include <utility>

namespace {

// A header's value decoded into UTF-8; "" when there is none.
std::string HeaderText(CEmail& email, const char* name)
{
    // The names passed here carry their colon ("Importance:"), and the lookup takes the length
    // apart from the text. A missing header gives null, which becomes "", so callers test for
    // emptiness alone.
    const char* value = email.GetHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
    if (!value)
        return "";
    // Callers such as ImportanceIcon compare the value from its first character, so the blanks
    // after the colon must go first.
    while (*value == ' ' || *value == '\t')
        ++value;
    CStr text;
    CStr charset;
    DecodeEncodedWords(value, text, &charset);
    // The charset is the one the decoder reported; when it reported none, the text is taken as
    // UTF-8.
    return TextToUtf8(text, charset.length > 0 ? charset.data : "UTF-8");
}

// The priority icon of the message's importance, "" for a normal one.
std::string ImportanceIcon(CEmail& email)
{
    std::string value = HeaderText(email, "Importance:");
    // The first header with a value decides. X-Priority is read only when both worded headers are
    // empty, so "Importance: normal" beats "X-Priority: 1" and gives no icon.
    if (value.empty())
        value = HeaderText(email, "X-MSMail-Priority:");
    int level = 0;  // 1 high, -1 low
    if (value.empty()) {
        const std::string priority = HeaderText(email, "X-Priority:");
        // atoi stops at the first character that is no digit, so "1 (Highest)" gives 1. An empty
        // or unreadable value gives 0, which counts as normal, as 3 does.
        const int number = atoi(priority.c_str());
        level = number == 1 || number == 2 ? 1 : number == 4 || number == 5 ? -1 : 0;
    } else {
        // Only the start of the word is compared, without regard to case; a value other than high
        // or low leaves the level at 0.
        level = strncasecmp(value.c_str(), "high", 4) == 0 ? 1 : strncasecmp(value.c_str(), "low", 3) == 0 ? -1 : 0;
    }
    return level > 0 ? "<img src=\"img/high.gif\" alt=\"High\">" : level < 0 ? "<img src=\"img/low.gif\" alt=\"Low\">" : "";
}

// The place and the file name a listed name gives ("2. logo.png": 2 and
// "logo.png"); place 0 and the whole text when it has no such prefix.
std::pair<int, std::string> ListedPlace(const std::string& name)
{
    size_t at = 0;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
        ++at;
    // At most nine digits are accepted, so the number fits an int. The size test comes before
    // name[at] and name[at + 1] are read: "12" stops there with at 2 and size 2, and is returned
    // whole with place 0.
    if (at == 0 || at > 9 || at + 1 >= name.size() || (name[at] != '.' && name[at] != ')') || name[at + 1] != ' ')
        return {0, name};
    // For "2. logo.png" at is 1, so atoi reads 2 and the file name starts at index 3, past the dot
    // and the blank.
    return {atoi(name.c_str()), name.substr(at + 2)};
}

// The parts the viewer lists and downloads: attached messages and files,
// and the pictures the message shows in its text.
constexpr int kListedParts = kAttachEmails | kAttachImages;

// The name a listed part goes by: its place in the list, ". " and its file
// name ("2. logo.png").
std::string NumberedName(int number, CMimeMessage& part)
{
    // The number must come from a walk over kListedParts that counts from 1, as in Render and
    // WriteBody, because WriteAttachment finds the part again by the same count.
    return std::to_string(number) + ". " + AttachmentFileName(part);
}

// The address of a listed part's download, relative to the page's
// download folder, HTML-escaped.
std::string PartLink(const std::string& numbered)
{
    CStr link;
    // The ampersands are written as entities because the link goes straight into HTML attributes.
    // The name is URL-encoded, so blanks and signs in a file name cannot end the parameter early.
    link.AppendSz("?acomp=waev&amp;act=atch&amp;prm=");
    URLEncode(std::string_view(numbered), link);
    return std::string(link.data, static_cast<size_t>(link.length));
}

}  // namespace

std::string ArchiveViewerContent(CEmail& email, bool html, int32_t lineWidth, int mode)
{
    // Only mode 1 passes a limit; the full view that Act sets, mode 2, passes 0.
    return EmailBodyHTML(email, html, lineWidth, mode == 1 ? CArchiveViewer::kShortContent : 0);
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
    // Without an expander for other tokens, a token the viewer does not know writes nothing.
    return Render(out, nullptr) ? 1 : 0;
}

void CArchiveViewer::ApplySettings(const CUserRecord& user)
{
    const int64_t width = user.GetSettingInt("archiveviewlinewidth");
    // A width outside 1 to 9999 leaves the present lineWidth as it is, which is 77 unless an
    // earlier call changed it. The bounds also let the 64-bit setting fit into 32 bits.
    if (width > 0 && width < 10000)
        lineWidth = static_cast<int32_t>(width);
    html = strcasecmp(user.GetSetting("archiveviewhtml"), "HTML") == 0;
}

int CArchiveViewer::Act(const std::string& act, const std::string& prm)
{
    // The choice touches neither ref nor mode, so it holds for messages viewed later and overrides
    // the user's setting. Another prm falls through to the end and returns 0.
    if (act == "format" && (prm == "html" || prm == "text")) {
        htmlChosen = prm == "html";
        return 1;
    }
    // Closing keeps ref, the message file and the parsed message, so viewing the same reference
    // again needs no new fetch.
    if (act == "close") {
        mode = 0;
        return 1;
    }
    if (act != "view" || prm.empty())
        return 0;
    // The file and the parsed message belong to the old reference and must go together with it.
    // The empty messageFile makes NeedsFetch true, and Email returns null until SetMessageFile is
    // called.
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
    // The parsed message came from the previous file; dropping it makes the next Email call read
    // the new one.
    email.reset();
}

CEmail* CArchiveViewer::Email()
{
    // The file is parsed once and the object is then reused. The viewer keeps ownership, so the
    // pointer returned is valid only until Act changes the reference or SetMessageFile is called.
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
        // Tokens may carry options in brackets: "TWK_EMAIL_HEADER_CC[a,b]" gives the name
        // "TWK_EMAIL_HEADER_CC". Without a bracket, find returns npos and substr keeps the whole
        // token.
        const std::string name = token.substr(0, token.find('['));
        static const struct {
            const char* token;
            const char* header;
        } kHeaders[] = {{"TWK_EMAIL_HEADER_FROM", "From:"},
                        {"TWK_EMAIL_HEADER_TO", "To:"},
                        {"TWK_EMAIL_HEADER_CC", "Cc:"},
                        {"TWK_EMAIL_HEADER_DATE", "Date:"}};
        // A date that could be read is written in the page's own form; otherwise the token goes on
        // to the table below and the header's text is shown as it came.
        if (name == "TWK_EMAIL_HEADER_DATE" && shown->GetDate(false) > 0) {
            AppendShownDate(text, shown->GetDate(false));
            return;
        }
        // "TWK_EMAIL_HEADER_CC[before,after]": the row around the Cc, or
        // nothing for a message without one.
        if (name == "TWK_EMAIL_HEADER_CC" && token.size() > name.size()) {
            const std::string cc = HeaderText(*shown, "Cc:");
            const std::unique_ptr<CSZList> row(CTemplate::ParseOptions(token.c_str()));
            // Both options must be there and the Cc must hold more than blanks, else the row is
            // left out. The two options are the template's own markup and go out unescaped, while
            // the addresses between them come from the message and are escaped.
            if (!TrimmedView(cc, kTrimSpaceTab).empty() && row && row->count == 2) {
                text.AppendSz(row->items[0] ? row->items[0] : "");
                AppendEscaped(text, cc, kEscapeHtmlAttribute);
                text.AppendSz(row->items[1] ? row->items[1] : "");
            }
            return;
        }
        // A Cc token without options also ends here and writes just the addresses.
        for (const auto& header : kHeaders) {
            if (name == header.token) {
                AppendEscaped(text, HeaderText(*shown, header.header), kEscapeHtmlAttribute);
                return;
            }
        }
        if (name == "TWK_EMAIL_HEADER_SUBJECT") {
            const char* subject = shown->subjectField.GetText("UTF-8");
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
            if (ShowsHTML()) {
                // The HTML is shown in a frame of its own that runs nothing
                // and loads nothing from elsewhere.
                text.AppendSz("<iframe class=\"archivebody\" sandbox=\"");
                text.AppendSz(kEmailBodySandbox);
                text.AppendSz("\" title=\"Message text\" src=\"download/?acomp=waev&amp;act=body&amp;ref=");
                AppendEscaped(text, ref, kEscapeHtmlAttribute);
                text.AppendSz("\"></iframe>");
            } else {
                // This text is already escaped and has its line ends as tags, so escaping it again
                // would show the tags to the reader.
                text.AppendSz(ArchiveViewerContent(*shown, false, lineWidth, mode).c_str());
            }
        } else if (name == "TWK_ARCHIVE_REF") {
            AppendEscaped(text, ref, kEscapeHtmlAttribute);
        } else if (name == "TWK_ARCHIVE_VIEW_CHOICE") {
            for (const auto& [value, label] : {std::pair{"text", "Text"}, std::pair{"html", "HTML"}}) {
                // An entry is current when both sides agree: with text shown, "text" compares
                // false with false and is marked, while "html" compares false with true and is
                // not.
                const bool current = ShowsHTML() == (std::string_view(value) == "html");
                text.AppendSz(current ? "<a class=\"current\" aria-current=\"true\"" : "<a");
                text.AppendSz(" href=\"?acomp=waev&amp;act=format&amp;prm=");
                text.AppendSz(value);
                text.AppendSz("\">");
                text.AppendSz(label);
                text.AppendSz("</a>");
            }
        } else if (name == "TWK_EMAIL_ATTACHMENTS") {
            int number = 0;
            for (CMimeMessage* part = shown->FindFirstAttachment(kListedParts); part;
                 part = shown->FindNextAttachment(part, kListedParts)) {
                const std::string numbered = NumberedName(++number, *part);
                // The row template is rendered once for each part, and its output is appended to
                // the same text, so the rows follow the order of the walk.
                attachTemplate.Render(text, [&](const std::string& attachToken, CStr& row) {
                    if (attachToken == "TWK_ATTACH_NAME") {
                        AppendEscaped(row, numbered, kEscapeHtmlAttribute);
                    } else if (attachToken == "TWK_ATTACH_LINK") {
                        // The page lies above the download folder, so the folder is put before the
                        // link here; WriteBody is answered from inside it and uses PartLink alone.
                        row.AppendSz(("download/" + PartLink(numbered)).c_str());
                    } else if (attachToken == "TWK_ATTACH_SIZE") {
                        // Kilobytes are rounded up, so a part of 1 byte shows as 1 and one of 1025
                        // bytes as 2; only an empty part shows 0.
                        row.AppendSz(std::to_string((part->GetSize() + 1023) / 1024).c_str());
                    }
                });
            }
        } else if (name == "TWK_EMAIL_COMPOSE_BUTTON_SEND" || name == "TWK_EMAIL_INLINEIMAGES" ||
                   name == "TWK_SIZING_BAR") {
            // Nothing on this page: it neither composes nor sizes panes.
        } else if (other) {
            // The whole token is passed on, options included, so the other expander can parse them
            // itself.
            other(token, text);
        }
    });
}

int CArchiveViewer::WriteBody(CStr& response)
{
    CEmail* shown = mode != 0 ? Email() : nullptr;
    if (!shown)
        return 0;
    // The frame is answered from the download folder: its pictures are the
    // message's parts, each at the address of its download.
    CStr text;
    // The frame's HTML must be complete before the loop, which rewrites the references to each
    // part inside it.
    text.AppendSz(EmailFrameHTML(*shown, ShowsHTML(), lineWidth).c_str());
    int number = 0;
    for (CMimeMessage* part = shown->FindFirstAttachment(kListedParts); part;
         part = shown->FindNextAttachment(part, kListedParts))
        PointPartReferences(*part, PartLink(NumberedName(++number, *part)), text);
    WriteEmailBodyAnswer(std::string(text.data ? text.data : "", static_cast<size_t>(text.length)), true, response);
    return 1;
}

int CArchiveViewer::WriteAttachment(const std::string& wanted, CStr& response)
{
    // Mode is not asked here, so a part can still be downloaded after "close" while the message
    // file is kept.
    CEmail* shown = Email();
    if (!shown)
        return 0;
    // A listed name ("2. logo.png") names the part at that place; a bare
    // file name the first part of that name.
    const auto [place, file] = ListedPlace(wanted);
    int number = 0;
    for (CMimeMessage* part = shown->FindFirstAttachment(kListedParts); part;
         part = shown->FindNextAttachment(part, kListedParts)) {
        const std::string name = AttachmentFileName(*part);
        // Place and name must both match. For "2. logo.png" the first part counts 1 and is passed
        // over, and the second is taken only if it is named logo.png, so a link from another
        // message's list gives 0 and not a different file. With place 0 nothing is counted and the
        // first part of that name wins.
        if ((place > 0 && ++number != place) || strcasecmp(name.c_str(), file.c_str()) != 0)
            continue;
        CStr body;
        // The decoded part is gathered whole because the header, written before it, must state its
        // length.
        part->ReadDecodedPieces(65536, [&](const CStr& piece) {
            body.Append(piece.length, piece.data);
            return true;
        });
        const char* type = part->contentType.Get();
        CHTTPResponseHeader header;
        header.minorVersion = 1;
        header.contentLength = body.length;
        // The type comes from the message. A line break in it would start a new header line in the
        // answer, so such a type, like an empty one, is replaced by the general binary type.
        header.contentType.AppendSz(type && *type && !std::strpbrk(type, "\r\n") ? type : "application/octet-stream");
        header.connection.AppendSz("close");
        AppendContentDisposition(name, false, header.extraHeaders);
        header.Write(response);
        response.Append(body.length, body.data);
        return 1;
    }
    return 0;
}
