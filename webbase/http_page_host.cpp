// Web pages as prefix handlers of an HTTP server.
#include "webbase/http_page_host.h"

#include "webbase/web_page.h"
#include "net/http_server.h"
#include "net/http_web_session.h"

#include <utility>

namespace {

// One page at its path; declines (501) while the page is disabled or its
// kind is not one it can serve alone.
class CPageHandler : public CHTTPHandler {
public:
    CPageHandler(CHTTPServer* owner, std::unique_ptr<CWebPage> page) : CHTTPHandler(owner), page(std::move(page))
    {
        prefix.AppendSz(this->page->Path().c_str());
    }

    int Handle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override
    {
        if (!page->enabled)
            return 501;
        switch (page->GetKind()) {
        case CWebPage::kPublic:
            break;
        case CWebPage::kLogin:
            if (!session || !session->HasUser()) {
                *needAuth = 1;
                return 401;
            }
            break;
        default:
            // An inheriting page served by itself has no page above it to
            // take its kind from.
            return 501;
        }
        return page->HandleRequest(session, request, out);
    }

    CWebPage* Page() const { return page.get(); }

private:
    std::unique_ptr<CWebPage> page;
};

}  // namespace

CWebPage* CHTTPPageHost::AddPage(std::unique_ptr<CWebPage> page)
{
    if (!page || !server)
        return nullptr;
    auto* handler = new CPageHandler(server, std::move(page));
    server->AddHandler(handler);
    return handler->Page();
}
