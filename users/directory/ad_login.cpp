#include "users/directory/ad_login.h"

#include <ldap.h>

namespace {

constexpr int kAccountDisabled = 0x2;

// The account filter for a logon name: DOMAIN\user and bare names by
// sAMAccountName, user@domain by user principal name or account name.
std::string AccountFilter(const std::string& logon)
{
    size_t slash = logon.find('\\');
    if (slash != std::string::npos)
        return "(sAMAccountName=" + EscapeLdapFilterValue(logon.substr(slash + 1)) + ")";
    size_t at = logon.find('@');
    if (at != std::string::npos)
        return "(|(userPrincipalName=" + EscapeLdapFilterValue(logon) +
               ")(sAMAccountName=" + EscapeLdapFilterValue(logon.substr(0, at)) + "))";
    return "(sAMAccountName=" + EscapeLdapFilterValue(logon) + ")";
}

}  // namespace

std::string EscapeLdapFilterValue(const std::string& value)
{
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (unsigned char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
            escaped += '\\';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

int ADOpenAsAdministrator(const ADSettings& settings, CLdapDirectory* directory, std::string* namingContext,
                          int* directoryResult, std::string* errorText)
{
    auto fail = [&](int result, int code, const std::string& text) {
        *directoryResult = code;
        *errorText = text;
        return result;
    };
    if (settings.server.empty())
        return fail(kADFailed, LDAP_PARAM_ERROR, "Active Directory Missing valid hostname");
    std::string reason;
    if (directory->Connect(settings.server, settings.port, &reason) != 0)
        return fail(kADFailed, LDAP_SERVER_DOWN, reason);
    int code = directory->SimpleBind(settings.administrator, settings.password);
    if (code == LDAP_INVALID_CREDENTIALS)
        return fail(kADAdminRefused, code, ADSIResultText(kADAdminRefused));
    if (code != LDAP_SUCCESS) {
        directory->Bind(settings.administrator, settings.password, &reason);
        return fail(kADFailed, code, reason);
    }
    std::vector<std::string> rootAttributes = {"defaultNamingContext"};
    namingContext->clear();
    if (directory->Search("", 0, "(objectClass=*)", &rootAttributes, &reason) == 0 && directory->CountEntries() > 0)
        *namingContext = directory->FirstValue(directory->Entries().front(), "defaultNamingContext");
    if (namingContext->empty())
        return fail(kADInvalidPath, LDAP_NO_SUCH_OBJECT, ADSIResultText(kADInvalidPath));
    return fail(kADOk, LDAP_SUCCESS, "");
}

int ADUserToRecord(const ADSettings& settings, const LdapSecurity& security, const std::string& filter,
                   const std::vector<std::string>& attributes, CDirectoryUserList* users, std::string* message,
                   int* directoryResult)
{
    std::string namingContext, text;
    int code = 0;
    {
        CLdapDirectory directory(security);
        int opened = ADOpenAsAdministrator(settings, &directory, &namingContext, &code, &text);
        if (opened != kADOk) {
            if (directoryResult)
                *directoryResult = code;
            if (message)
                *message = text;
            return opened;
        }
    }
    CLdapDirectory directory(security);
    int listed = directory.ListUsers(namingContext, settings.server, settings.port, settings.administrator,
                                     settings.password, filter.empty() ? kADUserFilter : filter, users, &text,
                                     attributes);
    if (directoryResult)
        *directoryResult = listed == 0 ? LDAP_SUCCESS : LDAP_OTHER;
    if (message)
        *message = text;
    return listed == 0 ? kADOk : kADFailed;
}

int ADLogin(const ADSettings& settings, const LdapSecurity& security, const std::string& logon,
            const std::string& password, int* directoryResult, std::string* errorText)
{
    auto fail = [&](int result, int code, const std::string& text) {
        if (directoryResult)
            *directoryResult = code;
        if (errorText)
            *errorText = text;
        return result;
    };
    if (logon.empty() || password.empty())
        return fail(kADUserRefused, LDAP_INVALID_CREDENTIALS, ADSIResultText(kADUserRefused));
    CLdapDirectory directory(security);
    std::string reason, namingContext;
    int code = 0;
    int opened = ADOpenAsAdministrator(settings, &directory, &namingContext, &code, &reason);
    if (opened != kADOk)
        return fail(opened, code, reason);

    std::vector<std::string> accountAttributes = {"userAccountControl"};
    if (directory.Search(namingContext, 1, "(&(objectClass=*)" + AccountFilter(logon) + ")", &accountAttributes,
                         &reason) != 0)
        return fail(kADFailed, LDAP_OTHER, reason);
    std::vector<ldapmsg*> entries = directory.Entries();
    if (entries.size() != 1)
        return fail(kADUserRefused, LDAP_INVALID_CREDENTIALS, ADSIResultText(kADUserRefused));
    std::string dn = directory.GetDN(entries.front());
    if (std::atoi(directory.FirstValue(entries.front(), "userAccountControl").c_str()) & kAccountDisabled)
        return fail(kADUserRefused, LDAP_INVALID_CREDENTIALS, "Account disabled");
    code = directory.SimpleBind(dn, password);
    if (code == LDAP_INVALID_CREDENTIALS)
        return fail(kADUserRefused, code, ADSIResultText(kADUserRefused));
    if (code != LDAP_SUCCESS) {
        directory.Bind(dn, password, &reason);
        return fail(kADFailed, code, reason);
    }
    return fail(kADOk, LDAP_SUCCESS, ADSIResultText(kADOk));
}

const char* ADSIResultText(int code)
{
    switch (code) {
    case kADOk:
        return "Success";
    case kADFailed:
        return "Active Directory request failed";
    case kADUserRefused:
        return "Logon failure: unknown user name or bad password";
    case kADAdminRefused:
        return "Logon failure: incorrect Active Directory admin details";
    case kADInvalidPath:
        return "Invalid LDAP path: try a different hostname or IP for Active Directory";
    default:
        return "Unknown";
    }
}
