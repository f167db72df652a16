// Password checks against Active Directory over LDAP: the administrator
// bind, the root DSE's default naming context, the account found by
// sAMAccountName or user principal name, and the bind as that account.
#pragma once

#include "users/directory/ldap_directory.h"

#include <string>

struct ADSettings {
    std::string domain;
    std::string server;
    int port = 0;  // 0: the transport's standard port
    std::string administrator;
    std::string password;
};

// Results of ADLogin.
enum : int {
    kADOk = 0,
    kADFailed = -1,
    kADUserRefused = -7,
    kADAdminRefused = -8,
    kADInvalidPath = -13,
};

// Checks logon (DOMAIN\user, user@upn or a bare account name) and password.
// kADOk, kADAdminRefused, kADUserRefused (also a disabled or unknown
// account and an empty password), kADInvalidPath (no naming context) or
// kADFailed; directoryResult receives the directory's last result code.
int ADLogin(const ADSettings& settings, const LdapSecurity& security, const std::string& logon,
            const std::string& password, int* directoryResult, std::string* errorText);

// The text of an ADLogin result; "Unknown" for other codes.
const char* ADSIResultText(int code);

// value with the characters that are special in an LDAP filter escaped.
std::string EscapeLdapFilterValue(const std::string& value);
