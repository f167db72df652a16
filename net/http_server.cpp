/*
 * Each request goes through Dispatch, which checks its credentials, offers it to the handlers in
 * turn, falls back to HandleRequest and replaces the result with a 401 challenge when a login is
 * asked for. Basic and Digest logins are verified against one fixed account or the user database
 * and end in a session kept in the sessions map, which owns it. Sessions are found again by
 * cookie, by nonce or by user and address, and these lookups pass through FindSessionByName, where
 * expired sessions and those of vanished users are ended. The lookups return borrowed pointers,
 * which die with the map entry, so a session must be taken out through RemoveSession.
 */
#include "net/http_server.h"

#include "foundation/codecs/base64.h"
#include "net/auth_user_db.h"
#include "net/digest_nonces.h"
#include "net/http_connection.h"
#include "net/http_header_params.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/ip_text.h"
#include "net/net_result.h"
#include "net/send_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <openssl/crypto.h>
#include <string_view>
#include <strings.h>

namespace {

// Whether two texts are equal, in time that does not depend on where they
// differ.
bool SameSecret(const char* a, const char* b)
{
    // The lengths are compared first because CRYPTO_memcmp reads length bytes from both texts and
    // would run past the end of a shorter one.
    size_t length = strlen(a);
    return length == strlen(b) && CRYPTO_memcmp(a, b, length) == 0;
}

// The session id text of a request parameter, cut at its first '&', CR,
// LF, blank or ';'.
void CutId(const char* value, CStr& out)
{
    // A null value leaves out empty. "ab12&x=1" gives "ab12".
    out.Set(0, "");
    if (value)
        out.Set(static_cast<int32_t>(strcspn(value, "&\r\n ;")), value);
}

// The client's address a session was made for.
std::string_view AddressOf(const CWebSession& session)
{
    // A string_view must not be built from a null pointer, so a session without an address yields
    // an empty view. That equals the empty address CreateAnonymousSession uses for an unknown
    // client.
    return session.address.data ? std::string_view(session.address.data) : std::string_view();
}

// The user:password text of a Basic Authorization value.
void DecodeBasic(const char* authorization, CStr& credentials)
{
    // The 5 skips the word "Basic", which callers have compared before, and Trim drops the blank
    // after it. Text that does not decode leaves credentials empty, which CheckBasic then refuses
    // for want of a colon.
    char* decoded = nullptr;
    CStr encoded(authorization + 5);
    encoded.Trim();
    int32_t length = Base64Decode(encoded.data, &decoded);
    credentials.Set(length > 0 ? length : 0, decoded ? decoded : "");
    if (decoded) {
        // The buffer holds a password in the clear, so it is wiped before it goes back to the
        // heap.
        OPENSSL_cleanse(decoded, length);
        free(decoded);
    }
}

// The parameters of a Digest Authorization value; null for another scheme.
const char* DigestParams(const char* authorization)
{
    // The result points into authorization at the first parameter and lives as long as that text:
    // "Digest username=..." gives the address of the "u". A value without a blank after the scheme
    // has no parameters and yields null as well.
    if (strncasecmp(authorization, "Digest", 6) != 0)
        return nullptr;
    const char* params = strchr(authorization, ' ');
    if (!params)
        return nullptr;
    while (*params == ' ')
        ++params;
    return params;
}

}  // namespace

int CHTTPHandler::TryHandle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                            int* needAuth)
{
    request->ParseURL();
    // One leading slash is dropped before the prefix is compared, so that "//docs/a" reaches the
    // handler of "/docs". Just one goes: three slashes become two.
    if (request->url.length >= 2 && request->url.data[0] == '/' && request->url.data[1] == '/')
        request->url.Set(request->url.length - 1, request->url.data + 1);
    // An empty prefix matches any URL. The comparison ignores case and does not ask for a path
    // boundary: "/doc" also takes "/docs/a".
    if (prefix.length > 0 && (request->url.length < prefix.length ||
                              strncasecmp(request->url.data, prefix.data, prefix.length) != 0))
        return 0;
    // An empty list accepts any method; otherwise the name must match exactly, case included.
    if (!methods.empty() &&
        std::find(methods.begin(), methods.end(),
                  std::string(request->method.data ? request->method.data : "")) == methods.end())
        return 0;
    // A 501 from Handle means the request is declined, and Dispatch goes on to the next handler.
    // Any other status, an error too, counts as answered and ends the search.
    return Handle(session, request, out, needAuth) != 501 ? 1 : 0;
}

