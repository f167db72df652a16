// The HTTP server of the web interface: the page tree's root, the template
// cache the pages share, the style names, the public URL and the request
// log. Requests that no prefix handler takes walk the page tree.
#pragma once

#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"
#include "host/login_throttle.h"
#include "net/http_server.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLog;
class CTemplate;
class CWebHandler;

class CHTTPInterface : public CHTTPServer {
public:
    static constexpr const char* kServerName = "HTTPInterface";
    // The form field or query item that carries an auto-login value.
    static constexpr const char* kAutoLoginField = "TWK_AUTOLOGIN";
    // Header lines of every answer of the page tree: no content sniffing,
    // no referrer sent to other sites, no framing by other sites.
    static constexpr const char* kPageHeaderLines =
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: same-origin\r\n"
        "Content-Security-Policy: frame-ancestors 'self'\r\n";

    explicit CHTTPInterface(int32_t connectionCount = 16, int32_t port = 80);
    ~CHTTPInterface() override;

    // The template of fileName from the cache, loaded (and cached) on first
    // use with the server's custom flag, load failures logged to log; null
    // when it does not load. An empty or null name gives a new template of
    // its own that is not cached (the caller owns it). Cached templates
    // belong to the server.
    CTemplate* GetTemplate(const char* fileName, CLog* log);
    // The cached template loaded from fileName (byte compare); null when
    // none is.
    CTemplate* CachedTemplate(const char* fileName) const;
    // Removes *page from the cache, deletes it and clears the caller's
    // pointer.
    void ReleaseTemplate(CTemplate** page);
    // Templates and static files are looked up first in the "my" copy of
    // their folder while on; a change re-checks every cached template.
    void SetCustomTemplates(bool on);
    // SetCustomTemplates(custom), then styles = "Default" and the name of
    // every "*.css" file in folder + "/css" but "default", its first letter
    // upper-cased.
    void LoadStyles(const char* folder, bool custom);

    // Answers a request no prefix handler took: 501 while there is no root;
    // otherwise keeps "wuiprf" as pathPrefix, splits the URL path at '/'
    // and '\' and dispatches the parts on the root. The status.
    int HandlePageRequest(CHTTPRequest* request, CSendBuffer* out);
    // The request's web session for the page tree: 0 with *session when a
    // session with a user is settled, else a negative login result with
    // *session null (but see below): -3 when the request named a session
    // ("secureid" cookie or posted field) that is unknown, expired or has
    // no user, -2 when it named none. With -3 or -2, a session without a
    // user (a visitor's, CreateAnonymousSession) that the "secureid" field
    // or query item names is given in *session for the public pages when
    // the request carries no login. A user's session comes only from the
    // cookie, or from the HTTP layer, which finds it by credentials (Basic,
    // Digest): never from an address, nor from a field another site could
    // post. Every lookup but an automatic refresh ("act=rfrsh")
    // touches the session. A POST with the login form's fields "TWK_USER"
    // and "TWK_PASS" (of its body only; trimmed) logs the user in before
    // any session the request names, and a good login ends the session the
    // cookie named. The password is looked at only where PasswordsAllowed
    // (else -10). An unknown user and a wrong password both answer -5 (or
    // -6 when the password does not begin with a lower-case letter) after
    // the same work, are counted against the client's address, logged as
    // Warning lines and passed to OnLoginFailed; an address with too many
    // failures answers -9 without its credentials being looked at. Without
    // "TWK_USER", an auto-login value "TWK_AUTOLOGIN" (form field, else
    // query item) that DecodeLoginValue accepts with loginKey logs its
    // (still active) user in; one it refuses counts as a failure, as above,
    // and names no user (-2, or -3 when a session was named). A good login
    // always makes a new session (kept when "TWK_LOGINKEEP" is not empty)
    // and is logged.
    virtual int ResolveSession(CHTTPRequest* request, CWebSession** session);
    // Draws code into a PNG image of width x height pixels (the
    // verification image of a page's form) and answers 1; 0 (nothing
    // drawn) here: the web interface's server draws it.
    virtual int MakeVerificationImage(const char* code, int32_t width, int32_t height, std::string& png);
    // A login from clientAddress failed; nothing here.
    virtual void OnLoginFailed(const char* clientAddress) { (void)clientAddress; }
    // Basic and Digest credentials count against the same failed logins as
    // the login form: a locked-out address has none of them checked.
    int MayCheckCredentials(const char* clientAddress) override;
    void OnCredentialsChecked(const char* clientAddress, int accepted) override;
    // An auto-login value for userName that expires loginValueLifetime
    // seconds from now; empty without a usable loginKey.
    std::string MakeLoginValue(const char* userName) const;

