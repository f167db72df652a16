// The areas of the web interface: the pages that components register (the
// archive, the quarantine, the attachment downloads), owned here and sorted
// by their order before the page tree is built from them.
#pragma once

#include "webbase/web_page_host.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CHTTPInterface;
class CWebPage;

class CWebPageList : public CWebPageHost {
public:
    // server (not owned, may be null) becomes the server of every page
    // added.
    explicit CWebPageList(CHTTPInterface* server = nullptr);
    ~CWebPageList() override;
    CWebPageList(const CWebPageList&) = delete;
    CWebPageList& operator=(const CWebPageList&) = delete;

    // Takes the page over and appends it; null for a null page.
    CWebPage* AddPage(std::unique_ptr<CWebPage> page) override;
    // The server's public URL; null without a server.
    const char* PublicURL() const override;

    // Sorts the pages by order, lower first; pages of equal order keep the
    // order they were added in.
    void SortByOrder();
    // The index of the first enabled page; kWebNotFound when none is.
    int FirstEnabled() const;
    // The page whose name equals name without regard to case; null when
    // none.
    CWebPage* Find(const char* name) const;

    size_t Count() const { return pages.size(); }
    CWebPage* At(size_t index) const { return index < pages.size() ? pages[index].get() : nullptr; }

private:
    CHTTPInterface* server;
    std::vector<std::unique_ptr<CWebPage>> pages;
};
