// An HTTP server on a listening server: one CHTTPConnection per client, a
// dispatcher that finds the request's web session (session id, or Basic or
// Digest credentials), offers the request to prefix handlers, longest
// prefix first, answers OPTIONS itself and otherwise runs the default
// handler. A handler that needs a logged-in user gets a Digest challenge
// sent for it. The server keeps the web sessions, counts requests per
// minute and owns the folder of uploaded files.
#pragma once

#include "foundation/text/binstr.h"
#include "net/digest_nonces.h"
#include "net/http_request.h"
#include "net/multiplexed_server.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CHTTPRequest;
class CHTTPServer;

// What a server does with the body of a request (AdmitBody).
enum HTTPBodyAdmission : int {
    kBodyAdmitted = 0,  // the body is read and the request dispatched
    kBodyRefused = 1,   // the answer is written; the body stays unread and the connection closes
};
class CSendBuffer;
class CUserDB;
class CWebSession;

class CHTTPHandler {
public:
    CHTTPServer* server;  // not owned
    CStr prefix;          // empty: every URL
    std::vector<std::string> methods;  // empty: every method

    explicit CHTTPHandler(CHTTPServer* owner) : server(owner) {}
    virtual ~CHTTPHandler() = default;

    // Writes the whole response and returns its status; 501 declines (and
    // writes nothing); setting needAuth asks for a challenge instead.
    virtual int Handle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                       int* needAuth) = 0;
    // 1 when the handler matched and took the request.
    int TryHandle(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth);
};

class CHTTPServer : public CMultiplexedServer {
public:
    static constexpr int32_t kDefaultSessionLifetime = 900;
    static constexpr int32_t kDefaultMaxSessions = 10000;
    // Sessions made for visitors who have not logged in (a page's
    // verification code): seconds unused before they end, how many there
    // may be in all and from one address.
    static constexpr int32_t kDefaultAnonymousLifetime = 300;
    static constexpr int32_t kDefaultMaxAnonymousSessions = 1000;
    static constexpr int32_t kDefaultMaxAnonymousPerAddress = 10;
    static constexpr int32_t kDefaultMaxHeaderBytes = 65536;
    static constexpr int64_t kDefaultMaxBodyBytes = 104857600;
    static constexpr int32_t kDefaultHeaderTimeout = 10;
    static constexpr int32_t kDefaultMinBodyRate = 1024;

    CStr realm;
    CStr fixedUser;
    CStr fixedPassword;
    CStr uploadFolder{"temp/http/"};
    int32_t requestCount = 0;
    int32_t requestRate = 0;
    int64_t rateTime = 0;
    int32_t sessionLifetime = kDefaultSessionLifetime;
    int32_t maxSessions = kDefaultMaxSessions;
    int32_t anonymousLifetime = kDefaultAnonymousLifetime;
    int32_t maxAnonymousSessions = kDefaultMaxAnonymousSessions;
    int32_t maxAnonymousPerAddress = kDefaultMaxAnonymousPerAddress;
    int32_t maxHeaderBytes = kDefaultMaxHeaderBytes;  // larger header blocks get 431
    int64_t maxBodyBytes = kDefaultMaxBodyBytes;      // larger bodies get 413
    // Seconds in which a whole header block must arrive (and an idle
    // connection may wait for its next request).
    int32_t headerTimeout = kDefaultHeaderTimeout;
    // Bytes a second a body must keep up once the header time has passed; 0: any rate.
    int32_t minBodyRate = kDefaultMinBodyRate;
    int32_t maxParts = CHTTPRequest::kDefaultMaxParts;  // a multipart body with more gets 413
    CUserDB* userDB = nullptr;  // not owned
    // Seconds a session's user, once found active in userDB, is trusted to
    // be there before it is looked up again; 0: at every request. A user no
    // longer there or no longer active ends the session.
    int32_t userCheckInterval = 0;
    CDigestNonces nonces;
    int autoRefresh = -1;
    // 0: requests carry no session or credentials, and Dispatch leaves the
    // body (form or spooled upload) untouched for the handler.
    int authenticates = 1;
    // Passwords are taken over plain connections from other machines too.
    bool plainPasswords = false;

    explicit CHTTPServer(const char* name, int32_t count = 16, int32_t port = 80);
    ~CHTTPServer() override;

    void Reset();
    CMultiplexerConnection* CreateConnection() override;
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;

    // Decides from the request line and headers alone, before a byte of the
    // body is read, whether the body of request is wanted; a refusal writes
    // its answer to out. The base admits every body.
    virtual int AdmitBody(CHTTPRequest* request, CSendBuffer* out) { return kBodyAdmitted; }
    // For a request with neither a length, a transfer coding nor a
    // Content-Type: 1 with the boundary when the server reads its body as
    // multipart, spooled to a file up to the closing delimiter; 0 (the base)
    // dispatches it with an empty body.
    virtual int ImpliedMultipartBoundary(CHTTPRequest* request, CStr& boundary) { return 0; }
    // Whether the request's Authorization header carries Basic or Digest
    // credentials that Authenticate would accept, checked without making or
    // touching a session or a nonce count.
    int HasValidCredentials(CHTTPRequest* request);

