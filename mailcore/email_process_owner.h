// What an e-mail process asks of the processor it is registered with: the
// local domains, the primary domain and the administrators' addresses.
#pragma once

class CLocalDomains;
class CSZList;

class CEmailProcessOwner {
public:
    virtual ~CEmailProcessOwner() = default;
    virtual CLocalDomains* GetLocalDomains() = 0;
    virtual const char* GetPrimaryDomain() = 0;
    virtual CSZList* GetAdminAddresses() = 0;
};
