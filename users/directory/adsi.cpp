/*
 * Builds and takes apart LDAP path strings, and opens the object a path names. OpenObject parses
 * the path, connects, binds when a user is given and reads one attribute to see that the object is
 * there; the new CADsObject then owns the connection. A step that fails ends the call with an
 * HRESULT, and the caller's pointer is set only after the last step.
 */
#include "users/directory/adsi.h"

#include <arpa/inet.h>
#include <ldap.h>
#include <strings.h>

#include <cstdlib>

namespace {

bool IsIPAddress(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::string BuildLDAPPrefix(const std::string& domain, const std::string& hostAndPort, int port)
{
    std::string host = hostAndPort;
    size_t colon = host.find(':');
    if (colon != std::string::npos && colon == host.rfind(':')) {
        if (!port)
            port = std::atoi(host.c_str() + colon + 1);
        host.erase(colon);
    }
    std::string prefix = "LDAP://";
    if (host.empty() && domain.empty()) {
        prefix += "localhost";
    } else if (IsIPAddress(host)) {
        // Brackets keep the colons of an IPv6 address apart from the one before the port, as
        // ParseLdapPath expects.
        prefix += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    } else {
        prefix += host;
        if (!domain.empty())
            prefix += "." + domain;
    }
    if (port)
        prefix += ":" + std::to_string(port);
    return prefix + "/";
}

bool ParseLdapPath(const std::string& path, LdapPath* parts)
{
    constexpr size_t kScheme = 7;  // "LDAP://"
    if (path.size() < kScheme || strncasecmp(path.c_str(), "LDAP://", kScheme) != 0)
        return false;
    size_t slash = path.find('/', kScheme);
    std::string authority = path.substr(kScheme, slash == std::string::npos ? std::string::npos : slash - kScheme);
    parts->dn = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    if (strcasecmp(parts->dn.c_str(), kRootDSE) == 0)
        parts->dn.clear();
    parts->port = 0;
    size_t colon = authority.rfind(':');
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // In "[::1]:389" the bracket closes at 4, so the port colon is at 5 and the host is "::1".
        colon = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1 : std::string::npos;
        parts->host = authority.substr(1, close - 1);
    } else {
        parts->host = authority.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        // At most five digits keep std::stoi within int, and refusing a written 0 below leaves 0
        // to mean that no port was given.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts->port = std::stoi(port);
        if (parts->port == 0 || parts->port > 65535)
            return false;
    }
    return !parts->host.empty() && parts->host.find_first_of("/?#@ ") == std::string::npos;
}

CADSI::CADSI(LdapSecurity security) : security_(std::move(security)) {}

CADSI::~CADSI() = default;

int CADSI::Load()
{
    loaded_ = true;
    return kADSIOk;
}

HResult CADSI::OpenObject(const std::string& path, const std::string& user, const std::string& password,
                          std::unique_ptr<CADsObject>* object)
{
    object->reset();
    LdapPath parts;
    if (!ParseLdapPath(path, &parts))
        return kHrBadPathname;
    auto connection = std::make_unique<CLdapDirectory>(security_);
    std::string reason;
    if (connection->Connect(parts.host, parts.port, &reason) != 0)
        return kHrServerDown;
    if (!user.empty()) {
        // An empty password would make an unauthenticated bind, which
        // proves nothing (RFC 4513, 5.1.2).
        if (password.empty())
            return kHrLogonFailure;
        int code = connection->SimpleBind(user, password);
        if (code == -1)
            ldap_get_option(connection->Handle(), LDAP_OPT_RESULT_CODE, &code);
        // A name that is no DN and that the directory does not take as an
        // account name is a refused logon, not a bad path.
        if (code == LDAP_INVALID_DN_SYNTAX)
            return kHrLogonFailure;
        if (code != LDAP_SUCCESS)
            return HResultFromLdap(code);
    }
    // Connecting and binding say nothing about the object, so this first read finds out whether it
    // exists; a missing objectClass still counts as found. On failure bound goes, and the
    // connection with it.
    auto bound = std::make_unique<CADsObject>(std::move(connection), parts.dn);
    std::string ignored;
    HResult read = bound->GetText("objectClass", &ignored);
    if (read != kHrOk && read != kHrPropertyNotFound)
        return read;
    *object = std::move(bound);
    return kHrOk;
}