CHTTPServer::CHTTPServer(const char* name, int32_t count, int32_t port)
    : CMultiplexedServer(name, count, port)
{
    Reset();
}

CHTTPServer::~CHTTPServer()
{
    EmptyUploadFolder();
}

int64_t CHTTPServer::Now() const
{
    return static_cast<int64_t>(time(nullptr));
}

void CHTTPServer::Reset()
{
    // The prefix list and the user database pointer go back to nothing below, but a realm set
    // earlier is kept, since the default is filled in just when it is empty.
    plain.flags = 11;
    SetMaxBps(1048576, 1048576);
    if (realm.length == 0)
        realm.AppendSz("quarn@localhost");
    sessionLifetime = kDefaultSessionLifetime;
    requestCount = 0;
    requestRate = 0;
    rateTime = Now();
    // The database is let go without being deleted here, whereas clearing handlers destroys them,
    // because the list owns them.
    userDB = nullptr;
    handlers.clear();
    EmptyUploadFolder();
}

void CHTTPServer::EmptyUploadFolder()
{
    // The error_code forms keep the file system from throwing, which matters because the
    // destructor runs this; a missing folder simply ends the loop. Subfolders and the folder
    // itself stay. Each entry has its own error variable, so a file that cannot be removed does
    // not stop the rest.
    std::error_code error;
    for (std::filesystem::directory_iterator it(uploadFolder.data, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind))
            std::filesystem::remove(it->path(), kind);
    }
}

CMultiplexerConnection* CHTTPServer::CreateConnection()
{
    // Made with the first connection rather than with the server, so that a
    // program that only prints its version leaves no folder behind.
    std::error_code error;
    // This runs for each connection; an existing folder is no error, and a failure is not reported
    // here: the connection is made regardless.
    std::filesystem::create_directories(uploadFolder.data, error);
    return new CHTTPConnection(this);
}

int CHTTPServer::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    // The cast relies on CreateConnection, which makes CHTTPConnection objects. A result of 0
    // keeps the connection, 1 gives it up.
    auto* http = static_cast<CHTTPConnection*>(connection);
    // A peer that closed its side after a request still gets the answer
    // (then the connection closes); one that closed with no request under
    // way, or again while its request waits for bytes that cannot come, is
    // disconnected at once.
    bool underWay = http->sending || http->receive.length > 0 || http->pending.length > 0;
    // Example: a client sends a request and shuts its side. The first kNetClosed finds bytes in
    // receive, sets peerClosed and returns 0; a second one finds peerClosed set and falls through
    // to the reset.
    if (code == kNetClosed && underWay && !http->peerClosed && !http->responding) {
        http->peerClosed = 1;
        return 0;
    }
    http->ResetRequestState();
    return 1;
}

void CHTTPServer::AddHandler(CHTTPHandler* handler)
{
    // The list takes ownership of handler. Longer prefixes come first, so "/a/b" is asked before
    // "/a" and an empty prefix last; the stable sort keeps handlers of equal length in the order
    // they were added.
    handlers.emplace_back(handler);
    std::stable_sort(handlers.begin(), handlers.end(), [](const auto& a, const auto& b) {
        return a->prefix.length > b->prefix.length;
    });
}

void CHTTPServer::RemoveHandler(CHTTPHandler* handler)
{
    // The handler is destroyed on both paths, whether it was in the list or not, so the caller's
    // pointer is dead afterwards.
    auto held = std::find_if(handlers.begin(), handlers.end(),
                             [handler](const auto& entry) { return entry.get() == handler; });
    if (held == handlers.end())
        delete handler;
    else
        handlers.erase(held);
}

