// libFuzzer harness for the spam blocker's link scanner and link checks: the
// links of a message text (HTML and plain) and the hosts they name are read
// from a heap copy of exactly its bytes and a NUL, so no read may leave it.
// Every link found is non-empty and moves the scan on; a host holds no
// blank, CR, LF or tab, no ".." and no trailing dot; a link's hosts begin
// with its own and name each host once.
#include "net/domain_list.h"
#include "spam/checks/link_checks.h"
#include "spam/checks/link_scanner.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

void RequireHost(const std::string& host)
{
    if (host.empty() || host.find_first_of(" \r\n\t") != std::string::npos || host.find("..") != std::string::npos ||
        host.back() == '.')
        std::abort();
}

void CheckHosts(const std::string& link)
{
    std::string host;
    const bool own = GetURLHost(link, host);
    if (own)
        RequireHost(host);
    std::vector<std::string> hosts;
    if (ExtractURLHosts(link, hosts) != own || (own && (hosts.empty() || hosts.front() != host)) ||
        (!own && !hosts.empty()))
        std::abort();
    for (const std::string& each : hosts)
        RequireHost(each);
    if (std::set<std::string>(hosts.begin(), hosts.end()).size() != hosts.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    const std::string_view view(text.get(), size);
    for (const bool html : {false, true}) {
        size_t position = 0;
        SpamLink found;
        while (true) {
            const size_t before = position;
            if (!NextLink(html, view, position, found))
                break;
            if (position <= before || position > size || found.link.empty() || found.tagEnd > size)
                std::abort();
            CheckHosts(found.link);
        }
        static const CDomainList wellKnown({"example.com"});
        SpamLinkLists lists;
        lists.wellKnown = &wellKnown;
        lists.suspiciousAction = kSpamActionWeight;
        lists.visibleLinkAction = kSpamActionWeight;
        CSpamContext context;
        SpamHitRecord hit;
        int32_t linkedImages = 0;
        CheckLinks(lists, hit, text.get(), "user@example.com", html, linkedImages, context);
        if (linkedImages < 0 || context.GetFlags() != 0)
            std::abort();
    }
    return 0;
}
