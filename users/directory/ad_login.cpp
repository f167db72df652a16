/*
 * Checks a password by binding to the directory twice. The administrator's bind reads the naming
 * context and searches for the account over the same connection; the user's bind then tries the
 * found DN with the password given. AccountFilter builds the search filter from the logon name,
 * with the outside text passed through EscapeLdapFilterValue. The return code tells which stage
 * failed, while *result carries the HRESULT.
 */
#include "users/directory/ad_login.h"

#include "foundation/codecs/hex.h"
#include "message/mail_address.h"

#include <ldap.h>

#include <cstdlib>
#include <strings.h>
#include <vector>

namespace {

// The domain of a naming context: DC=corp,DC=example gives corp.example.
std::string DomainOfNamingContext(const std::string& namingContext)
{
    std::string domain;
    size_t at = 0;
    while (at < namingContext.size()) {
        size_t end = namingContext.find(',', at);
        std::string part = namingContext.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Parts that do not begin with "DC=" are skipped, and so is a bare "DC=", which is only
        // three characters long.
        if (part.size() > 3 && strncasecmp(part.c_str(), "DC=", 3) == 0)
            domain += (domain.empty() ? "" : ".") + part.substr(3);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return domain;
}

// The filter finding the account of a logon name: the part after "\" by
// account name, or, holding "@", by user principal name as well.
std::string AccountFilter(const std::string& logonName)
{
    // Only the text after the first backslash reaches the filter: "CORP\ann" gives
    // "(sAMAccountName=ann)".
    size_t slash = logonName.find('\\');
    const std::string account = slash == std::string::npos ? logonName : logonName.substr(slash + 1);
    if (AddressAt(account) == std::string::npos)
        return "(sAMAccountName=" + EscapeLdapFilterValue(account) + ")";
    return "(|(userPrincipalName=" + EscapeLdapFilterValue(account) + ")(sAMAccountName=" +
           EscapeLdapFilterValue(std::string(AddressLocalText(account))) + "))";
}

}  // namespace

std::string EscapeLdapFilterValue(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        // "a*b" becomes "a\2ab", so the star is matched as a character and not as a wildcard. The
        // backslash is escaped as well, as it would otherwise begin an escape itself.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
            escaped += '\\';
            AppendLowerHex(escaped, {&c, 1});
        } else {
            escaped += c;
        }
    }
    return escaped;
}

int ADLogin(CADSI& adsi, const std::string& domain, const std::string& host, int port, const std::string& admin,
            const std::string& adminPassword, const std::string& logonUser, const std::string& logonPassword,
            HResult* result, std::string* trace)
{
    // Both out pointers are optional, so writes to them go through these two helpers.
    auto set = [&](HResult value) {
        if (result)
            *result = value;
    };
    auto traced = [&](const std::string& path) {
        if (trace)
            *trace = path;
    };
    set(kHrOk);
    if (!adsi.IsLoaded())
        return kADSINotPresent;
    // An empty password would make an unauthenticated bind, which proves
    // nothing (RFC 4513, 5.1.2).
    if (logonUser.empty() || logonPassword.empty()) {
        set(kHrLogonFailure);
        return kADSIUserRefused;
    }
    const std::string prefix = BuildLDAPPrefix(domain, host, port);
    // The path is recorded before the bind, so after a failure the trace names the path that was
    // tried.
    traced(prefix + kRootDSE);
    std::unique_ptr<CADsObject> root;
    HResult bound = adsi.OpenObject(prefix + kRootDSE, admin, adminPassword, &root);
    set(bound);
    // The same HRESULT from the user's bind below means kADSIUserRefused; only the stage tells the
    // two apart.
    if (bound == kHrLogonFailure)
        return kADSIAdminRefused;
    if (bound == kHrBadPathname)
        return kADSIInvalidPath;
    if (bound != kHrOk)
        return kADSIError;
    std::string namingContext;
    // *result still holds kHrOk from the bind on this return, so a caller has to go by the return
    // code.
    if (root->GetText("defaultNamingContext", &namingContext) != kHrOk || namingContext.empty())
        return kADSIError;
    const std::string userPath = prefix + namingContext;
    traced(userPath);

    std::string logonName = logonUser;
    // With administrator "CORP\admin" the user "ann" becomes "CORP\ann"; without a backslash
    // there, "DC=corp,DC=example" makes it "corp.example\ann".
    if (logonName.find('\\') == std::string::npos) {
        size_t slash = admin.find('\\');
        logonName = (slash != std::string::npos ? admin.substr(0, slash) : DomainOfNamingContext(namingContext)) +
                    "\\" + logonUser;
    }
    // The directory may not take an account name in a bind (only Active
    // Directory does): the administrator finds the account's DN.
    CLdapDirectory& directory = root->Connection();
    std::vector<std::string> attributes = {"userAccountControl"};
    std::string reason;
    if (directory.Search(namingContext, 1, "(&(objectClass=*)" + AccountFilter(logonName) + ")", &attributes,
                         &reason) != 0) {
        set(kHrOperationsError);
        return kADSIError;
    }
    std::vector<ldapmsg*> entries = directory.Entries();
    // Exactly one entry must match: none is an unknown account, several leave it open whose
    // password is meant. The size is tested first, as front() needs an entry. An empty
    // userAccountControl reads as 0 and so counts as enabled.
    if (entries.size() != 1 ||
        (std::atoi(directory.FirstValue(entries.front(), "userAccountControl").c_str()) & kAccountDisabled)) {
        set(kHrLogonFailure);
        return kADSIUserRefused;
    }
    std::unique_ptr<CADsObject> user;
    // Only the outcome of this bind matters; the object it opens is dropped on return.
    bound = adsi.OpenObject(userPath, directory.GetDN(entries.front()), logonPassword, &user);
    set(bound);
    if (bound == kHrOk)
        return kADSIOk;
    if (bound == kHrLogonFailure)
        return kADSIUserRefused;
    if (bound == kHrBadPathname)
        return kADSIInvalidPath;
    return kADSIError;
}
