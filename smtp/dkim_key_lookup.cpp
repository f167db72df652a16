#include "smtp/dkim_key_lookup.h"

#include "net/dns_api.h"

int CDKIMResolverLookup::LookupKey(const char* selector, const char* domain, CStr& text)
{
    return DNSLookupDKIMKey(selector, domain, text);
}

CDKIMKeyLookup& DefaultDKIMKeyLookup()
{
    // Process-wide: stateless, it only forwards to the process's resolver.
    static CDKIMResolverLookup lookup;
    return lookup;
}
