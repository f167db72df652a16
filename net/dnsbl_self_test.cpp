/*
 * Runs the DNS block lists once with a list of its own and shows the outcome in a box.
 * TestDNSBlockLists configures the zones, and LookupNameBlocking turns the ask-again-later lookup
 * into one that waits on the calling thread.
 */
#include "net/dnsbl_self_test.h"

#include "core/logs/message_box.h"
#include "foundation/containers/sz_list.h"
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "net/net_result.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kSelfTestAction = 3;  // block

}  // namespace

int LookupNameBlocking(CDNSBlockList& list, const char* name)
{
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(list.GetTimeout());
    CDNSBlockZone* zone = nullptr;
    int rc = list.LookupName(name, &zone, 80, 0);
    while (rc == kBlockWaiting) {
        if (std::chrono::steady_clock::now() >= deadline)
            return kBlockTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = list.LookupName(name, &zone, 80, 0);
    }
    return rc;
}

int TestDNSBlockLists(const char* zone, const char* name)
{
    CDNSBlockList list(CDNSBlockList::kDefaultTimeout, CDNSBlockList::kDefaultShardCount);
    CSZList zones(8);
    if (zone && *zone) {
        zones.AddCopy(zone);
    } else {
        for (const char* publicZone : {"bl.spamcop.net", "sc.surbl.org", "ws.surbl.org", "ob.surbl.org", "ab.surbl.org",
                                       CDNSBlockList::kCombinedSurblZone})
            zones.AddCopy(publicZone);
    }
    // With 0 for nameZones the names decide: bl.spamcop.net becomes an IP zone, the surbl names
    // become name zones.
    list.Configure(&zones, kSelfTestAction, 0);
    if (!name || !*name)
        return 0;
    int rc = LookupNameBlocking(list, name);
    std::string text = name;
    if (zone && *zone)
        text += std::string(" vs ") + zone;
    text += std::string("=") + DNSBlockResultText(rc);
    ShowMessageBox(nullptr, kBoxInformation, nullptr, text.c_str(), "Test");
    // The range runs from -4 to 1 without -1, so a time-out or an invalid name still gives kNetOk.
    return rc >= kBlockTimeout && rc <= kBlockListed && rc != kBlockWaiting ? kNetOk : kNetFailed;
}