int CHTTPServer::Dispatch(CHTTPRequest* request, CSendBuffer* out)
{
    int needAuth = 0;
    int stale = 0;
    int status = 0;
    // A null session means either no credentials or refused ones; the request is dispatched all
    // the same, and it is up to the handler to ask for a login through needAuth.
    CWebSession* session = authenticates ? Authenticate(request, &stale) : nullptr;
    bool taken = false;
    for (const auto& handler : handlers) {
        if (handler->TryHandle(session, request, out, &needAuth)) {
            // The status is 200 for a request a handler took, whatever status that handler wrote
            // into its answer.
            status = 200;
            taken = true;
            break;
        }
    }
    if (!taken) {
        // OPTIONS is answered here just when no handler took it, so a handler may still give its
        // own reply.
        if (strncmp(request->method.data ? request->method.data : "", "OPTIONS", 7) != 0) {
            status = HandleRequest(session, request, out, &needAuth);
            // Declined by every handler: the server's own 501 goes out
            // rather than no answer at all.
            if (status == 501 && !needAuth && out->text.length == 0 && !out->source)
                WriteHTTPHeader(out->text, 501, nullptr, -2, Now(), "text/html", 0, 0, nullptr, 1, 0);
        } else {
            static const char kAllow[] = "Allow: GET,POST\r\n";
            request->ParseURL();
            WriteHTTPHeader(out->text, 200, request->url.data, -1, Now(), nullptr, 1,
                            sizeof kAllow - 1, kAllow, 1, 1);
            // The answer says close and has no length: the client reads to the end.
            out->closeAfterSend = 1;
            status = 200;
        }
    }
    // A wish for a login overrides what was written so far: the text is emptied first, or the 401
    // would follow a half-made answer in the same buffer.
    if (needAuth) {
        out->text.Set(0, "");
        status = SendChallenge(request->clientAddress.data, session, stale, out);
    }
    if (request->peerClosed)
        out->closeAfterSend = 1;
    return status;
}

void CHTTPServer::CountRequest()
{
    // The rate is in requests per minute, recomputed by the first request that comes 16 seconds or
    // more after the last computation: 40 requests in 20 seconds give 40 * 60 / 20 = 120. While
    // the rate is 0 each request recomputes it, so a new server shows a figure at once. An elapsed
    // time of 0 would divide by zero and is left out of the formula.
    ++requestCount;
    int64_t now = Now();
    int64_t elapsed = now - rateTime;
    if (requestRate > 0 && elapsed < 16)
        return;
    requestRate = static_cast<int32_t>(elapsed > 0 ? requestCount * 60 / elapsed
                                                   : requestCount * 60);
    rateTime = now;
    requestCount = 0;
}

CWebSession* CHTTPServer::Authenticate(CHTTPRequest* request, int* stale)
{
    // No field or address of a request names a user's session: credentials
    // only (a cookie is the page tree's to read).
    const char* authorization = request->GetHeader(14, "Authorization:");
    if (!authorization || !*authorization)
        return nullptr;
    // The order of the two tests in this branch matters little to the result, but both come before
    // decoding, so a refused client costs no password check. The outcome of a check that did run
    // is reported through OnCredentialsChecked.
    if (strncasecmp(authorization, "Basic", 5) == 0) {
        // A password in the clear is looked at only where nobody between
        // could have read it.
        if (!PasswordsAllowed(request) || !MayCheckCredentials(request->clientAddress.data))
            return nullptr;
        CStr credentials;
        DecodeBasic(authorization, credentials);
        CWebSession* session = nullptr;
        BasicLogin(request->clientAddress.data, credentials, &session);
        OnCredentialsChecked(request->clientAddress.data, session ? 1 : 0);
        return session;
    }
    const char* params = DigestParams(authorization);
    if (!params || !MayCheckCredentials(request->clientAddress.data))
        return nullptr;
    return DigestLogin(request, params, stale);
}

int CHTTPServer::TouchesSession(CHTTPRequest* request)
{
    // A request with act=rfrsh gets 0: the session is found but its lastAccess is not renewed, so
    // a page that keeps polling this way does not hold an idle session open. The form field is
    // read first and hides a URL parameter of the same name.
    const char* act = request->GetFormField(3, "act", 1);
    if (!act)
        act = request->GetParam(3, "act", 1);
    return act && strcmp(act, "rfrsh") == 0 ? 0 : 1;
}

int CHTTPServer::BasicAllowed(const CHTTPRequest* request)
{
    return request->secure || IsLoopbackIPText(request->clientAddress.data) ? 1 : 0;
}

int CHTTPServer::HasValidCredentials(CHTTPRequest* request)
{
    // This answers yes or no without opening a session or reporting to OnCredentialsChecked. For
    // Digest the nonce goes through Check rather than Use, so no request count is handed over.
    const char* authorization = request->GetHeader(14, "Authorization:");
    if (!authorization || !*authorization)
        return 0;
    if (strncasecmp(authorization, "Basic", 5) == 0) {
        if (!PasswordsAllowed(request))
            return 0;
        CStr credentials;
        DecodeBasic(authorization, credentials);
        return CheckBasic(credentials);
    }
    const char* params = DigestParams(authorization);
    CDigestAnswer answer;
    return params && DigestVerified(request, params, answer) &&
                   nonces.Check(answer.nonce.data, Now(), sessionLifetime) == kNonceFresh
               ? 1
               : 0;
}

