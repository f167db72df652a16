// Active Directory over LDAP: the administrator bind and the root DSE's
// default naming context, password checks (the account found by
// sAMAccountName or user principal name, and the bind as that account) and
// the listing of the domain's users.
#pragma once

#include "users/directory/ldap_directory.h"

#include <string>
#include <vector>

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

// Connects, binds as the administrator and reads the root DSE's default
// naming context: kADOk, kADAdminRefused, kADInvalidPath (no naming
// context) or kADFailed, with the directory's result code and the reason.
int ADOpenAsAdministrator(const ADSettings& settings, CLdapDirectory* directory, std::string* namingContext,
                          int* directoryResult, std::string* errorText);

// The users of an Active Directory domain when no filter is given.
inline constexpr const char* kADUserFilter = "(&(objectCategory=person)(objectClass=user))";

// Lists the users of the domain (the subtree of the default naming context,
// bound as the administrator) matching filter as directory users: account
// name, full name, description, DN, address, aliases from the SMTP proxy
// addresses and the extra attributes named. kADOk with at least one user,
// else the failing step's result (kADFailed when none was found), with a
// message.
int ADUserToRecord(const ADSettings& settings, const LdapSecurity& security, const std::string& filter,
                   const std::vector<std::string>& attributes, CDirectoryUserList* users, std::string* message,
                   int* directoryResult);

// The text of an ADLogin result; "Unknown" for other codes.
const char* ADSIResultText(int code);

// value with the characters that are special in an LDAP filter escaped.
std::string EscapeLdapFilterValue(const std::string& value);
