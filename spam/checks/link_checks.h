// The spam blocker's checks of the links of a message text: visible link
// texts naming another host, hosts on a DNS block list, suspicious URLs,
// the URL and hosted-image check lists, the downloaded URL expressions and
// redirectors.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>
#include <string>
#include <string_view>

class CDNSBlockList;
class CDNSBlockZone;
class CDomainList;
class CRuleExpr;
class CSpamCheck;
class CSpamContext;
class CSZList;
class CWordSet;

// What CheckLinks checks links against; any list may be null (its step is
// then skipped).
struct SpamLinkLists {
    const CSZList* domainExceptions = nullptr;  // top-level domains given no "tld_" word
    const CDomainList* wellKnown = nullptr;     // hosts never suspected nor asked about
    CDNSBlockList* blockList = nullptr;         // the block list of linked hosts
    const CWordSet* properNames = nullptr;      // stop words of the link words
    CSpamCheck* urlList = nullptr;              // the "URL" check list
    CSpamCheck* hostedImageList = nullptr;      // the "Hosted Image" check list
    CRuleExpr* urlExpressions = nullptr;        // the downloaded URL expressions
    int32_t phraseAction = 0;                   // of a downloaded expression found in a link
    int32_t suspiciousAction = 0;               // of a suspicious URL
    int32_t visibleLinkAction = 0;              // of a visible link naming another host
};

// The first host of link (ExtractURLHosts) the block list lists, skipping
// well-known hosts and hosts with no dot or with 5 dots or more; answers
// still pending count as not listed. True with host and *zone the listing
// zone.
bool CheckURLHostsDNSList(const CDomainList* wellKnown, std::string_view link, CDNSBlockList& blockList,
                          std::string& host, CDNSBlockZone** zone);

// The suspicion count of link once known redirector prefixes are taken off
// its front: one each for a '%' escape of a byte above '5', an "&#"
// number, ".biz", ".info", more than 8 capitals or 4 dots before its first
// '/' (words "xtwgxcapsurl", "xtwgxhostlong"), and with a '?' one for
// "remo", else "optout", else an address after a '=' or before the host's
// dot. Words: "xtwgxuserurl" when the query holds the local part of
// firstTo, "xtwgxipurl" for an IP host, else "tld_" and the host's top-level
// domain (unless common or among the exceptions). A count above 0 records
// "xtwgxsusurl" (the link as data) with action unless it is none and counts
// that word by the count. 0 for a link without a host or on a well-known
// host.
int32_t CheckSuspiciousURL(SpamHitRecord& hit, int32_t action, const CSZList* domainExceptions,
                           const CDomainList* wellKnown, std::string_view link, const char* firstTo,
                           CSpamContext& context);

// Checks every link of text (NextLink) in turn while the verdict is open and
// an action of lists may still change it: the words of the link; in HTML,
// a script hidden in the link or a visible text showing a URL of another
// host that is not well known ("xtwgxnonmatchurl"), and links that hold
// images (linkedImageCount grows by one each); hosts on the block list
// ("xtwgxbannedurl"), suspicious URLs, the "URL" list (allowing, or
// "xtwgxurlbadphrase"), the "Hosted Image" list for image files
// ("xtwgxhostedimage"), the downloaded expressions ("xtwgxurlbadphrase"),
// and the word "xtwgxurlredir" for a link a redirector led elsewhere.
void CheckLinks(const SpamLinkLists& lists, SpamHitRecord& hit, const char* text, const char* firstTo, bool html,
                int32_t& linkedImageCount, CSpamContext& context);