int CHTTPServer::DigestVerified(CHTTPRequest* request, const char* text, CDigestAnswer& answer)
{
    // The result says just that the response fits the password; whether the nonce is fresh is left
    // to the callers, which get it in answer. The four parameters read first are required, the
    // later ones may be missing.
    CHeaderParams params;
    params.Parse(text);
    CStr& user = answer.user;
    CStr& nc = answer.nc;
    CStr& nonce = answer.nonce;
    CStr response, digestRealm, uri, qop, cnonce;
    if (!params.Get(9, "username=", user) || !params.Get(9, "response=", response) ||
        !params.Get(6, "realm=", digestRealm) || !params.Get(4, "uri=", uri))
        return 0;
    // The response must be for this very request.
    CStr target;
    request->ParseURL();
    request->GetTarget(target);
    // The uri is part of the hashed text, so without this comparison a response computed for one
    // URL would also open another.
    if (uri.length != target.length || memcmp(uri.data, target.data, uri.length) != 0)
        return 0;
    // An empty user name is taken from the second path segment: "/users/anna/x" gives "anna". A
    // URL without such a segment is refused.
    if (user.length == 0) {
        const char* name = request->url.data[0] == '/' ? strchr(request->url.data + 1, '/')
                                                       : strchr(request->url.data, '/');
        if (name)
            user.Set(static_cast<int32_t>(strcspn(name + 1, "/\\")), name + 1);
        if (user.length == 0)
            return 0;
    }
    CStr password;
    CUser* record = nullptr;
    // With a fixed account the database is not asked at all. With neither of the two, password
    // stays empty and the check below refuses the login, as it does for an account without a
    // password.
    if (fixedUser.length > 0) {
        if (strcasecmp(user.data, fixedUser.data) != 0)
            return 0;
        password.Append(fixedPassword.length, fixedPassword.data);
    } else if (userDB) {
        // FindUser hands over a record that must be given back through DeleteRecord on each way
        // out, even when the search failed.
        if (userDB->FindUser(user.data, &record, 0) != CUserDB::kFound || !record) {
            if (record)
                userDB->DeleteRecord(&record);
            return 0;
        }
        // The password is copied first, because the record it belongs to is deleted on the next
        // line.
        password.AppendSz(record->GetPassword());
        userDB->DeleteRecord(&record);
    }
    if (password.length == 0)
        return 0;
    answer.qopPresent = params.Get(4, "qop=", qop);
    params.Get(3, "nc=", nc);
    params.Get(6, "nonce=", nonce);
    params.Get(7, "cnonce=", cnonce);
    char* expected = DigestResponse(user, digestRealm, password, request->method, uri, nonce, nc,
                                    cnonce, answer.qopPresent, qop);
    // The clear password is wiped as soon as the expected response exists, before any return.
    OPENSSL_cleanse(password.data, password.length);
    // The expected response is built with the realm the client sent, so the hash alone would match
    // for any realm; comparing it with the server's own ties the answer to this server.
    bool match = expected && response.data && SameSecret(expected, response.data) &&
                 strcmp(digestRealm.data, realm.data) == 0;
    free(expected);
    if (!match)
        return 0;
    return 1;
}

