/*
 * Talks to an LDAP server through one connection, held in handle_, and keeps one search result at
 * a time in result_. Connect builds a URL and Open turns it into a secured handle; Bind must then
 * succeed before Search is of use, and the entry readers work on what Search kept. ListUsers and
 * Authenticate run these steps in order and stop at the first failure, passing its reason on. Both
 * leave the connection open, bound as the given user, until Close, the next Open or the
 * destructor.
 */
#include "users/directory/ldap_directory.h"

#include "core/logs/log.h"
#include "users/directory/adsi_result.h"

#include <ldap.h>

#include <sys/time.h>

namespace {

// Splits the wait into whole seconds and the rest in microseconds: 5000 gives 5 s and 0, 600100
// gives 600 s and 100000.
timeval MillisecondsToTimeval(int milliseconds)
{
    timeval wait{};
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    return wait;
}

// Turns a result code into text. -1 says only that the call failed, so the code stored in the
// handle is read in its place; this is how the time-out that SimpleBind stores there reaches the
// message of Bind.
std::string HandleErrorText(LDAP* handle, int code)
{
    if (handle && code == -1)
        ldap_get_option(handle, LDAP_OPT_RESULT_CODE, &code);
    return ldap_err2string(code);
}

}  // namespace

CLdapDirectory::CLdapDirectory(LdapSecurity security) : security_(std::move(security)) {}

CLdapDirectory::~CLdapDirectory()
{
    Close();
}

int CLdapDirectory::Connect(const std::string& host, int port, std::string* error)
{
    std::string scheme = security_.transport == LdapTransport::Ldaps ? "ldaps://" : "ldap://";
    int standard = security_.transport == LdapTransport::Ldaps ? 636 : 389;
    std::string url = scheme + host;
    if (port != standard && port > 0)
        url += ":" + std::to_string(port);
    return Open(url, error);
}

