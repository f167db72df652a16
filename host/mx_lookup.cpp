// "-mxlookup": the mail exchangers of a domain with their addresses.
#include "host/command_tools.h"

#include "net/dns_api.h"
#include "net/dns_result.h"
#include "net/host_lookup.h"
#include "platform/sleep_ms.h"
#include "host/host_result.h"

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

// At this pace the limit below allows 600000 / 50 = 12000 further lookups.
constexpr int kAskAgainMs = 50;
// A walk from the root servers may take minutes; a tool still ends.
constexpr int kGiveUpMs = 600000;

}  // namespace

int MXLookupText(const char* domain, std::string& out)
{
    out = domain ? domain : "";
    out += "\n";
    std::vector<std::string> hosts;
    int rc = DNSLookupMX(domain, hosts);
    // The same question is put again until the lookup stops answering kDnsWaiting. Only the sleeps
    // are counted, not the time spent inside the lookups. When the limit is reached, rc is still
    // kDnsWaiting and the result is "No results".
    for (int waited = 0; rc == kDnsWaiting && waited < kGiveUpMs; waited += kAskAgainMs) {
        SleepMs(kAskAgainMs);
        rc = DNSLookupMX(domain, hosts);
    }
    if (rc != kDnsOk || hosts.empty()) {
        out += "No results\n";
        return kServiceFailed;
    }
    for (const std::string& host : hosts) {
        out += "\t" + host;
        sockaddr_in address{};
        // A host whose address can't be found is still listed, by its name alone.
        if (g_hostLookup && g_hostLookup->GetHostByName(host.c_str(), 0, &address, 1) == 0) {
            char dotted[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted))
                out += std::string(" - ") + dotted;
        }
        out += "\n";
    }
    out += "\n";
    return 0;
}
