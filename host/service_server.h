// The administration server ("ServiceServer", section "service"): an HTTP
// server on the administration port whose requests name a verb ("ACTION" or
// "/ACTION=") that, once the sender is authenticated as the administrator,
// goes to the application's Command; the answer is the command's XML.
//
// Authentication: GETENCRYPT hands out the server's token and needs none.
// HTTP/1.1 requests log in with Basic or Digest as "Administrator" through
// the HTTP layer. HTTP/1.0 requests carry "password": the administrator
// password followed by the token, in the RSA string form, or in plain text
// from this machine or over TLS only, and so are Basic credentials. While no
// password is configured every other verb is refused, and an address with
// too many failed logins is refused for a while; failed logins and lockouts
// are logged with the address and user. Password values never reach the log.
//
// Connections stay open for further requests as the client asks (HTTP/1.1
// unless "Connection: close", HTTP/1.0 with "Connection: keep-alive"),
// within the header time and the share of connections of each address;
// an answer whose body has no length closes its connection.
#pragma once

#include "net/http_server.h"
#include "host/admin_server.h"
#include "host/login_throttle.h"

#include <cstdint>
#include <string>

class CAdminReply;
class CHTTPRequest;
class CSendBuffer;
class CServiceApp;
class CWebSession;

class CServiceServer : public CHTTPServer, public CAdminServer {
public:
    static constexpr int32_t kConnections = 16;     // unless configured
    static constexpr int32_t kMaxConnections = 4096;
    static constexpr int32_t kMaxVerbLength = 256;
    static constexpr int32_t kTokenBytes = 16;

    CServiceServer(int32_t port, CServiceApp* application);
    ~CServiceServer() override;

    using CMultiplexedServer::Configure;
    using CMultiplexedServer::StartListening;

    // The component: the log, rate limits, port, host, connections and
    // their share per address, IP lists and the administrator's credentials
    // from the configuration. 0.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    int64_t GetMemoryUsage(CStr& report) override;
    // Both bases' Start and Stop: the multiplexer runs, or stops listening.
    void Start() override { CMultiplexer::Start(); }
    void Stop() override { StopListening(); }

    // The application's view.
    int StartListening() override;
    int IsListening() override;
    const char* GetErrorText() override;
    const char* GetHost() override;
    void AddSockets(CSocketSet* set) override;
    int PollConnections(CSocketSet* set) override;
    void StopListeningAtFault() override;

    // The HTTP layer's default handler: one administration request.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                      int* needAuth) override;
    // The answer to a command's result code; the HTTP status sent.
    int SendReply(int authenticated, CHTTPRequest* request, const char* verb, int32_t code,
                  int compress, CAdminReply* reply, CSendBuffer* out);
    // An error answer (message null: the standard error page), logged.
    int SendError(CHTTPRequest* request, CSendBuffer* out, int status, const char* message);

    // The verb of a request: "ACTION", else what follows "/ACTION=" in the
    // URL up to '&', CR, LF or a blank; cut to kMaxVerbLength.
    static void GetVerb(CHTTPRequest* request, CStr& verb);

    // The token GETENCRYPT hands out: made on first use from the system's
    // random source, then kept.
    const char* GetToken();

    // The log: ./logs/<log name>.log, "ServiceServer" unless changed.
    CLog* CreateLog() override;
    // Opens the log again under name, for a second program of the product
    // that shares the working folder (and so the logs folder). Lines not yet
    // written to the old log are dropped.
    void UseLogName(const char* name);

    CLoginThrottle throttle;

    // A body is read only when the request line and headers log the
    // request in (credentials, or "password" in the URL), or when it is a
    // small url-encoded form that may hold the password; any other body is
    // answered 401 unread.
    int AdmitBody(CHTTPRequest* request, CSendBuffer* out) override;

    // The largest form body read from a request that is not logged in by
    // its headers or URL.
    static constexpr int64_t kMaxLoginFormBytes = 65536;

private:
    // MatchPassword results.
    enum PasswordMatch : int {
        kPasswordMatches = 0,
        kPasswordWrong = 1,
        kTokenWrong = 2,
        kPlainPasswordRefused = 3,  // in plain text from another machine without TLS
    };
    // How sent (the RSA string form or plain text of the password followed
    // by the token) compares; nothing is logged or counted.
    int MatchPassword(CHTTPRequest* request, const char* sent);
    // The HTTP/1.0 check of "password"; 0 when accepted, else the status
    // already sent.
    int CheckPassword(CHTTPRequest* request, CSendBuffer* out, const char* client);
    // Whether the HTTP layer logged the request in by its own credentials.
    static int LoggedInByCredentials(CWebSession* session, CHTTPRequest* request);
    // The user name a login tried (from Basic or Digest credentials; the
    // fixed user for a password in the URL or form), made safe to log.
    void LoginUser(CHTTPRequest* request, CStr& user);
    // A failed login: counted by the throttle and logged with the address
    // and user, and the lockout it causes too.
    void RecordFailedLogin(CHTTPRequest* request, const char* client);
    // The Authorization of a request that did not log in: a failed login,
    // or Basic refused for where it came from; nothing without the header.
    void CountRefusedCredentials(CHTTPRequest* request, const char* client);
    // Basic credentials in the clear from elsewhere: logged, not checked.
    void LogRefusedBasic(CHTTPRequest* request, const char* client);

    static constexpr int32_t kMaxLoggedUser = 64;

    CServiceApp* application;  // not owned
    CStr token;
    std::string logName = "ServiceServer";
};

class CConfig;
class CLog;
class CSZList;
class CXMLElement;

// The addresses of the IP-list setting key (split at commas and blanks),
// logged as "<what> connections from ..."; null when the setting is empty.
CSZList* ReadIPList(CConfig* config, CXMLElement* root, const char* key, CLog* log, const char* what);