CWebSession* CHTTPServer::DigestLogin(CHTTPRequest* request, const char* text, int* stale)
{
    CDigestAnswer answer;
    const int verified = DigestVerified(request, text, answer);
    // Only the password counts: a stale or replayed nonce is no guess.
    OnCredentialsChecked(request->clientAddress.data, verified);
    if (!verified)
        return nullptr;
    const CStr& user = answer.user;
    const CStr& nonce = answer.nonce;
    const CStr& nc = answer.nc;
    int qopPresent = answer.qopPresent;
    // The nonce proves nothing until the response checked out: only then
    // is it remembered, with its count against replays.
    uint32_t count = static_cast<uint32_t>(strtoul(nc.data ? nc.data : "", nullptr, 16));
    int used = nonces.Use(nonce.data, qopPresent, count, Now(), sessionLifetime);
    // A stale nonce sets the flag that goes into the next challenge, which lets a client retry
    // with the new nonce without asking its user again. A replayed one is refused without the
    // flag.
    if (used == kNonceStale)
        *stale = 1;
    if (used != kNonceFresh)
        return 0;
    // Every request of a nonce's logins shares the session the first opened.
    CWebSession* session = FindSessionByName(nonces.SessionOf(nonce.data), 1);
    // The nonce's session must belong to the user who just proved the password; another name,
    // compared without case, is refused instead of being given someone else's session.
    if (session && (!session->HasUser() || strcasecmp(session->user.data, user.data) != 0))
        return 0;
    // The first login with this nonce opens the session and notes its name, which is how the
    // following requests find it. The same happens when the noted session has ended meanwhile.
    if (!session) {
        if (CreateSession(user.data, request->clientAddress.data, &session) != 0)
            return 0;
        nonces.SetSession(nonce.data, session->name.data);
    }
    return session;
}

int CHTTPServer::CheckBasic(CStr& credentials)
{
    // The split is at the first colon, so a password may contain more: "anna:x:y" is user "anna"
    // with password "x:y". Afterwards credentials holds just the user name, which BasicLogin
    // relies on.
    const char* colon = credentials.data ? strchr(credentials.data, ':') : nullptr;
    if (!colon || (!userDB && fixedUser.length == 0))
        return 0;
    CStr password(colon + 1);
    credentials.Set(static_cast<int32_t>(colon - credentials.data), credentials.data);
    int accepted = 0;
    if (fixedUser.length > 0) {
        // A server of one fixed account knows no other user.
        accepted = strcasecmp(credentials.data, fixedUser.data) == 0 && fixedPassword.length > 0 &&
                   SameSecret(password.data ? password.data : "", fixedPassword.data);
    } else {
        CUser* record = nullptr;
        int found = userDB->FindUser(credentials.data, &record, 0);
        if (record)
            userDB->DeleteRecord(&record);
        // An unknown name is checked all the same: its refusal takes the
        // time of a wrong password.
        const bool checked = userDB->Authenticate(credentials.data, password.data ? password.data : "", nullptr,
                                                  nullptr) == 0;
        // Both conditions are needed: the password must fit and FindUser must have reported the
        // account as found.
        accepted = found == CUserDB::kFound && checked;
    }
    OPENSSL_cleanse(password.data, password.length);
    return accepted;
}

int CHTTPServer::BasicLogin(const char* clientAddress, CStr& credentials, CWebSession** session)
{
    *session = nullptr;
    // From here on credentials is the bare user name, so the key below contains no password. The
    // line feed keeps name and address apart.
    if (!CheckBasic(credentials))
        return kNetFailed;
    // Basic credentials come with every request: the logins of one user from
    // one address share a session, so that a client polling with Basic does
    // not open a session per request and push everybody else's out.
    std::string key = std::string(credentials.data) + '\n' + (clientAddress ? clientAddress : "");
    auto known = basicSessions.find(key);
    // The map stores session names, not pointers, since a session can end without this map being
    // told; an entry whose session is gone is dropped and a new session made.
    if (known != basicSessions.end()) {
        *session = FindSessionByName(known->second.c_str(), 1);
        if (*session)
            return 0;
        basicSessions.erase(known);
    }
    // The result is 0 here too, since the password was right; *session is null then, and callers
    // go by that.
    if (CreateSession(credentials.data, clientAddress, session) != 0)
        return 0;
    // Emptying the map bounds its size. The sessions live on, but the next Basic request of each
    // user opens a new one.
    if (static_cast<int32_t>(basicSessions.size()) >= maxSessions)
        basicSessions.clear();
    basicSessions[key] = std::string((*session)->name.data, (*session)->name.length);
    return 0;
}

int CHTTPServer::SendChallenge(const char*, CWebSession*, int stale, CSendBuffer* out)
{
    // The challenge opens no session: the nonce is checked by its own MAC.
    CStr nonce;
    // The same nonce text also serves as the opaque value of the challenge.
    nonces.Issue(Now(), nonce);
    CHTTPResponseHeader header;
    header.minorVersion = 1;
    header.SetAuthenticate(1, realm.data, "", nonce.data, nonce.data, stale);
    CStr page;
    // The page is built before the header is written, because its length goes into the header; it
    // is appended after the header as the body.
    header.contentLength = HTTPErrorPage(401, page);
    header.contentType.AppendSz("text/html");
    header.Write(out->text);
    out->text.Append(page.length, page.data);
    return 401;
}

