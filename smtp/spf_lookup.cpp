/*
 * Passes each SPF question to the process's DNS function for it and returns that function's code
 * unchanged, so callers see the resolver's own codes.
 */
#include "smtp/spf_lookup.h"

#include "net/dns_api.h"

int CSPFResolverLookup::LookupSPF(const char* domain, CStr& text)
{
    return DNSLookupSPF(domain, text);
}

int CSPFResolverLookup::LookupA(const char* host, CStr& text)
{
    return DNSLookupA(host, text);
}

int CSPFResolverLookup::LookupAAAA(const char* host, CStr& text)
{
    return DNSLookupAAAA(host, text);
}

int CSPFResolverLookup::LookupMX(const char* domain, std::vector<std::string>& hosts)
{
    return DNSLookupMX(domain, hosts);
}

int CSPFResolverLookup::LookupPTR(const char* address, CStr& text)
{
    return DNSLookupPTR(address, text);
}

// The object is built on the first call, and each caller shares it.
CSPFLookup& DefaultSPFLookup()
{
    // Process-wide: stateless, it only forwards to the process's resolver.
    static CSPFResolverLookup lookup;
    return lookup;
}
