/*
 * Gathers links and hosts in one pass over a single display text: NextLink advances position
 * through it, and each link it yields is stored and then taken apart into hosts. Hosts are
 * compared with the caller's whole list, so one list can serve several messages without
 * duplicates.
 */
#include "spam/checks/message_links.h"

#include "message/html_text.h"
#include "spam/checks/link_scanner.h"
#include "spam/checks/message_texts.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

void CollectMessageLinks(CEmail& email, std::vector<std::string>* links, std::vector<std::string>* hosts)
{
    CHTMLText html;
    CHTMLText plain;
    int32_t nesting = 0;
    GetMessageTexts(email, html, plain, nesting);
    const CHTMLText& page = html.text.length ? html : plain;
    const std::string_view text = page.text.View();
    if (text.empty())
        return;
    size_t position = 0;
    SpamLink found;
    std::vector<std::string> named;
    while (NextLink((page.flags & kHtmlTextIsHtml) != 0, text, position, found)) {
        if (found.link.starts_with("cid:"))
            continue;
        if (links)
            links->push_back(found.https && !found.redirect ? "https://" + found.link : found.link);
        if (!hosts || !ExtractURLHosts(found.link, named))
            continue;
        // Walking backwards puts embedded hosts ahead of the link's own, which ExtractURLHosts
        // places first.
        for (auto host = named.rbegin(); host != named.rend(); ++host)
            if (host->size() > 1 && host->find('.') != std::string::npos &&
                std::find(hosts->begin(), hosts->end(), *host) == hosts->end())
                hosts->push_back(*host);
    }
}