CWebSession* CHTTPServer::FindAnonymousSession(CHTTPRequest* request)
{
    const char* id = request->GetFormField(8, "secureid", 1);
    if (!id)
        id = request->GetParam(8, "secureid", 1);
    if (!id)
        return nullptr;
    CStr text;
    CutId(id, text);
    CWebSession* session = FindSession(text.data, TouchesSession(request));
    // An id that belongs to a logged-in session is not accepted here, so a request parameter
    // cannot stand in for credentials.
    return session && !session->HasUser() ? session : nullptr;
}

CWebSession* CHTTPServer::OldestAnonymous(const std::string* address) const
{
    // A null address looks at visitors from everywhere. The result is null when none fits, and
    // among equal times the first in map order wins.
    CWebSession* oldest = nullptr;
    for (const auto& [name, session] : sessions) {
        if (session->HasUser() || (address && *address != AddressOf(*session)))
            continue;
        if (!oldest || session->lastAccess < oldest->lastAccess)
            oldest = session.get();
    }
    return oldest;
}

int CHTTPServer::CreateAnonymousSession(const char* clientAddress, CWebSession** session)
{
    const std::string address = clientAddress ? clientAddress : "";
    const int64_t now = Now();
    int32_t fromAddress = 0;
    int32_t anonymous = 0;
    for (auto it = sessions.begin(); it != sessions.end();) {
        CWebSession* other = it->second.get();
        // The iterator moves on before RemoveSession can erase the entry it was on.
        ++it;
        if (other->HasUser())
            continue;
        if (Expired(*other, now)) {
            RemoveSession(&other);
            continue;
        }
        ++anonymous;
        fromAddress += address == AddressOf(*other) ? 1 : 0;
    }
    // Removal stops one below the limit to leave room for the new session: with a limit of 3 and 3
    // present, one goes. A limit under 1 counts as 1, so the loop does not run with nothing left
    // to remove. Both counters fall, as each removed session is also one of the total.
    for (; fromAddress >= std::max(maxAnonymousPerAddress, 1); --fromAddress, --anonymous) {
        CWebSession* oldest = OldestAnonymous(&address);
        RemoveSession(&oldest);
    }
    for (; anonymous >= std::max(maxAnonymousSessions, 1); --anonymous) {
        CWebSession* oldest = OldestAnonymous(nullptr);
        RemoveSession(&oldest);
    }
    return CreateSession(nullptr, clientAddress, session);
}

bool CHTTPServer::Expired(const CWebSession& session, int64_t now) const
{
    // Kept sessions do not age. A visitor's lifetime is the shorter of the two settings: with 600
    // and 900 seconds it is 600. A session idle for exactly its lifetime is still valid.
    if (session.keep)
        return false;
    const int32_t lifetime = session.HasUser() ? sessionLifetime : std::min(sessionLifetime, anonymousLifetime);
    return now - session.lastAccess > lifetime;
}

int CHTTPServer::CreateSession(const char* userName, const char* clientAddress,
                               CWebSession** session)
{
    auto made = std::make_unique<CWebSession>();
    // Without an id the session could not be found again, so nothing is added and *session is
    // null.
    if (made->MakeId(nullptr) != 0) {
        *session = nullptr;
        return kNetFailed;
    }
    if (userName)
        made->SetUser(userName);
    if (clientAddress)
        made->address.Set(static_cast<int32_t>(strlen(clientAddress)), clientAddress);
    made->lastAccess = Now();
    *session = made.get();
    // The map takes over ownership; *session stays a borrowed pointer.
    AddSession(made.release());
    return 0;
}