    // Takes ownership of the handler.
    void AddHandler(CHTTPHandler* handler);
    // Removes the handler and deletes it.
    void RemoveHandler(CHTTPHandler* handler);
    int Dispatch(CHTTPRequest* request, CSendBuffer* out);
    void CountRequest();
    // The request's session by its Basic credentials (looked at only when
    // PasswordsAllowed) or Digest credentials; null when none. No field or
    // address names a user's session.
    CWebSession* Authenticate(CHTTPRequest* request, int* stale);
    // 0 for an automatic refresh, which must not keep a session alive (the
    // form field "act", else the query item, is "rfrsh"); 1 for any other
    // request, whose session lookup touches the session.
    static int TouchesSession(CHTTPRequest* request);
    // 1 when Basic credentials of the request may be checked: it came over
    // TLS or from this machine.
    static int BasicAllowed(const CHTTPRequest* request);
    // 1 when a password sent with request (Basic credentials or a login
    // form) may be checked: BasicAllowed, or plainPasswords is set.
    int PasswordsAllowed(const CHTTPRequest* request) const { return plainPasswords || BasicAllowed(request); }
    // Whether Basic or Digest credentials sent from clientAddress may be
    // checked now; the base always lets them. A server that counts failed
    // logins refuses while the address is locked out.
    virtual int MayCheckCredentials(const char* clientAddress) { return 1; }
    // What checking the Basic or Digest credentials sent from clientAddress
    // came to; the base keeps no count.
    virtual void OnCredentialsChecked(const char* clientAddress, int accepted) {}
    // "user:password" checked against the fixed user when one is set, else
    // against the user database; 0 and a new session when accepted, else -1.
    int BasicLogin(const char* clientAddress, CStr& credentials, CWebSession** session);
    // A 401 with a Digest challenge of a fresh nonce; it makes no session.
    int SendChallenge(const char* clientAddress, CWebSession* session, int stale, CSendBuffer* out);

    // Sessions, keyed by their random name. userName may be null.
    int CreateSession(const char* userName, const char* clientAddress, CWebSession** session);
    // A session without a user for a visitor from clientAddress who has not
    // logged in. Such sessions end after anonymousLifetime seconds unused
    // (or sessionLifetime when shorter); to make room for it the oldest of
    // them from the same address goes while that address has
    // maxAnonymousPerAddress, and the oldest of all while there are
    // maxAnonymousSessions, so that visitors never push out a logged-in
    // session. 0 with *session, -1 when no id could be made.
    int CreateAnonymousSession(const char* clientAddress, CWebSession** session);
    // The live session without a user that the request's "secureid" form
    // field or query item names (touched unless TouchesSession says not);
    // null when it names none or one with a user. A visitor's session holds
    // nothing but a page's verification code, whose picture cannot post.
    CWebSession* FindAnonymousSession(CHTTPRequest* request);
    // Takes ownership of the session; one of the same name is ended. A full
    // table first drops the session unused the longest: one without a user
    // before one with, a kept one last.
    void AddSession(CWebSession* session);
    // The live session a cookie text names, or null.
    CWebSession* FindSession(const char* cookie, int touch);
    // Ends and deletes *session, nulling the caller's pointer.
    void RemoveSession(CWebSession** session);
    // Ends and deletes every session (OnSessionEnd for each).
    void EndSessions();
    size_t SessionCount() const { return sessions.size(); }

    virtual void OnSessionStart(CWebSession*) {}
    virtual void OnSessionEnd(CWebSession*) {}
    // The server kind's own answer to a request no handler took.
    virtual int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                              int* needAuth) = 0;

protected:
    virtual int64_t Now() const;

private:
    // What a verified Digest answer named.
    struct CDigestAnswer {
        CStr user;
        CStr nonce;
        CStr nc;
        int qopPresent = 0;
    };
    // 1 when the Digest answer text is right for this request, the user and
    // the password; touches no nonce or session.
    int DigestVerified(CHTTPRequest* request, const char* text, CDigestAnswer& answer);
    // The session of a verified Digest answer whose nonce is fresh; the
    // nonce's count is recorded.
    CWebSession* DigestLogin(CHTTPRequest* request, const char* text, int* stale);
    // Whether "user:password" names the fixed user or a user of the database.
    int CheckBasic(CStr& credentials);
    void EmptyUploadFolder();
    // A session leaves the table: the session-end hook, then its parts
    // (CWebSession::EndParts); the caller deletes it.
    void EndSession(CWebSession* session);
    // FindSession by the session's name rather than its cookie text.
    CWebSession* FindSessionByName(const char* name, int touch);
    // Whether session has outlived its lifetime (sessionLifetime, for one
    // without a user also anonymousLifetime) at now; a kept one never.
    bool Expired(const CWebSession& session, int64_t now) const;
    // The session without a user unused the longest, from address when it
    // is given; null when there is none.
    CWebSession* OldestAnonymous(const std::string* address) const;

    std::vector<std::unique_ptr<CHTTPHandler>> handlers;  // longest prefix first
    std::unordered_map<std::string, std::unique_ptr<CWebSession>> sessions;
    // The session of each user and address that logged in with Basic.
    std::unordered_map<std::string, std::string> basicSessions;
};
