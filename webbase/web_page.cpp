// A page of the web interface.
#include "webbase/web_page.h"

#include "webbase/http_interface.h"
#include "webbase/page_template.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "message/media_types.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Answers requests on a page node: the tree calls AnswerPage, which tries the verification image
// first and otherwise calls the virtual HandleRequest, whose default goes back to the base class
// to render. The path parts do not fit HandleRequest's signature, so they travel through the
// member servingParts, set only around that call. Templates come from the server's cache, so
// loading them needs a server; without one the loaders return null and a missing path gets the
// base error page.
constexpr int kPageNotFound = 404;

// The content type of a page in charset (empty: none named).
std::string PageContentType(const char* charset)
{
    // Tests the first character, so charset must not be null; CharsetName answers "" instead.
    // "UTF-8" gives "text/html; charset=UTF-8".
    return *charset ? std::string("text/html; charset=") + charset : std::string("text/html");
}

}  // namespace

CWebPage::CWebPage(const char* pageName, Kind pageKind) : CWebPage(nullptr, pageName, pageKind) {}

CWebPage::CWebPage(CHTTPInterface* owner, const char* pageName, Kind pageKind) : CWebHandler(owner, pageName)
{
    SetKind(pageKind);
}

CWebPage::~CWebPage()
{
    // The static children go before the page's own map is dropped.
    staticImg.reset();
    staticScr.reset();
    staticCss.reset();
}

std::string CWebPage::Path() const
{
    return "/" + std::string(GetName()) + "/";
}

int CWebPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    // Stands in for the parts when HandleRequest is called directly and not through AnswerPage.
    static const WebPathParts kNoParts;
    // The class qualifier matters: an unqualified call would reach CWebPage::AnswerPage, which
    // calls HandleRequest again without end.
    return CWebHandler::AnswerPage(session, request, servingParts ? *servingParts : kNoParts,
                                   request->clientAddress.data, out);
}

void CWebPage::RegisterStatistics(CStatistics* statistics)
{
    // Cleared first, so that null statistics detach the page from its old counter; Render then
    // counts in accesses alone.
    accessCounter = nullptr;
    if (!statistics)
        return;
    const std::string counterName = std::string("WebuiAccess") + GetName();
    statistics->GetStat(kStatCounter, counterName.c_str(), &accessCounter);
}

int64_t CWebPage::GetMemorySize() const
{
    int64_t bytes = static_cast<int64_t>(sizeof *this) + static_cast<int64_t>(strlen(GetName())) +
                    static_cast<int64_t>(templates.size() * sizeof(CTemplate*));
    return bytes;
}

int CWebPage::Render(CHTTPRequest*, const WebPathParts&, const char*, CStr&, CStr&)
{
    // The only place that counts, so an override of Render has to call this one for its accesses
    // to show.
    ++accesses;
    if (accessCounter)
        accessCounter->Add(1);
    return 200;
}

int CWebPage::AnswerPage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                         const char*, CSendBuffer* out)
{
    // A page's verification picture is the same for every page, whatever
    // the page answers itself.
    if (int status = 0; ServeVerificationImage(session, request, out, &status))
        return status;
    servingParts = &remainingParts;
    const int status = HandleRequest(session, request, out);
    // The pointer refers to the caller's parts, which may be gone once this returns.
    servingParts = nullptr;
    return status;
}

int CWebPage::ExpandCommonToken(PageTokenContext& context, const char* token, CTemplate* page, int32_t tokenIndex,
                                CStr& out)
{
    return commonTokens.Expand(context, token, page, tokenIndex, out);
}

CTemplate* CWebPage::LoadLoginTemplate()
{
    if (loginTemplateFile.empty() || !server)
        return nullptr;
    // A failed load leaves the login template set earlier in place.
    CTemplate* page = server->GetTemplate(loginTemplateFile.c_str(), log);
    if (page)
        SetLoginTemplate(page);
    return page;
}

void CWebPage::SetTemplates(std::string login, std::string page)
{
    loginTemplateFile = std::move(login);
    pageTemplateFile = std::move(page);
}

void CWebPage::AddStaticFolders()
{
    // The img slot, filled first below, marks the whole set as made.
    if (staticImg)
        return;
    struct Static {
        const char* name;
        std::unique_ptr<CWebHandler>* slot;
    } const kStatic[] = {{"img", &staticImg}, {"scr", &staticScr}, {"css", &staticCss}};
    for (const Static& entry : kStatic) {
        auto handler = std::make_unique<CWebHandler>(server, entry.name);
        handler->SetFolder(std::string(kStaticRoot) + entry.name);
        handler->contentTypes = FindMimeTypeForExtension;
        // AddChild does not take ownership; moving the pointer into its slot afterwards keeps the
        // node at the same address, so the child map stays valid.
        AddChild(handler.get());
        *entry.slot = std::move(handler);
    }
}

CTemplate* CWebPage::AddTemplate(const char* fileName)
{
    if (!fileName || !server)
        return nullptr;
    CTemplate* page = server->GetTemplate(fileName, log);
    if (page)
        templates.push_back(page);
    return page;
}

void CWebPage::RemoveTemplate(const char* fileName)
{
    if (!fileName || !server)
        return;
    CTemplate* page = server->CachedTemplate(fileName);
    const auto it = std::find(templates.begin(), templates.end(), page);
    // Only a template in this page's own list is released, so a file that other pages loaded is
    // left alone. If it was added twice, one entry goes per call.
    if (!page || it == templates.end())
        return;
    templates.erase(it);
    server->ReleaseTemplate(&page);
}

int CWebPage::AnswerNotFound(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    // Without a session the template is not even looked up.
    CTemplate* page = session && server ? server->GetTemplate(kNotFoundTemplate, log) : nullptr;
    if (!page)
        return CWebHandler::AnswerNotFound(session, request, out);
    PageTokenContext context(session, request);
    context.inArea = false;
    CStr body;
    // Tokens are matched by their text alone here, hence the null page and index -1.
    CPageTemplate::RenderParsed(*page, body, [&](const std::string& token, CStr& part) {
        ExpandCommonToken(context, token.c_str(), nullptr, -1, part);
    });
    // The header carries the body's length, so the body is rendered before it.
    WriteHTTPHeader(out->text, kPageNotFound, nullptr, body.length, 0, PageContentType(CharsetName()).c_str(), 0, 0, nullptr, 1,
                    0);
    out->text.AppendRaw(body.length, body.data);
    return kPageNotFound;
}

int CWebPage::WriteHTMLAnswer(bool rendered, const CStr& body, CSendBuffer* out, int status)
{
    // On this path both body and status are ignored.
    if (!rendered) {
        WriteHTTPHeader(out->text, 500, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 500;
    }
    WriteHTTPHeader(out->text, status, nullptr, body.length, 0, PageContentType(CharsetName()).c_str(), 0, 0, nullptr, 1,
                    0);
    out->text.AppendRaw(body.length, body.data);
    return status;
}
