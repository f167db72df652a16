// The areas of the web interface.
#include "webbase/web_page_list.h"

#include "webbase/http_interface.h"
#include "webbase/web_page.h"
#include "webbase/webbase_result.h"

#include <algorithm>
#include <strings.h>
#include <utility>

// Keeps the registered pages in one owning vector that lookups scan from the front, so SortByOrder
// has to run before an index from FirstEnabled or At is kept.
CWebPageList::CWebPageList(CHTTPInterface* owner)
    : server(owner)
{
}

// Defined here because destroying the unique_ptrs needs the complete CWebPage, which the header
// only forward-declares.
CWebPageList::~CWebPageList() = default;

CWebPage* CWebPageList::AddPage(std::unique_ptr<CWebPage> page)
{
    if (!page)
        return nullptr;
    if (server)
        page->SetServer(server);
    pages.push_back(std::move(page));
    return pages.back().get();
}

const char* CWebPageList::PublicURL() const
{
    return server ? (server->url.data ? server->url.data : "") : nullptr;
}

void CWebPageList::SortByOrder()
{
    // Only the owning pointers move, so page addresses returned by AddPage stay valid; orders 20,
    // 10, 10 put the second page first.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const std::unique_ptr<CWebPage>& a, const std::unique_ptr<CWebPage>& b) { return a->order < b->order; });
}

int CWebPageList::FirstEnabled() const
{
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->enabled)
            return static_cast<int>(i);
    return kWebNotFound;
}

CWebPage* CWebPageList::Find(const char* name) const
{
    if (!name)
        return nullptr;
    // With names differing only in case, the earliest in the current order wins.
    for (const auto& page : pages)
        if (strcasecmp(page->GetName(), name) == 0)
            return page.get();
    return nullptr;
}
