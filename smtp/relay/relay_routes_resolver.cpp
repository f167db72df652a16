/*
 * Passes the routing look-ups on to the process-wide DNS functions.
 */
#include "smtp/relay/relay_routes_resolver.h"

#include "net/dns_api.h"

#include <random>

int CDnsRelayResolver::LookupMX(const char* domain, std::vector<std::string>& hosts)
{
    return DNSLookupMX(domain, hosts);
}

int CDnsRelayResolver::LookupA(const char* host, CStr& text)
{
    return DNSLookupA(host, text);
}

void CDnsRelayResolver::DemoteHost(const char* domain, const char* host)
{
    DNSDemoteHost(domain, host);
}

uint32_t CDnsRelayResolver::Pick(uint32_t count)
{
    // Each thread seeds its own generator once, so no lock is needed; a count of 0 gives 0 instead
    // of a division by zero.
    thread_local std::minstd_rand generator(std::random_device{}());
    return count ? static_cast<uint32_t>(generator() % count) : 0;
}
