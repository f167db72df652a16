// The name look-ups relay routing asks for: mail hosts of a domain,
// addresses of a host, demoting a mail host that failed, and the random
// pick among several addresses. CDnsRelayResolver answers through the
// process-wide resolver (net/dns_api.h); tests answer from a script.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <vector>

class CRelayResolver {
public:
    virtual ~CRelayResolver() = default;
    // As DNSLookupMX: kDnsOk with hosts (best first), kDnsWaiting, or an error.
    virtual int LookupMX(const char* domain, std::vector<std::string>& hosts) = 0;
    // As DNSLookupA: kDnsOk with the addresses joined by commas, kDnsWaiting,
    // kDnsEmptyResponse, or an error.
    virtual int LookupA(const char* host, CStr& text) = 0;
    // Moves host to the end of the cached mail hosts of domain.
    virtual void DemoteHost(const char* domain, const char* host) = 0;
    // A number from 0 to count - 1 (count > 0).
    virtual uint32_t Pick(uint32_t count) = 0;
};

class CDnsRelayResolver : public CRelayResolver {
public:
    int LookupMX(const char* domain, std::vector<std::string>& hosts) override;
    int LookupA(const char* host, CStr& text) override;
    void DemoteHost(const char* domain, const char* host) override;
    uint32_t Pick(uint32_t count) override;
};
