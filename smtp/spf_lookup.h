// The DNS questions an SPF evaluation asks, behind one interface: the
// process's resolver in service, scripted answers in tests and fuzzing.
// Every question returns at once: kDnsOk with the answer, kDnsWaiting while
// it is outstanding (ask again later with the same name), kDnsServerFailure
// when the servers failed or did not answer, any other code
// (net/dns_result.h) when the name gave nothing.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <vector>

class CSPFLookup {
public:
    virtual ~CSPFLookup() = default;

    // The SPF policy text of domain; kDnsSeveralPolicies when it publishes
    // more than one.
    virtual int LookupSPF(const char* domain, CStr& text) = 0;
    // The dotted addresses of host, joined by commas.
    virtual int LookupA(const char* host, CStr& text) = 0;
    // The IPv6 addresses of host, joined by commas.
    virtual int LookupAAAA(const char* host, CStr& text) = 0;
    // The mail hosts of domain, best preference first.
    virtual int LookupMX(const char* domain, std::vector<std::string>& hosts) = 0;
    // The names of a dotted or IPv6 address, joined by commas.
    virtual int LookupPTR(const char* address, CStr& text) = 0;
};

// Asks the process's DNS resolver (net/dns_api.h).
class CSPFResolverLookup : public CSPFLookup {
public:
    int LookupSPF(const char* domain, CStr& text) override;
    int LookupA(const char* host, CStr& text) override;
    int LookupAAAA(const char* host, CStr& text) override;
    int LookupMX(const char* domain, std::vector<std::string>& hosts) override;
    int LookupPTR(const char* address, CStr& text) override;
};

// The resolver lookup that checks use unless told otherwise.
CSPFLookup& DefaultSPFLookup();
