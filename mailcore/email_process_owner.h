// What an e-mail process asks of the processor it is registered with: the
// local domains, the primary domain, the administrators' addresses and the
// way into the Queue store for the messages a process makes.
#pragma once

class CEmail;
class CEmailStore;
class CLocalDomains;
class CSZList;

class CEmailProcessOwner {
public:
    virtual ~CEmailProcessOwner() = default;
    virtual CLocalDomains* GetLocalDomains() = 0;
    virtual const char* GetPrimaryDomain() = 0;
    virtual CSZList* GetAdminAddresses() = 0;
    // Places email (held in store; it stays the caller's) into the Queue
    // store, after the processes that run on submitted mail when
    // runProcesses is set. 1 when stored; 0 here, where there is no queue.
    virtual int Submit(CEmailStore* store, CEmail*& email, bool copy, bool runProcesses) { return 0; }
};
