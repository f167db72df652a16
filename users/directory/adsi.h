// Directory access in the manner of ADSI, over LDAP (OpenLDAP's client):
// objects are bound by an LDAP path "LDAP://host[:port]/DN" (or
// ".../RootDSE") with a user and password. A CADSI lives for one caller's
// operation: constructed, loaded, used, destroyed. Connections are secured
// as its LdapSecurity says (StartTLS with the certificate verified unless a
// setting says otherwise). Not shared between threads.
#pragma once

#include "users/directory/ads_object.h"
#include "users/directory/adsi_result.h"
#include "users/directory/ldap_directory.h"

#include <memory>
#include <string>

// The name of the root DSE in a path.
inline constexpr char kRootDSE[] = "RootDSE";
// The bit of "userAccountControl" set on a disabled account.
inline constexpr int kAccountDisabled = 0x2;

class CADSI {
public:
    explicit CADSI(LdapSecurity security = {});
    virtual ~CADSI();

    // 0 when the directory access is ready. The LDAP client is linked, so
    // this only marks the object loaded; operations on an object never
    // loaded answer kADSINotPresent.
    int Load();
    bool IsLoaded() const { return loaded_; }

    // Binds the object at path: with an empty user anonymously, otherwise
    // by a simple bind as user (a DN, or an account name the directory
    // takes, such as DOMAIN\user or user@domain on Active Directory).
    // The HRESULT: kHrBadPathname for a path that is no LDAP path,
    // kHrServerDown when the server cannot be reached or secured,
    // kHrLogonFailure when the credentials are refused, kHrNoSuchObject
    // when the object does not exist; the bound object in *object on kHrOk.
    HResult OpenObject(const std::string& path, const std::string& user, const std::string& password,
                       std::unique_ptr<CADsObject>* object);

    const LdapSecurity& Security() const { return security_; }

private:
    LdapSecurity security_;
    bool loaded_ = false;
};

// The LDAP path prefix "LDAP://host.domain[:port]/" of a domain, a host and
// a port (0: none), each part left out when empty ("localhost" when both
// are); a host that is an IP address is not joined with the domain, and a
// host given as "name:port" carries the port when the port argument is 0.
std::string BuildLDAPPrefix(const std::string& domain, const std::string& host, int port);

// The parts of an LDAP path; false when it is none.
struct LdapPath {
    std::string host;
    int port = 0;  // 0: the transport's standard port
    std::string dn;  // "" for the root DSE
};
bool ParseLdapPath(const std::string& path, LdapPath* parts);
