// What the self-signed server certificate says about this installation. The
// application (a higher library) knows these texts and registers its
// implementation; without one the organisation is empty, no public host is
// known and the machine's own host name is used.
#pragma once

class CStr;

class CCertificateIdentity {
public:
    virtual ~CCertificateIdentity() = default;
    // The organisation that runs this installation; empty when none is set.
    virtual void GetOrganisationName(CStr& out) = 0;
    // The name (else the address) under which the machine is seen from the
    // internet; 0 when out received one, non-zero when none is known.
    virtual int GetPublicHostOrAddress(CStr& out) = 0;
    // This installation's own host name.
    virtual void GetOwnHostName(CStr& out) = 0;
};

// Registers the identity (not owned; null restores the built-in one).
void SetCertificateIdentity(CCertificateIdentity* identity);
CCertificateIdentity& GetCertificateIdentity();