void CHTTPServer::AddSession(CWebSession* session)
{
    int64_t now = Now();
    for (auto it = sessions.begin(); it != sessions.end();) {
        CWebSession* other = it->second.get();
        if (other != session && Expired(*other, now)) {
            // The session leaves the map before it is ended, so OnSessionEnd no longer finds it
            // there; it is destroyed at the end of this block.
            std::unique_ptr<CWebSession> ended = std::move(it->second);
            it = sessions.erase(it);
            EndSession(ended.get());
        } else {
            ++it;
        }
    }
    // The loop ends one below maxSessions, so that the new session brings the count to the limit
    // at most.
    while (static_cast<int32_t>(sessions.size()) >= maxSessions && !sessions.empty()) {
        // Full: the session unused the longest makes room, visitors' before
        // logins, kept ones last.
        auto oldest = std::min_element(sessions.begin(), sessions.end(), [](auto& a, auto& b) {
            if (a.second->keep != b.second->keep)
                return a.second->keep < b.second->keep;
            if (a.second->HasUser() != b.second->HasUser())
                return a.second->HasUser() < b.second->HasUser();
            return a.second->lastAccess < b.second->lastAccess;
        });
        CWebSession* victim = oldest->second.get();
        RemoveSession(&victim);
    }
    std::string key(session->name.data, session->name.length);
    std::unique_ptr<CWebSession>& slot = sessions[key];
    // A session already in its slot is left alone, since resetting the slot to the same pointer
    // would destroy it. A different one under the same name is ended before it is replaced.
    if (slot.get() != session) {
        if (slot)
            EndSession(slot.get());
        slot.reset(session);
    }
    OnSessionStart(session);
}

CWebSession* CHTTPServer::FindSession(const char* cookie, int touch)
{
    CStr name;
    if (!CWebSession::NameFromCookie(cookie, name))
        return nullptr;
    // The cookie must be the one made with the session, not any text that
    // decodes to its name.
    auto found = sessions.find(std::string(name.data, name.length));
    if (found == sessions.end() || strcmp(found->second->cookieText.data, cookie) != 0)
        return nullptr;
    // The second lookup applies the expiry and user checks, which this function does not make
    // itself.
    return FindSessionByName(name.data, touch);
}

CWebSession* CHTTPServer::FindSessionByName(const char* name, int touch)
{
    auto found = name && *name ? sessions.find(name) : sessions.end();
    if (found == sessions.end())
        return nullptr;
    CWebSession* session = found->second.get();
    int64_t now = Now();
    if (Expired(*session, now)) {
        RemoveSession(&session);
        return nullptr;
    }
    // The user database is spared for userCheckInterval seconds after a check: with 30 and a check
    // at 1000, a lookup at 1029 trusts it and one at 1030 asks again. An interval of 0 asks each
    // time, and so does a clock set back before the last check.
    const bool userTrusted = userCheckInterval > 0 && session->userChecked > 0 && now >= session->userChecked &&
                             now - session->userChecked < userCheckInterval;
    // A user deleted or disabled since the login ends the session, kept
    // ones too.
    if (session->HasUser() && fixedUser.length == 0 && !userTrusted) {
        CUser* record = nullptr;
        // Without a database the user counts as not found and the session ends.
        int found = userDB ? userDB->FindUser(session->user.data, &record, 1) : CUserDB::kNotFound;
        if (record)
            userDB->DeleteRecord(&record);
        if (found != CUserDB::kFound) {
            RemoveSession(&session);
            return nullptr;
        }
        session->userChecked = now;
    }
    // The access time changes only after the session passed the checks, and without touch the idle
    // time keeps running.
    if (touch)
        session->lastAccess = now;
    return session;
}

void CHTTPServer::EndSessions()
{
    // The loop takes the first entry anew each time, because RemoveSession erases it and would
    // invalidate an iterator.
    while (!sessions.empty()) {
        CWebSession* session = sessions.begin()->second.get();
        RemoveSession(&session);
    }
}

void CHTTPServer::EndSession(CWebSession* session)
{
    // OnSessionEnd runs while the session's parts are still there; EndParts follows. The session
    // itself is destroyed by the caller, which owns it.
    OnSessionEnd(session);
    session->EndParts();
}

void CHTTPServer::RemoveSession(CWebSession** session)
{
    if (!session || !*session)
        return;
    // Ownership moves out of the map before the erase, or the erase would destroy the session
    // before EndSession could run on it.
    std::unique_ptr<CWebSession> ended;
    auto found = sessions.find(std::string((*session)->name.data, (*session)->name.length));
    if (found != sessions.end()) {
        if (found->second.get() == *session)
            ended = std::move(found->second);
        sessions.erase(found);
    }
    // A session that was not in the map is taken over here, so it too is ended and destroyed, and
    // the caller's pointer becomes null.
    if (!ended)
        ended.reset(*session);
    EndSession(ended.get());
    ended.reset();
    *session = nullptr;
}
