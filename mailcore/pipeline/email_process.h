// One processing stage of the e-mail processor: a state of the processor's
// machine and a configurable component at once. Processes answer whether
// they can take a message now, process it (passing it on, replacing it or
// consuming it) and name the local addresses they answer for.
#pragma once

#include "core/service/component.h"
#include "foundation/system/state.h"

#include <cstdint>
#include <memory>
#include <string>

class CEmailProcessOwner;
class CLocalAddressTable;
class CLocalDomains;
class CSZList;
class CEmail;
class CEmailStore;

class CEmailProcess : public CState, public CServiceAppComponent {
public:
    // State ids all -1 until the processor chains the process; priority 5.
    CEmailProcess(const char* displayName, const char* sectionName);
    ~CEmailProcess() override;

    // 1 when the process can take the message now, 0 to defer it.
    virtual int ReadyForEmail(CEmail* email);
    // Takes the message held in workStore and gives back the one to pass on
    // (the same, changed, or another one), or null when the process
    // consumed it (deleted it or moved it into a store of its own). By
    // default runs ProcessInPlace on it and passes it on.
    virtual std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email);
    // The work of a process that never consumes or replaces a message: it
    // reads the message and may change it where it is. By default nothing.
    virtual void ProcessInPlace(CEmailStore* workStore, CEmail& email);
    // Whether ProcessEmail may consume or replace a message, taking it out
    // of the work store's flow: true unless the process's work is
    // ProcessInPlace alone (then it overrides this with false). A copy an
    // earlier process makes of the message may wait for the processor's
    // batch only while no later process may take the message.
    virtual bool MayTakeMessage() const { return true; }
    // Why the process cannot take a message of this envelope (sender and
    // recipients, no data yet) now, for the receiving server's temporary
    // refusal before the data; empty when it can, and by default.
    virtual std::string RefusesIntake(CEmail& envelope) { return std::string(); }
    // The largest message (bytes of data) the process can keep of the mail
    // the receiving server takes, so that the server refuses a larger one
    // first; 0 when the process sets no limit, and by default.
    virtual int64_t LargestMessageKept() { return 0; }
    // Adds the addresses the process answers for; by default none.
    virtual void AddLocalAddresses(CLocalAddressTable* table);

    // Reads "processpriority" of the process's own section (absent: its
    // default); a section without that key keeps the priority. Returns 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The statistics record's bytes.
    int64_t GetMemoryUsage(CStr& report) override;

    // The owner's tables; null (and "" for the domain) before registration.
    CLocalDomains* GetLocalDomains() const;
    const char* GetPrimaryDomain() const;
    CSZList* GetAdminAddresses() const;

    CEmailProcessOwner* owner = nullptr;  // not owned
    int runOnSubmitted = 0;
    uint32_t requiredMessageFlags = 0;
    int32_t priority = 5;
};
