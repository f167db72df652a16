// The system's client of an LDAP directory (OpenLDAP's client library):
// listing the users of a subtree as CDirectoryUser records and checking a
// password by binding as the user. Connections use StartTLS or ldaps with
// certificate verification unless plain LDAP is asked for by a setting.
#pragma once

#include "users/directory/directory_user.h"

#include <memory>
#include <string>
#include <vector>

class CLog;
struct ldap;
struct ldapmsg;

// How a directory connection is secured.
enum class LdapTransport : int {
    StartTls = 0,  // ldap:// upgraded with StartTLS before any bind
    Ldaps = 1,     // TLS from the first byte
    Plain = 2,     // no TLS; only by an explicit setting, logged as a warning
};

struct LdapSecurity {
    LdapTransport transport = LdapTransport::StartTls;
    // Certificates are verified unless this is cleared.
    bool verifyCertificate = true;
    // Trusted certificates (PEM); empty: the system's.
    std::string caFile;
    // How long a bind may wait for its answer.
    int bindWaitMs = 5000;
    // Where the plain-LDAP warning goes; not owned, may be null.
    CLog* log = nullptr;
};

class CLdapDirectory {
public:
    explicit CLdapDirectory(LdapSecurity security = {});
    CLdapDirectory(const CLdapDirectory&) = delete;
    CLdapDirectory& operator=(const CLdapDirectory&) = delete;
    // Closes the connection.
    virtual ~CLdapDirectory();

    // Opens the URL made of host and port ("ldap://host" for 389, else with
    // the port; "ldaps://" under that transport) through Open.
    int Connect(const std::string& host, int port, std::string* error);
    // Makes the handle for url, sets the size and time limits and protocol
    // version 3, and secures the connection as set. kLdapOk, or kLdapFailed
    // with the reason.
    int Open(const std::string& url, std::string* error);
    // A simple bind; kLdapFailed with "LDAP Bind failure: <reason>" when refused, failed
    // or unanswered within the bind wait.
    int Bind(const std::string& dn, const std::string& password, std::string* error);
    // The LDAP result code of a simple bind (0 = success, kLdapFailed no answer).
    int SimpleBind(const std::string& dn, const std::string& password);
    // Scope kind 1 = subtree, 2 = one level, else the base object. Keeps the
    // result for the entry readers. kLdapOk, or kLdapFailed with the reason.
    int Search(const std::string& base, int scopeKind, const std::string& filter,
               const std::vector<std::string>* attributes, std::string* error);
    // Number of entries of the kept result.
    int CountEntries() const;
    // The entries of the kept result (owned by it).
    std::vector<ldapmsg*> Entries() const;
    std::string GetDN(ldapmsg* entry) const;
    // Every value of the attribute; empty when missing.
    std::vector<std::string> GetValues(ldapmsg* entry, const char* attribute) const;
    // The first value; "" when missing.
    std::string FirstValue(ldapmsg* entry, const char* attribute) const;

    // Connects, binds as bindDN and lists the subtree's entries matching
    // filter that carry a user name (sAMAccountName, mailNickName, uid or
    // cn). 0 with at least one user, else -1 with "No suitable users found"
    // or the failing step's reason.
    int ListUsers(const std::string& baseDN, const std::string& host, int port, const std::string& bindDN,
                  const std::string& bindPassword, const std::string& filter,
                  std::vector<std::unique_ptr<CDirectoryUser>>* users, std::string* message,
                  const std::vector<std::string>& extraAttributes);
    // Binds on host:port as bindName with password: kLdapOk when accepted,
    // kLdapFailed when not, kLdapNoHost without a host ("LDAP Missing valid
    // hostname").
    int Authenticate(const std::string& host, int port, const std::string& bindName, const std::string& password,
                     std::string* message);

    // Unbinds and drops the connection and the kept result; again: nothing.
    void Close();
    // The library's handle for requests this class does not make (paged
    // and sorted searches, modifications); null when not connected.
    ldap* Handle() const { return handle_; }

    int timeLimit = 600;
    int sizeLimit = 0xFFFFFF;

private:
    void FreeResult();

    LdapSecurity security_;
    ldap* handle_ = nullptr;
    ldapmsg* result_ = nullptr;
};
