// Where the passwords of directory users are checked: the Active Directory
// and LDAP servers the user database sends them to, and how both are reached.
#pragma once

#include "users/directory/ad_login.h"
#include "users/directory/ldap_directory.h"

#include <string>

class CUserRecord;

class CUserDirectoryLogin {
public:
    void SetADSettings(const ADSettings& settings) { ad_ = settings; }
    // The LDAP server that checks the passwords of LDAP users.
    void SetLDAPSettings(const std::string& baseDN, const std::string& server, int port,
                         const std::string& administrator, const std::string& password);
    // How both directories are reached (TLS, certificates, bind wait).
    void SetDirectorySecurity(const LdapSecurity& security) { security_ = security; }

    // The directory checks, at every login: a successful bind stores no
    // password. kUsersOk, kUsersWrongPassword, kUsersDirectoryAdminRefused,
    // kUsersDirectoryError; LoginLDAP also kUsersLdapError.
    int LoginAD(CUserRecord* user, const char* password, std::string* errorText, int* directoryResult);
    int LoginLDAP(CUserRecord* user, const char* password, std::string* errorText);

private:
    ADSettings ad_;
    std::string ldapBase_, ldapServer_, ldapAdmin_, ldapPassword_;
    int ldapPort_ = 389;
    LdapSecurity security_;
};
