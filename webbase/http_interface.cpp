// The HTTP server of the web interface: template cache, styles and the
// page-tree dispatch of requests no prefix handler took.
#include "webbase/http_interface.h"

#include "webbase/login_value.h"
#include "webbase/session_cookie.h"
#include "webbase/web_login_result.h"
#include "webbase/static_file_cache.h"
#include "webbase/web_handler.h"
#include "core/logs/log.h"
#include "core/service/template.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "net/auth_user_db.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <strings.h>

namespace {

// Whether a "wuiprf" value may go into the links of a page: a path that
// begins with exactly one '/' (so no "//host"), of URL path characters only
// (no quote, blank or angle bracket), without "@" or "http" in any case.
bool IsPlainPathPrefix(std::string_view text)
{
    if (text.empty() || text[0] != '/' || (text.size() > 1 && text[1] == '/'))
        return false;
    static constexpr std::string_view kAllowed = "-._~/%+,;=:!$*";
    // An '@' is refused here because kAllowed lacks it. The cast matters: isalnum is undefined for
    // a negative char, which a byte above 127 can be.
    for (const char c : text)
        if (!isalnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string_view::npos)
            return false;
    // strcasestr needs a terminated string, which a view does not promise, hence the copy.
    // "/a/HTTP:x" passes the character test and is refused here.
    return !strcasestr(std::string(text).c_str(), "http");
}

// The form field name, else the query item, URL-decoded and trimmed; empty
// when neither is there.
std::string FieldOrQueryItem(CHTTPRequest* request, const char* name)
{
    const int length = static_cast<int>(strlen(name));
    const char* value = request->GetFormField(length, name, 1);
    // Only a missing field falls back to the query; a field posted empty still wins and gives an
    // empty result.
    if (!value)
        value = request->GetParam(length, name, 1);
    return std::string(TrimmedView(value ? value : ""));
}

// The login field name of a POST's body, URL-decoded and trimmed; empty when
// there is none. Passwords come only so: an address is kept in logs, histories
// and Referer headers, and any page can make a browser follow a link.
std::string LoginField(CHTTPRequest* request, const char* name)
{
    if (!request->method.data || strcmp(request->method.data, "POST") != 0)
        return {};
    const char* value = request->GetFormField(static_cast<int>(strlen(name)), name, 1);
    return std::string(TrimmedView(value ? value : ""));
}

}  // namespace

CHTTPInterface::CHTTPInterface(int32_t connectionCount, int32_t port)
    : CHTTPServer(kServerName, connectionCount, port), fileCacheBytes(CStaticFileCache::kDefaultMaxBytes)
{
}

CHTTPInterface::~CHTTPInterface()
{
    root = nullptr;
}

CTemplate* CHTTPInterface::GetTemplate(const char* fileName, CLog* log)
{
    // This template stays outside the cache, so ReleaseTemplate reaches its delete branch for it.
    if (!fileName || !*fileName)
        return new CTemplate(customTemplates);
    if (CTemplate* cached = CachedTemplate(fileName))
        return cached;
    auto page = std::make_unique<CTemplate>(customTemplates);
    // A failed load leaves no cache entry, so a later call for the same name tries again.
    if (!page->Load(fileName, log))
        return nullptr;
    // The cache holds each template through a unique_ptr, so pointers handed out earlier stay
    // valid when the vector grows.
    templateCache.push_back(CachedPage{fileName, std::move(page)});
    return templateCache.back().page.get();
}

CTemplate* CHTTPInterface::CachedTemplate(const char* fileName) const
{
    if (!fileName)
        return nullptr;
    for (const CachedPage& cached : templateCache)
        if (cached.fileName == fileName)
            return cached.page.get();
    return nullptr;
}

void CHTTPInterface::ReleaseTemplate(CTemplate** page)
{
    if (!page || !*page)
        return;
    // The match is by pointer, not by file name. Erasing an entry destroys its unique_ptr and with
    // it the template; a template that GetTemplate made for an empty name is not found here and is
    // deleted directly. Other holders of the same cached pointer must drop it before this call.
    const auto it = std::find_if(templateCache.begin(), templateCache.end(),
                                 [page](const CachedPage& cached) { return cached.page.get() == *page; });
    if (it != templateCache.end())
        templateCache.erase(it);
    else
        delete *page;
    *page = nullptr;
}

void CHTTPInterface::SetCustomTemplates(bool on)
{
    if (on == customTemplates)
        return;
    customTemplates = on;
    // The template objects are kept and initialised again in place, so pointers that callers hold
    // stay valid. The flag is set before Init so that Init runs under the new setting.
    for (CachedPage& cached : templateCache) {
        cached.page->SetCustom(on);
        cached.page->Init();
    }
}

