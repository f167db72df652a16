/*
 * Gives a processing stage its defaults: it accepts each message, passes it on unchanged and
 * answers for no addresses, so a derived stage overrides only what differs. The processor sets
 * owner on registration, and the domain and administrator look-ups go through it.
 */
#include "mailcore/pipeline/email_process.h"

#include "core/config/config.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"

#include <string>

CEmailProcess::CEmailProcess(const char* displayName, const char* sectionName)
    : CState(-1, -1, -1, displayName), CServiceAppComponent(displayName, sectionName)
{
}

CEmailProcess::~CEmailProcess() = default;

int CEmailProcess::ReadyForEmail(CEmail* email)
{
    return 1;
}

std::unique_ptr<CEmail> CEmailProcess::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (email)
        ProcessInPlace(workStore, *email);
    return email;
}

void CEmailProcess::ProcessInPlace(CEmailStore* workStore, CEmail& email) {}

void CEmailProcess::AddLocalAddresses(CLocalAddressTable* table) {}

int CEmailProcess::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (config && GetSectionName()) {
        std::string key = std::string(GetSectionName()) + ":processpriority";
        int32_t value = priority;
        // The value starts as the current priority, so a call that leaves it untouched changes
        // nothing. The processor sorts by it when building its states, lowest first; a later
        // change does not reorder them.
        if (config->GetInt(root, key.c_str(), &value) != -2)
            priority = value;
    }
    return 1;
}

int64_t CEmailProcess::GetMemoryUsage(CStr& report)
{
    // The size is that of this base class, so a derived stage's own members are not counted.
    return static_cast<int64_t>(sizeof(*this));
}

CLocalDomains* CEmailProcess::GetLocalDomains() const
{
    return owner ? owner->GetLocalDomains() : nullptr;
}

const char* CEmailProcess::GetPrimaryDomain() const
{
    return owner ? owner->GetPrimaryDomain() : "";
}

CSZList* CEmailProcess::GetAdminAddresses() const
{
    return owner ? owner->GetAdminAddresses() : nullptr;
}
