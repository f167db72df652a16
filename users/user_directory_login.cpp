/*
 * Checks a directory user's password against an Active Directory or LDAP server and turns the
 * outcome into a kUsers code. The setters must have run before a login, since the login methods
 * read the servers and security settings from the members. Each login builds its own connection
 * object from security_, so a changed setting takes effect at the next login.
 */
#include "users/user_directory_login.h"

#include "users/directory/adsi.h"
#include "users/directory/adsi_result.h"
#include "users/user_record.h"
#include "users/users_result.h"

void CUserDirectoryLogin::SetLDAPSettings(const std::string& baseDN, const std::string& server, int port,
                                          const std::string& administrator, const std::string& password)
{
    ldapBase_ = baseDN;
    ldapServer_ = server;
    ldapPort_ = port;
    ldapAdmin_ = administrator;
    ldapPassword_ = password;
}

int CUserDirectoryLogin::LoginAD(CUserRecord* user, const char* password, std::string* errorText,
                                 int* directoryResult)
{
    if (!user)
        return kUsersBadArgument;
    if (!password || !*password) {
        if (errorText)
            *errorText = "No password";
        return kUsersWrongPassword;
    }
    CADSI adsi(security_);
    adsi.Load();
    HResult hresult = kHrOk;
    std::string paths;
    int result = ADLogin(adsi, ad_.domain, ad_.server, ad_.port, ad_.administrator, ad_.password, user->GetName(),
                         password, &hresult, &paths);
    if (directoryResult)
        *directoryResult = static_cast<int>(hresult);
    if (errorText)
        *errorText = ADSIResultText(result);
    // Only a refused user reads as a wrong password; any result without its own case becomes
    // kUsersDirectoryError.
    switch (result) {
    case kADSIOk:
        return kUsersOk;
    case kADSIAdminRefused:
        return kUsersDirectoryAdminRefused;
    case kADSIUserRefused:
        return kUsersWrongPassword;
    default:
        return kUsersDirectoryError;
    }
}

int CUserDirectoryLogin::LoginLDAP(CUserRecord* user, const char* password, std::string* errorText)
{
    if (!user)
        return kUsersBadArgument;
    // Must come before any bind: LDAP lets a server answer a name with an empty password as a
    // successful anonymous bind, which would count as a login here.
    if (!password || !*password) {
        if (errorText)
            *errorText = "No password";
        return kUsersWrongPassword;
    }
    bool first = true;
    // The names are tried in this order and the first accepted one ends the loop. An empty name
    // counts as a failure without asking the server.
    for (std::string bindName : {std::string(user->GetSetting("dn")), std::string(user->GetName()), user->email}) {
        std::string message;
        CLdapDirectory directory(security_);
        int result = bindName.empty() ? -1 : directory.Authenticate(ldapServer_, ldapPort_, bindName, password, &message);
        if (first && errorText)
            *errorText = message;
        first = false;
        if (result == 0)
            return kUsersOk;
    }
    return kUsersLdapError;
}
