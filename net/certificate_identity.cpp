#include "net/certificate_identity.h"

#include "foundation/text/binstr.h"
#include "net/host_lookup.h"
#include "net/net_result.h"

#include <cstdlib>

namespace {

class CMachineIdentity : public CCertificateIdentity {
public:
    void GetOrganisationName(CStr& out) override { out.Set(0, nullptr); }
    int GetPublicHostOrAddress(CStr&) override { return kNetNotKnown; }
    void GetOwnHostName(CStr& out) override
    {
        char* name = nullptr;
        GetLocalHostName(&name);
        out.Set(0, nullptr);
        out.AppendSz(name);
        std::free(name);
    }
};

// Process-wide: the identity used when none is installed.
CMachineIdentity g_machine;
// Process-wide: the machine identity certificates are made for; tests replace it.
CCertificateIdentity* g_identity = &g_machine;

}  // namespace

void SetCertificateIdentity(CCertificateIdentity* identity)
{
    g_identity = identity ? identity : &g_machine;
}

CCertificateIdentity& GetCertificateIdentity()
{
    return *g_identity;
}