int CLdapDirectory::Open(const std::string& url, std::string* error)
{
    // Drops the earlier handle and result first, so one object can be connected again and again
    // without leaking.
    Close();
    LDAP* handle = nullptr;
    // Only parses the URL and makes the handle; nothing is sent yet. Without StartTLS an
    // unreachable server therefore shows up at the bind, not here.
    int code = ldap_initialize(&handle, url.c_str());
    if (code != LDAP_SUCCESS || !handle) {
        if (error)
            *error = handle ? ldap_err2string(code) : "LDAP not initialized";
        if (handle)
            ldap_unbind_ext_s(handle, nullptr, nullptr);
        return kLdapFailed;
    }
    // Kept before the TLS steps, so that Close frees it when StartTLS fails. A handle that is not
    // null thus does not prove a usable connection; the return value does.
    handle_ = handle;
    int version = LDAP_VERSION3;
    ldap_set_option(handle_, LDAP_OPT_SIZELIMIT, &sizeLimit);
    ldap_set_option(handle_, LDAP_OPT_TIMELIMIT, &timeLimit);
    ldap_set_option(handle_, LDAP_OPT_PROTOCOL_VERSION, &version);
    // An unreachable server fails within the bind wait, not the system's
    // connect time-out.
    timeval connectWait = MillisecondsToTimeval(security_.bindWaitMs);
    ldap_set_option(handle_, LDAP_OPT_NETWORK_TIMEOUT, &connectWait);
    // Bounds the StartTLS exchange too, so a silent server cannot hold a login.
    ldap_set_option(handle_, LDAP_OPT_TIMEOUT, &connectWait);

    if (security_.transport == LdapTransport::Plain) {
        if (security_.log)
            security_.log->Write(kLogWarning, 2, ("LDAP without TLS to " + url).c_str());
        return 0;
    }
    int demand = security_.verifyCertificate ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
    ldap_set_option(handle_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (!security_.caFile.empty())
        ldap_set_option(handle_, LDAP_OPT_X_TLS_CACERTFILE, security_.caFile.c_str());
    int isServer = 0;
    // Must come after the other TLS options: it builds a new client context from them, and without
    // it this handle could go on with a context made before they were set.
    ldap_set_option(handle_, LDAP_OPT_X_TLS_NEWCTX, &isServer);
    if (security_.transport == LdapTransport::StartTls) {
        // The upgrade happens before any bind, so the password never travels ahead of TLS. With
        // ldaps the handshake waits until the first request.
        code = ldap_start_tls_s(handle_, nullptr, nullptr);
        if (code != LDAP_SUCCESS) {
            if (error)
                *error = std::string("LDAP StartTLS failure: ") + ldap_err2string(code);
            return kLdapFailed;
        }
    }
    return 0;
}

int CLdapDirectory::SimpleBind(const std::string& dn, const std::string& password)
{
    if (!handle_)
        return kLdapFailed;
    berval credentials{};
    credentials.bv_val = const_cast<char*>(password.c_str());
    credentials.bv_len = password.size();
    int messageId = 0;
    // Sent without waiting, because the wait for the answer is bounded below by bindWaitMs. A code
    // returned here means that the request itself could not be sent.
    int code = ldap_sasl_bind(handle_, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, &messageId);
    if (code != LDAP_SUCCESS)
        return code;
    timeval wait = MillisecondsToTimeval(security_.bindWaitMs);
    LDAPMessage* answer = nullptr;
    int type = ldap_result(handle_, messageId, LDAP_MSG_ALL, &wait, &answer);
    if (type <= 0) {
        // 0 means that no answer came in time, -1 that the wait failed. After a time-out the
        // request is abandoned, and LDAP_TIMEOUT is stored afterwards so that the abandon call
        // cannot replace it before HandleErrorText reads it.
        if (type == 0) {
            ldap_abandon_ext(handle_, messageId, nullptr, nullptr);
            int timeout = LDAP_TIMEOUT;
            ldap_set_option(handle_, LDAP_OPT_RESULT_CODE, &timeout);
        }
        return kLdapFailed;
    }
    if (type != LDAP_RES_BIND) {
        ldap_msgfree(answer);
        return type;
    }
    int result = LDAP_OTHER;
    // Two codes come back: parsed tells whether the answer could be read, result what the server
    // decided. The final 1 makes the library free answer, so it must not be freed again.
    int parsed = ldap_parse_result(handle_, answer, &result, nullptr, nullptr, nullptr, nullptr, 1);
    return parsed == LDAP_SUCCESS ? result : parsed;
}

int CLdapDirectory::Bind(const std::string& dn, const std::string& password, std::string* error)
{
    int code = SimpleBind(dn, password);
    if (code == LDAP_SUCCESS)
        return 0;
    if (error)
        *error = "LDAP Bind failure: " + HandleErrorText(handle_, code);
    return kLdapFailed;
}

void CLdapDirectory::FreeResult()
{
    if (result_)
        ldap_msgfree(result_);
    result_ = nullptr;
}

int CLdapDirectory::Search(const std::string& base, int scopeKind, const std::string& filter,
                           const std::vector<std::string>* attributes, std::string* error)
{
    if (!handle_)
        return kLdapFailed;
    // Entries handed out from the previous search die here, so callers must be done with them.
    FreeResult();
    int scope = scopeKind == 1 ? LDAP_SCOPE_SUBTREE : scopeKind == 2 ? LDAP_SCOPE_ONELEVEL : LDAP_SCOPE_BASE;
    std::vector<char*> names;
    if (attributes) {
        for (const std::string& name : *attributes)
            names.push_back(const_cast<char*>(name.c_str()));
        // The library reads the names up to a null pointer. They point into the caller's strings,
        // which must stay unchanged during the search. Without a list, all user attributes are
        // asked for.
        names.push_back(nullptr);
    }
    // The wait runs slightly past the limit: 600 s gives 600100 ms. timeLimit must stay at or
    // below 2147483, or the product no longer fits an int.
    timeval wait = MillisecondsToTimeval(timeLimit * 1000 + 100);
    // The 50000 applies to this search in place of the handle's size limit.
    int code = ldap_search_ext_s(handle_, base.c_str(), scope, filter.empty() ? nullptr : filter.c_str(),
                                 attributes ? names.data() : nullptr, 0, nullptr, nullptr, &wait, 50000, &result_);
    // Hitting the size limit counts as success, and the entries received so far are kept. Other
    // failures may also leave a partial result, which is freed.
    if (code != LDAP_SUCCESS && code != LDAP_SIZELIMIT_EXCEEDED) {
        FreeResult();
        if (error)
            *error = ldap_err2string(code);
        return kLdapFailed;
    }
    return 0;
}

int CLdapDirectory::CountEntries() const
{
    return handle_ && result_ ? ldap_count_entries(handle_, result_) : 0;
}

std::vector<ldapmsg*> CLdapDirectory::Entries() const
{
    // The pointers belong to result_ and are valid until the next Search, Open or Close.
    std::vector<ldapmsg*> entries;
    if (!handle_ || !result_)
        return entries;
    for (LDAPMessage* entry = ldap_first_entry(handle_, result_); entry; entry = ldap_next_entry(handle_, entry))
        entries.push_back(entry);
    return entries;
}

std::string CLdapDirectory::GetDN(ldapmsg* entry) const
{
    if (!handle_ || !entry)
        return {};
    char* dn = ldap_get_dn(handle_, entry);
    std::string text = dn ? dn : "";
    ldap_memfree(dn);
    return text;
}

std::vector<std::string> CLdapDirectory::GetValues(ldapmsg* entry, const char* attribute) const
{
    std::vector<std::string> values;
    if (!handle_ || !entry)
        return values;
    // Values are copied by length, so binary ones with zero bytes arrive whole.
    berval** found = ldap_get_values_len(handle_, entry, attribute);
    for (int i = 0; found && found[i]; i++)
        values.emplace_back(found[i]->bv_val, found[i]->bv_len);
    ldap_value_free_len(found);
    return values;
}

std::string CLdapDirectory::FirstValue(ldapmsg* entry, const char* attribute) const
{
    std::vector<std::string> values = GetValues(entry, attribute);
    return values.empty() ? std::string() : values.front();
}

int CLdapDirectory::ListUsers(const std::string& baseDN, const std::string& host, int port,
                              const std::string& bindDN, const std::string& bindPassword, const std::string& filter,
                              std::vector<std::unique_ptr<CDirectoryUser>>* users, std::string* message,
                              const std::vector<std::string>& extraAttributes)
{
    std::string reason;
    int result = Connect(host, port, &reason);
    if (result == 0)
        result = Bind(bindDN, bindPassword, &reason);
    if (result == 0)
        result = Search(baseDN, 1, filter, nullptr, &reason);
    if (result != 0) {
        if (message)
            *message = reason;
        return result;
    }
    // Starts as a failure and turns to 0 with the first user added, so a search without usable
    // entries ends with this reason.
    result = -1;
    reason = "No suitable users found";
    for (ldapmsg* entry : Entries()) {
        std::string userName;
        // The first attribute with a value wins; an entry with none of them is skipped.
        for (const char* attribute : {"samAccountName", "mailNickName", "uid", "cn"}) {
            userName = FirstValue(entry, attribute);
            if (!userName.empty())
                break;
        }
        if (userName.empty())
            continue;
        std::string email = FirstValue(entry, "mail");
        // The order of the two checks matters: "SMTP:sip:x" becomes "x", but "sip:smtp:x" becomes
        // "smtp:x".
        if (email.size() >= 5 && strncasecmp(email.c_str(), "smtp:", 5) == 0)
            email.erase(0, 5);
        if (email.size() >= 4 && strncasecmp(email.c_str(), "sip:", 4) == 0)
            email.erase(0, 4);
        auto user = std::make_unique<CDirectoryUser>(userName, FirstValue(entry, "cn"), GetDN(entry),
                                                     FirstValue(entry, "description"), email);
        // cn and uid often hold plain names; AddAliases keeps only the values that are addresses,
        // so such names drop out.
        for (const char* attribute : {"otherMailbox", "cn", "uid", "rfc822Mailbox", "proxyAddresses"})
            user->AddAliases(GetValues(entry, attribute));
        // A missing attribute is still recorded, with an empty value, and only the first of
        // several values is taken.
        for (const std::string& attribute : extraAttributes)
            user->SetAttribute(attribute, FirstValue(entry, attribute.c_str()));
        users->push_back(std::move(user));
        result = 0;
        reason.clear();
    }
    if (message)
        *message = reason;
    return result;
}

int CLdapDirectory::Authenticate(const std::string& host, int port, const std::string& bindName,
                                 const std::string& password, std::string* message)
{
    if (host.empty()) {
        if (message)
            *message = "LDAP Missing valid hostname";
        return kLdapNoHost;
    }
    // An empty password would make an anonymous bind, which proves nothing.
    if (password.empty() || bindName.empty()) {
        if (message)
            *message = "No password";
        return kLdapFailed;
    }
    std::string reason;
    // On success reason stays empty, so message is cleared.
    int result = Connect(host, port, &reason);
    if (result == 0)
        result = Bind(bindName, password, &reason);
    if (message)
        *message = reason;
    return result == 0 ? kLdapOk : kLdapFailed;
}

void CLdapDirectory::Close()
{
    FreeResult();
    if (handle_)
        ldap_unbind_ext_s(handle_, nullptr, nullptr);
    // Makes a second Close, such as the destructor's, do nothing.
    handle_ = nullptr;
}
