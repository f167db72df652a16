// The DNS question a DKIM verification asks (the key record of a signer's
// selector), behind one interface: the process's resolver in service,
// scripted answers in tests and fuzzing. It returns at once: kDnsOk with
// the record's text, kDnsWaiting while it is outstanding (ask again later
// with the same names), any other code of net/dns_result.h when the name
// gave nothing.
#pragma once

#include "foundation/text/binstr.h"

class CDKIMKeyLookup {
public:
    virtual ~CDKIMKeyLookup() = default;

    // The key record of selector under domain ("selector._domainkey.domain").
    virtual int LookupKey(const char* selector, const char* domain, CStr& text) = 0;
};

// Asks the process's DNS resolver (DNSLookupDKIMKey).
class CDKIMResolverLookup : public CDKIMKeyLookup {
public:
    int LookupKey(const char* selector, const char* domain, CStr& text) override;
};

// The resolver lookup that verifiers use unless told otherwise.
CDKIMKeyLookup& DefaultDKIMKeyLookup();
