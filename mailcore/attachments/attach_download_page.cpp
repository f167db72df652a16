/*
 * Renders the public page that shows one stored attachment. HandleRequest calls Handle, which
 * checks the parameters, loads the entry's file info once and renders the template. For its tokens
 * the template calls back into ExpandToken, which asks the shared handlers first, then the common
 * tokens, then the page's own. The finished text is sent only after rendering has succeeded.
 */
#include "mailcore/attachments/attach_download_page.h"

#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/size_text.h"
#include "foundation/codecs/url_escape.h"
#include "mailcore/attachments/attach_record.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <utility>

// What one request renders from: the id as the client sent it and the file info the store gave for
// it.
struct CAttachDownloadPage::Entry {
    std::string id;
    CBinStore::FileInfo info;
};

CAttachDownloadPage::CAttachDownloadPage(CBinStore* binStore, std::string path)
    : CWebPage(kPageName, kPublic), store(binStore), pageTemplate(std::move(path))
{
    // The page's "act=binfile" links download the stored file itself.
    fileStore = binStore;
}

namespace {

std::string SizeInKB(uint64_t bytes)
{
    char text[kSizeTextSize];
    SizeText(text, bytes, "KB", 1);
    return text;
}

// The text stays empty when the time cannot be converted. With a four-digit year the format needs
// 19 characters and a terminator, well within the buffer.
std::string LocalDateTime(int64_t seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&when, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz"; a name without a dot, or ending in one,
// gives an empty text.
std::string ExtensionOf(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// compare stops at the end of text, so a text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

void CAttachDownloadPage::ExpandToken(CHTTPRequest& request, const std::string& token, const Entry& entry, CStr& out)
{
    // The first handler that accepts a token ends the search, so a shared token hides a page token
    // of the same name.
    for (CTemplateTokenHandler* handler : sharedTokens) {
        if (handler && handler->ExpandTag(&pageTemplate.Template(), 0, token.c_str(), &out))
            return;
    }
    PageTokenContext visitor(nullptr, &request);
    if (ExpandCommonToken(visitor, token.c_str(), nullptr, -1, out))
        return;
    const CBinStore::FileInfo& info = entry.info;
    // Tokens are matched by prefix, so trailing characters are ignored. A new token that begins
    // with an existing one must be tested before it. A token that matches nothing adds no text.
    if (StartsWith(token, "TWK_ATTACH_UIDESC")) {
        // The id is URL-encoded rather than HTML-escaped. The returned buffer belongs to this code
        // and is released with free, which accepts null.
        char* encoded = URLEncode(static_cast<int32_t>(entry.id.size()), entry.id.data());
        if (encoded)
            out.AppendSz(encoded);
        std::free(encoded);
    } else if (StartsWith(token, "TWK_ATTACH_DOWNLOADNAME")) {
        AppendEscaped(out, AttachDownloadName(info.name, info.contentType), kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_NAME") || StartsWith(token, "TWK_ATTACH_ORIGNAME")) {
        AppendEscaped(out, info.name, kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_SIZE")) {
        // Size of the content file as it is on disk now, whereas ORIGSIZE shows the recorded size;
        // when stat fails, 0 bytes are shown.
        struct stat status {};
        AppendEscaped(out, SizeInKB(stat(info.contentPath.c_str(), &status) == 0 ? status.st_size : 0), kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_ORIGSIZE")) {
        AppendEscaped(out, SizeInKB(info.size), kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_DATE")) {
        AppendEscaped(out, LocalDateTime(info.modified), kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_EXT")) {
        AppendEscaped(out, ExtensionOf(info.name), kEscapeHtmlAttribute);
    } else if (StartsWith(token, "TWK_ATTACH_EMAIL_")) {
        static const struct {
            const char* suffix;
            const char* attribute;
        } kEmailTokens[] = {{"SUBJECT", "sbj"}, {"SENDER", "sndr"}, {"DISPLAYNAME", "disp"}};
        for (const auto& known : kEmailTokens) {
            std::string value;
            // 17 is the length of "TWK_ATTACH_EMAIL_", which the prefix test has already found, so
            // compare cannot start past the end. For TWK_ATTACH_EMAIL_SENDER it finds SENDER and
            // reads the attribute "sndr".
            if (token.compare(17, std::strlen(known.suffix), known.suffix) == 0) {
                if (ReadRecordAttribute(info.text, known.attribute, value))
                    AppendEscaped(out, value, kEscapeHtmlAttribute);
                break;
            }
        }
    }
}

int CAttachDownloadPage::Handle(CHTTPRequest& request, CStr& body)
{
    const char* act = request.GetParam(3, "act", 1);
    const char* id = request.GetParam(3, "prm", 1);
    if (!enabled || !store || !act || std::strncmp(act, "download", 8) != 0 || !id || !*id)
        return 500;
    Entry entry;
    entry.id = id;
    if (store->GetFileInfo(id, entry.info) != kStorageOk)
        return 500;
    const bool rendered =
        pageTemplate.Render(body, [&](const std::string& token, CStr& out) { ExpandToken(request, token, entry, out); });
    return rendered ? 200 : 500;
}

int CAttachDownloadPage::HandleRequest(CWebSession*, CHTTPRequest* request, CSendBuffer* out)
{
    CStr body;
    // A null request is answered like a refused one; out is used unchecked and must not be null.
    const int status = request ? Handle(*request, body) : 500;
    if (status != 200) {
        // Anything a failed render left in body is not sent.
        WriteHTTPHeader(out->text, status, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return status;
    }
    // The header states the body's length, so it can be written only once the page is complete.
    WriteHTTPHeader(out->text, status, nullptr, body.length, 0, "text/html; charset=UTF-8", 0, 0, nullptr, 1, 0);
    out->text.AppendRaw(body.length, body.data);
    return status;
}
