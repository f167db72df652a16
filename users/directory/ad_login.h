// The password check of Active Directory users by bind, over the
// directory access of adsi.h: the administrator binds the root DSE and
// reads the default naming context, then the user binds. Also the escaping
// of outside values put into LDAP filters.
#pragma once

#include "users/directory/adsi.h"

#include <string>

// The Active Directory settings of the user database: domain, server host
// and port (0: the transport's standard port), administrator and password.
struct ADSettings {
    std::string domain;
    std::string server;
    int port = 0;
    std::string administrator;
    std::string password;
};

// Checks the password of logonUser. The root DSE at BuildLDAPPrefix(domain,
// host, port) is bound as the administrator; a logon user without "\" is
// taken in the administrator's domain (the text before its "\") or, when
// that has none, in the domain made from the naming context
// (DC=corp,DC=example: corp.example). The account is then found by its
// account name (or user principal name) and bound with logonPassword.
// kADSIOk; kADSIAdminRefused (administrator refused; the user is not
// tried); kADSIUserRefused (password refused, an empty password, an
// unknown or disabled account); kADSIInvalidPath; else kADSIError. The
// HRESULT of the last bind goes to *result; *trace receives the paths
// bound, never a password.
int ADLogin(CADSI& adsi, const std::string& domain, const std::string& host, int port, const std::string& admin,
            const std::string& adminPassword, const std::string& logonUser, const std::string& logonPassword,
            HResult* result, std::string* trace);

// value with the characters that are special in an LDAP filter escaped
// (RFC 4515: "*", "(", ")", "\" and NUL as "\hh").
std::string EscapeLdapFilterValue(const std::string& value);