    // The root's OnSessionStart and OnSessionEnd; a session that begins is
    // remembered for the cookie of the current request's answer.
    void OnSessionStart(CWebSession* session) override;
    void OnSessionEnd(CWebSession* session) override;
    // HandlePageRequest with the session the HTTP layer found. The answer
    // gets the lines every page sends (kPageHeaderLines) and the "secureid"
    // cookie of the session settled for it when that session began with
    // this request (a login); when none settled, a cookie the request sent
    // is dropped.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override;

    // The bound on the bytes of static files each node keeps in memory.
    int64_t FileCacheBytes() const { return fileCacheBytes; }
    void SetFileCacheBytes(int64_t bytes) { fileCacheBytes = bytes; }

    CWebHandler* root = nullptr;  // not owned; null: every page request answers 501
    CStr url;                     // the public base URL of the web interface
    bool customTemplates = false;
    CStr adminAddress;
    CStr adminName;
    CLog* requestLog = nullptr;   // not owned; may be null
    CSZList styles;
    // The "wuiprf" parameter of the current request when it is a plain URL
    // path ("/" and URL path characters), else empty.
    CStr pathPrefix;
    CLoginThrottle loginThrottle;  // failed logins per client address
    // The key that signs auto-login values (webui:loginsecret); shorter than
    // kMinLoginKeyBytes, none is made or accepted.
    std::string loginKey;
    static constexpr int64_t kDefaultLoginValueLifetime = 72 * 3600;
    int64_t loginValueLifetime = kDefaultLoginValueLifetime;  // seconds

private:
    // Logs in userName with password for request (ResolveSession's login,
    // once the throttle let it through); a login result, with *session the
    // new session when 0.
    int Login(CHTTPRequest* request, const std::string& userName, const std::string& password,
              CWebSession** session);
    // Logs in the user an auto-login value names (ResolveSession's login
    // by "TWK_AUTOLOGIN"); a login result, with *session the new session
    // when 0. named: the request named a session that was not found.
    int AutoLogin(CHTTPRequest* request, const std::string& value, bool named, CWebSession** session);
    // Whether the user database knows userName (with activeOnly, as an
    // active user); name is the name it gives the user, else userName.
    bool FindUserName(const std::string& userName, bool activeOnly, std::string& name);
    // The failed login of userName ("" when none was named) from address:
    // counted against the address, passed to OnLoginFailed and logged with
    // why at Warning.
    void RecordFailedLogin(const char* address, const std::string& userName, const std::string& why);
    // The good login of the user named userName (as the database names it)
    // from address: a new session for request, kept when "TWK_LOGINKEEP"
    // is not empty, running scripts unless "javascript" (form field, else
    // query item) reads as off; the login recorded (RecordLogin). A login
    // result, with *session the new session when 0.
    int BeginSession(CHTTPRequest* request, const std::string& userName, const char* address, CWebSession** session);
    // Saves the client's address and the time of the login with the user's
    // record when userDB is the system's user database; a failed save is
    // logged.
    void RecordLogin(const std::string& userName, const char* address);

    struct CachedPage {
        std::string fileName;
        std::unique_ptr<CTemplate> page;
    };

    std::vector<CachedPage> templateCache;
    int64_t fileCacheBytes;
    CWebSession* layerSession = nullptr;     // the HTTP layer's session of the current request
    CWebSession* resolvedSession = nullptr;  // the session ResolveSession settled for it
    CWebSession* startedSession = nullptr;   // the session begun since the last page request ended
};
