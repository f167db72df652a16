// "-mxlookup": the mail exchangers of a domain with their addresses.
#include "host/command_tools.h"

#include "net/host_lookup.h"
#include "net/mx_resolver.h"

#include <arpa/inet.h>
#include <vector>

int MXLookupText(const char* domain, std::string& out)
{
    out = domain ? domain : "";
    out += "\n";
    std::vector<CMXHost> hosts;
    if (LookupMXHosts(domain, hosts) != 0) {
        out += "No results\n";
        return -1;
    }
    for (const CMXHost& host : hosts) {
        out += "\t" + host.name;
        sockaddr_in address{};
        if (g_hostLookup && g_hostLookup->GetHostByName(host.name.c_str(), 0, &address, 1) == 0) {
            char dotted[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted))
                out += std::string(" - ") + dotted;
        }
        out += "\n";
    }
    out += "\n";
    return 0;
}
