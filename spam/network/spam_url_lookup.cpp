// The spam blocker's ready operation: the link hosts' block-list lookups
// and resolutions and the linked pages' downloads that the check will read
// from caches, started before it and waited for at most
// kURLLookupPatience seconds. Nothing here waits: the lookups run on the
// block list's and the host lookup's workers, the downloads on the
// downloader's connections, served by the main loop's network pass.
#include "spam/spam_blocker.h"

#include "message/email.h"
#include "message/email_address.h"
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "net/host_lookup.h"
#include "spam/checks/message_links.h"
#include "spam/spam_entry_check.h"
#include "spam/network/spam_url_downloader.h"
#include "users/user_text.h"

#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

constexpr int kLookupPort = 80;

std::string MetaText(const CEmail& email, const char* name)
{
    const char* value = email.metaValues.Get(name);
    return value ? value : "";
}

// Asks the block list about each host, keeping those it has no answer for
// yet; true when one was dropped.
bool DropAnsweredLookups(CDNSBlockList& blockList, std::vector<std::string>& hosts)
{
    const size_t before = hosts.size();
    std::erase_if(hosts, [&](const std::string& host) {
        CDNSBlockZone* zone = nullptr;
        return blockList.LookupName(host.c_str(), &zone, kLookupPort, 0) != kBlockWaiting;
    });
    return hosts.size() != before;
}

// Whether any of hosts is still being resolved (for the URL geolocation);
// asks the process's host lookup about each.
bool AnyResolving(const std::vector<std::string>& hosts)
{
    bool resolving = false;
    for (const std::string& host : hosts) {
        sockaddr_in address{};
        if (g_hostLookup && g_hostLookup->GetHostByName(host.c_str(), kLookupPort, &address, 0) == kHostPending)
            resolving = true;
    }
    return resolving;
}

}  // namespace

int CSpamBlocker::ReadyForEmail(CEmail* email)
{
    return LookupURLs(email);
}

int CSpamBlocker::LookupURLs(CEmail* email)
{
    if (!email || !IsEnabled())
        return 1;
    const time_t now = clock();
    const time_t started = std::atoll(MetaText(*email, "URLLookupStart").c_str());
    if (started != 0 && now - started > kURLLookupPatience)
        return 1;
    CSpamURLDownloader* downloader = features.URLDownloader();
    CDNSBlockList* urlBlockList = lists.URLBlockList();
    const std::string hostText = MetaText(*email, "URLHosts");
    const std::string linkText = MetaText(*email, "URLs");
    if (!hostText.empty() || !linkText.empty())
        return LookupURLsAgain(*email, hostText, linkText);

    if (!(email->GetDirection(GetLocalDomains(), false) & (kDirectionInbound | kDirectionRelayed)))
        return 1;
    CEmailAddress* senderAddress = email->envelope.GetSender();
    const char* sender = senderAddress && senderAddress->GetAddress() && *senderAddress->GetAddress()
                             ? senderAddress->GetAddress()
                             : email->fromField.GetAddress();
    bool automatic = false;
    int allowedIndex = -1;
    // The check counts the message's routes; asking here must not count them again.
    if (CSpamEntryCheck(parts).CheckAutoWhitelist(*email, sender, automatic, allowedIndex, false) == 1)
        return 1;

    int ready = 1;
    std::vector<std::string> links;
    std::vector<std::string> hosts;
    CollectMessageLinks(*email, downloader ? &links : nullptr, &hosts);
    if ((settings.Geolocation().urlGeolocate || urlBlockList) && !email->metaValues.Get("URLHosts"))
        email->SetMeta("URLHosts", JoinAtComma(hosts).c_str());
    if (settings.Geolocation().urlGeolocate && AnyResolving(hosts))
        ready = 0;
    if (downloader && !email->metaValues.Get("URLs")) {
        CSpamURLDownloader::SelectURLs(links, &settings.Geolocation().urlWhiteHosts, &words.DomainList());
        email->SetMeta("URLs", JoinAtComma(links).c_str());
    } else {
        links.clear();
    }
    if (urlBlockList && !hosts.empty()) {
        DropAnsweredLookups(*urlBlockList, hosts);
        if (!hosts.empty()) {
            email->SetMeta("URLLookups", JoinAtComma(hosts).c_str());
            ready = 0;
        }
    }
    std::erase_if(links, [&](const std::string& link) {
        const std::string* content = nullptr;
        return link.empty() || downloader->Fetch(link, content) != kURLPending;
    });
    if (!links.empty()) {
        const std::string joined = JoinAtComma(links);
        if (GetLog() && GetLog()->Passes(kLogMessage, kLogDebug))
            Log(kLogMessage, kLogDebug, "Downloading %ld URLs from email <%s>:%s", static_cast<long>(links.size()),
                email->GetName(), joined.c_str());
        else
            Log(kLogMessage, kLogFull, "Downloading %ld URLs from email <%s>", static_cast<long>(links.size()),
                email->GetName());
        email->SetMeta("URLDownloads", joined.c_str());
        ready = 0;
    }
    if (!ready)
        email->SetMeta("URLLookupStart", std::to_string(now).c_str());
    return ready;
}

int CSpamBlocker::LookupURLsAgain(CEmail& email, const std::string& hostText, const std::string& linkText)
{
    int ready = 1;
    CDNSBlockList* urlBlockList = lists.URLBlockList();
    if (!hostText.empty() && urlBlockList) {
        std::vector<std::string> pending = SplitAtComma(email.metaValues.Get("URLLookups"));
        if (DropAnsweredLookups(*urlBlockList, pending))
            email.SetMeta("URLLookups", JoinAtComma(pending).c_str());
        if (!pending.empty())
            ready = 0;
    }
    // Every host is asked again, not only those the block list still
    // waits for: without a block list a resolution left pending by the
    // first call would otherwise never be waited for.
    if (settings.Geolocation().urlGeolocate && AnyResolving(SplitAtComma(hostText.c_str())))
        ready = 0;
    CSpamURLDownloader* downloader = features.URLDownloader();
    if (!downloader || linkText.empty() || !ready)
        return ready;
    std::vector<std::string> downloads = SplitAtComma(email.metaValues.Get("URLDownloads"));
    const size_t before = downloads.size();
    std::erase_if(downloads, [&](const std::string& link) {
        const std::string* content = nullptr;
        const int fetched = downloader->Fetch(link, content);
        if (fetched == kURLPending)
            ready = 0;
        else if (fetched == kURLFetched)
            Log(kLogMessage, kLogDebug, "Retrieved cached URL %s", link.c_str());
        return fetched != kURLPending;
    });
    if (ready)
        Log(kLogMessage, kLogDebug, "Downloaded all URLs for email <%s>", email.GetName());
    if (downloads.size() != before)
        email.SetMeta("URLDownloads", JoinAtComma(downloads).c_str());
    return ready;
}