void CHTTPInterface::LoadStyles(const char* folder, bool custom)
{
    SetCustomTemplates(custom);
    styles.RemoveAll();
    styles.AddCopy("Default");
    std::vector<std::string> names;
    std::error_code error;
    const std::filesystem::path cssFolder = std::filesystem::path(folder ? folder : "") / "css";
    // With the error argument, a css folder that is missing or cannot be opened gives an empty
    // loop instead of an exception, and the list keeps just "Default".
    for (const auto& entry : std::filesystem::directory_iterator(cssFolder, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != ".css")
            continue;
        std::string name = entry.path().stem().string();
        // "Default" is already the first entry, so its file must not add it again. The empty test
        // protects the access to name[0] below.
        if (name == "default" || name.empty())
            continue;
        name[0] = AsciiToUpper(name[0]);
        names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted, after their first letters were
    // raised. Files "dark.css" and "blue.css" give Default, Blue, Dark.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        styles.AddCopy(name.c_str());
}

int CHTTPInterface::ResolveSession(CHTTPRequest* request, CWebSession** session)
{
    *session = nullptr;
    resolvedSession = nullptr;
    const std::string cookie = SessionCookieValue(request);
    // A login posted goes before any session the request carries: a good
    // one always starts a new session.
    const std::string userName = LoginField(request, "TWK_USER");
    // The cookie's session is looked up even when a login was posted, because a good login has to
    // end it further down.
    CWebSession* cookieSession = cookie.empty() ? nullptr : FindSession(cookie.c_str(), TouchesSession(request));
    if (userName.empty()) {
        if (cookieSession && cookieSession->HasUser())
            resolvedSession = cookieSession;
        // The session the HTTP layer passed to HandleRequest counts only when the cookie led to no
        // session with a user.
        if (!resolvedSession && layerSession && layerSession->HasUser())
            resolvedSession = layerSession;
        if (resolvedSession) {
            *session = resolvedSession;
            return 0;
        }
    }
    // Only the presence of "secureid" in the form matters here: it selects between the two "no
    // user" results and does not pick a user's session.
    const bool named = !cookie.empty() || request->GetFormField(8, "secureid", 0);
    const std::string autoLogin = userName.empty() ? FieldOrQueryItem(request, kAutoLoginField) : std::string();
    if (userName.empty() && autoLogin.empty()) {
        // A visitor's session (made for a page's verification code) serves
        // the public pages; it logs nobody in.
        *session = FindAnonymousSession(request);
        return named ? kWebLoginSessionInvalid : kWebLoginNoCredentials;
    }
    const char* address = request->clientAddress.data ? request->clientAddress.data : "";
    // The lock is tested before the password or the auto-login value is examined, so a locked
    // address costs no database or decoding work.
    if (loginThrottle.IsLocked(address)) {
        if (requestLog && requestLog->Passes(kLogWarning, kLogVerbose))
            requestLog->Write(kLogWarning, kLogVerbose,
                              ("User '" + userName + "' attempted to log in via HTTP: too many failed logins from " +
                               address)
                                  .c_str());
        return kWebLoginThrottled;
    }
    // An auto-login carries no password, so it branches off before the PasswordsAllowed test.
    if (userName.empty())
        return AutoLogin(request, autoLogin, named, session);
    // A password goes where Basic credentials may: over TLS or from this
    // machine, unless plain connections are allowed.
    if (!PasswordsAllowed(request)) {
        if (requestLog && requestLog->Passes(kLogWarning, kLogVerbose))
            requestLog->Write(kLogWarning, kLogVerbose,
                              ("User '" + userName + "' attempted to log in via HTTP: a password is taken only " +
                               "over TLS or from this machine, not from " + address)
                                  .c_str());
        return kWebLoginNeedsSecureConnection;
    }
    // The password is read from the request only now, after the throttle and the connection test
    // have let the login through.
    const int result = Login(request, userName, LoginField(request, "TWK_PASS"), session);
    // The session the browser held before (another user's, or one handed
    // to it) ends with the login.
    if (result == kWebLoginOk && cookieSession && cookieSession != *session)
        RemoveSession(&cookieSession);
    return result;
}

std::string CHTTPInterface::MakeLoginValue(const char* userName) const
{
    // The lifetime is added to the current time in seconds: with the default of 72 * 3600 =
    // 259200, a value made at 1000000 expires at 1259200.
    return EncodeLoginValue(userName ? userName : "", Now() + loginValueLifetime, loginKey);
}

int CHTTPInterface::Login(CHTTPRequest* request, const std::string& userName, const std::string& password,
                          CWebSession** session)
{
    const char* address = request->clientAddress.data ? request->clientAddress.data : "";
    std::string name;
    // For an unknown user FindUserName puts the typed name into name, so Authenticate below still
    // has a name to work on.
    const bool known = FindUserName(userName, false, name);
    CBinStr reason;
    // An unknown name is checked all the same, so that its refusal takes
    // the time of a wrong password and tells nobody which names exist.
    const bool accepted = userDB && userDB->Authenticate(name.c_str(), password.c_str(), &reason, nullptr) == 0;
    if (!known || !accepted) {
        // The precise reason goes to the log alone; the caller gets one of the two wrong-password
        // results, whether or not the name exists.
        RecordFailedLogin(address, userName,
                          !known                ? "no such user"
                          : reason.length > 0 ? std::string(reason.data, static_cast<size_t>(reason.length))
                                              : "wrong password");
        // The result hints at a caps lock when the first character is not a to z: "Secret" and
        // "1abc" give kWebLoginWrongPasswordCaps, while "secret" and an empty password give
        // kWebLoginWrongPassword.
        const bool lowerFirst = !password.empty() && password[0] >= 'a' && password[0] <= 'z';
        return !password.empty() && !lowerFirst ? kWebLoginWrongPasswordCaps : kWebLoginWrongPassword;
    }
    return BeginSession(request, name, address, session);
}

int CHTTPInterface::AutoLogin(CHTTPRequest* request, const std::string& value, bool named, CWebSession** session)
{
    const char* address = request->clientAddress.data ? request->clientAddress.data : "";
    const int noUser = named ? kWebLoginSessionInvalid : kWebLoginNoCredentials;
    std::string userName;
    // userName is used only after kLoginValueOk. The refusals log an empty name, since no user has
    // been established at that point.
    switch (DecodeLoginValue(value, loginKey, Now(), userName)) {
    case kLoginValueOk:
        break;
    case kLoginValueExpired:
        RecordFailedLogin(address, "", "the auto-login link has expired");
        return noUser;
    default:
        RecordFailedLogin(address, "", "the auto-login link is not valid");
        return noUser;
    }
    std::string name;
    // A valid signature is not enough: the user is looked up again as active, so a value issued
    // earlier stops working once the user is deactivated.
    if (!FindUserName(userName, true, name)) {
        RecordFailedLogin(address, userName, "the auto-login link names no active user");
        return noUser;
    }
    return BeginSession(request, name, address, session);
}

bool CHTTPInterface::FindUserName(const std::string& userName, bool activeOnly, std::string& name)
{
    CUser* record = nullptr;
    const bool found =
        userDB && userDB->FindUser(userName.c_str(), &record, activeOnly ? 1 : 0) == CUserDB::kFound && record;
    // The name is copied out before DeleteRecord gives the record back. The record is released
    // whenever one was handed out, even if the lookup did not count as found.
    name = found ? record->GetName() : userName;
    if (record)
        userDB->DeleteRecord(&record);
    return found;
}

void CHTTPInterface::RecordFailedLogin(const char* address, const std::string& userName, const std::string& why)
{
    // The failure is counted first, so an override of OnLoginFailed sees the throttle already
    // updated.
    loginThrottle.RecordFailure(address);
    OnLoginFailed(address);
    if (requestLog && requestLog->Passes(kLogWarning, kLogVerbose))
        requestLog->Write(kLogWarning, kLogVerbose,
                          ("User '" + userName + "' attempted to log in via HTTP: " + why).c_str());
}

int CHTTPInterface::MayCheckCredentials(const char* clientAddress)
{
    // A null address becomes the empty string, as in ResolveSession, so both ways of logging in
    // consult the throttle under the same key.
    return loginThrottle.IsLocked(clientAddress ? clientAddress : "") ? 0 : 1;
}

void CHTTPInterface::OnCredentialsChecked(const char* clientAddress, int accepted)
{
    const char* address = clientAddress ? clientAddress : "";
    // A refusal here is counted and reported like one from the login form, but writes no log line
    // of its own.
    if (accepted) {
        loginThrottle.RecordSuccess(address);
        return;
    }
    loginThrottle.RecordFailure(address);
    OnLoginFailed(address);
}

void CHTTPInterface::RecordLogin(const std::string& userName, const char* address)
{
    // Only the system's user database keeps logins; another CUserDB (one
    // that only checks passwords) has nowhere to keep them.
    CUserDatabase* users = dynamic_cast<CUserDatabase*>(userDB);
    // A null result, whether from another kind of database or from a user not found, skips the
    // recording; the login itself goes on.
    std::unique_ptr<CUserRecord> record = users ? users->FindRecord(userName.c_str(), true) : nullptr;
    if (!record)
        return;
    record->SetIPText(address);
    record->SetLoginTime(Now());
    // An unchanged record is not written back, which spares a save.
    if (!record->IsModified())
        return;
    // A failed save is only logged: BeginSession has already made the session and does not learn
    // of it.
    if (users->SaveUser(record.get(), true, false) != 1 && requestLog && requestLog->Passes(kLogError, kLogGeneral))
        requestLog->Write(kLogError, kLogGeneral, ("User " + userName + ": the login could not be saved").c_str());
}

int CHTTPInterface::BeginSession(CHTTPRequest* request, const std::string& userName, const char* address,
                                 CWebSession** session)
{
    // The throttle hears of the success as soon as the credentials are accepted, even if
    // CreateSession then fails and the login answers kWebLoginSessionInvalid.
    loginThrottle.RecordSuccess(address);
    CWebSession* made = nullptr;
    if (CreateSession(userName.c_str(), address, &made) != 0)
        return kWebLoginSessionInvalid;
    // Any text left after trimming turns keep on, so "0" does so as well.
    made->keep = FieldOrQueryItem(request, "TWK_LOGINKEEP").empty() ? 0 : 1;
    const std::string javascript = FieldOrQueryItem(request, "javascript");
    // A missing or empty item means scripts are on; they are off only when ParseBool gives 0 for
    // the text.
    made->javascript = javascript.empty() || ParseBool(javascript.c_str()) != 0;
    RecordLogin(userName, address);
    if (requestLog && requestLog->Passes(kLogMessage, kLogVerbose))
        requestLog->Write(kLogMessage, kLogVerbose, ("User " + userName + " logged in via HTTP").c_str());
    // The cookie goes out even where a server's own OnSessionStart does
    // not call this one.
    startedSession = made;
    // Both members point at the new session, which is the condition HandleRequest tests for
    // sending the cookie.
    resolvedSession = made;
    *session = made;
    return kWebLoginOk;
}

int CHTTPInterface::MakeVerificationImage(const char*, int32_t, int32_t, std::string&)
{
    return 0;
}

void CHTTPInterface::OnSessionStart(CWebSession* session)
{
    startedSession = session;
    if (root)
        root->OnSessionStart(session);
}

void CHTTPInterface::OnSessionEnd(CWebSession* session)
{
    // The request's pointers to the ending session are cleared before the root is told, so neither
    // the root's handler nor the rest of HandleRequest can reach it through them. This matters
    // when a login ends the old session in the middle of a request.
    if (session == layerSession)
        layerSession = nullptr;
    if (session == resolvedSession)
        resolvedSession = nullptr;
    if (session == startedSession)
        startedSession = nullptr;
    if (root)
        root->OnSessionEnd(session);
}

int CHTTPInterface::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int*)
{
    // ResolveSession reads this member while the page tree runs. The session members describe a
    // single request, so calls must not overlap. startedSession is not reset here, because a
    // session may have begun for this request before the call.
    layerSession = session;
    resolvedSession = nullptr;
    const int status = HandlePageRequest(request, out);
    // An answer with neither text nor a source has no header to extend and is left alone.
    if (out->text.length > 0 || out->source) {
        std::string lines = kPageHeaderLines;
        // The cookie is sent only when the settled session is also the one just started; a request
        // that continues an older session gets no cookie line. A visitor's session leaves
        // resolvedSession null, so a cookie sent along with it is dropped.
        if (resolvedSession && resolvedSession == startedSession)
            lines += SessionCookieLine(resolvedSession, request->secure != 0);
        else if (!resolvedSession && !SessionCookieValue(request).empty())
            lines += SessionCookieLine(nullptr, request->secure != 0);
        // An answer that waits on slow work is written whole by its source.
        if (out->text.length > 0)
            InsertHeaderLines(out->text, 0, lines);
        else
            out->source->AddHeaderLines(lines);
    }
    // Cleared after the cookie decision so that the next request does not inherit a session from
    // this one.
    layerSession = nullptr;
    resolvedSession = nullptr;
    startedSession = nullptr;
    return status;
}

int CHTTPInterface::HandlePageRequest(CHTTPRequest* request, CSendBuffer* out)
{
    if (!root)
        return 501;
    // The prefix is emptied first, since the member outlives the request and an absent or refused
    // "wuiprf" would otherwise leave the previous one in force.
    pathPrefix.Set(0, "");
    const char* prefix = request->GetParam(6, "wuiprf", 1);
    if (prefix && IsPlainPathPrefix(prefix))
        pathPrefix.Set(static_cast<int32_t>(strlen(prefix)), prefix);
    request->ParseURL();
    const char* urlPath = request->url.data ? request->url.data : "";
    root->PreDispatch(urlPath);
    WebPathParts parts;
    std::string_view rest(urlPath, request->url.length);
    // Each round takes the text up to the next separator, and a cut at 0 is an empty part that is
    // skipped. "/a//b\c/" gives a, b, c; "/" gives no parts, and the root is dispatched with an
    // empty list.
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of("/\\");
        if (cut != 0)
            parts.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return root->DispatchPath(parts, request->clientAddress.data, request, out);
}
