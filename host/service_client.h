// The administration client: controls a running instance of the service
// (or of a sibling service that speaks the same protocol) from another
// process. Given the name of a local service, start, stop, pause, continue
// and status go through the service manager; everything else, and every
// operation once an endpoint was set, is an HTTP request to the
// administration server.
//
// Requests are HTTP/1.1; with a password set the client answers the
// server's challenge as "Administrator". Results are the codes of
// core/service/admin_result.h, state codes those of sc_manager.h. A client
// is used by one thread at a time.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/systemd.h"

#include <cstdint>
#include <ctime>
#include <memory>

class CHTTPClient;
class CSCService;
class CSZList;

class CServiceClient {
public:
    // places: where the service manager is found (tests point it elsewhere).
    explicit CServiceClient(const SystemdPlaces& places = SystemdPlaces());
    ~CServiceClient();
    CServiceClient(const CServiceClient&) = delete;
    CServiceClient& operator=(const CServiceClient&) = delete;

    // Keeps host and port (host not empty, port above 16) and makes the HTTP
    // client (wininet: the library transport, else the own socket); opens
    // the local service when serviceName is not empty. The manager's open
    // result when a service name was given (0 also when the manager knows no
    // such service: HasService tells), else 0 or 7.
    int32_t Setup(const char* serviceName, const char* host, int32_t port, int wininet);
    // From now on everything goes over HTTP. 7 for an empty host or a port
    // below 17, else 0.
    int32_t SetEndpoint(const char* host, int32_t port, int wininet);
    // Sends "/service?action=" + verb + params (pairs "&name=value" the
    // caller has escaped), as a POST when body is not empty; headers holds
    // name, value, name, value... The HTTP status, or a negative result of
    // the HTTP client: -1 without client or verb, or when verb or params
    // hold a control character (the request is not sent). reply receives
    // the answer's body.
    int32_t Send(const char* verb, const CStr* params, const CStr* body, const CSZList* headers, CStr& reply);
    // Send, with "ifmodifiedsince" (ifModifiedSince -1: none) and
    // compression; the HTTP status as a result code. A compressed answer is
    // expanded in reply; a damaged one is a communications error.
    int32_t Command(const char* verb, time_t ifModifiedSince, const CStr* params, const CSZList* headers,
                    CStr& reply, int compress);
    // GETENCRYPT: the server's login token into the token; the HTTP status.
    int32_t GetToken();
    // State codes: 0 start or continue pending, 1 stop or pause pending,
    // 2 paused, 3 running, 4 stopped, 5 other. error (may be null) gets 0 or
    // the code of the failure.
    int32_t GetStatus(int32_t* error);
    // 1 (stop pending) or 3.
    int32_t Stop(int32_t* error);
    // 2 (paused) or 3.
    int32_t Pause(int32_t* error);
    // 0 or 3.
    int32_t Continue(int32_t* error);
    // Local service only: 0 or 4.
    int32_t Start(int32_t* error);
    // The configuration text between "<CONFIG>" and "</CONFIG>"; 15 (text
    // untouched) when not modified since ifModifiedSince (-1: no condition).
    int32_t GetConfig(CStr& text, time_t ifModifiedSince);
    int32_t SetConfig(const char* text);
    // The statistics element's content.
    int32_t GetStatistics(CStr& text);
    int HasService() const { return service != nullptr; }
    // Whether an administration server's endpoint is set.
    int HasEndpoint() const { return client != nullptr; }
    int32_t Close() { return 0; }

    // The administrator password sent as HTTP credentials (copied; null for
    // none).
    void SetPassword(const char* text);
    const CStr& GetTokenText() const { return token; }
    // The local service's name, or null.
    const char* GetServiceName() const { return serviceName.data; }

private:
    // Forgets the local service (with its name) and the endpoint.
    void ForgetService();
    void ForgetEndpoint();
    void MakeClient(const char* host, int32_t port, int wininet);
    // The error of a state operation without a local service whose request
    // got status: 16 for a refused login, else 8.
    static int32_t RequestError(int32_t status);
    // "&ifmodifiedsince=" and the seconds from now to time (negative for a
    // time past), unless time is -1.
    static void AppendIfModifiedSince(CStr& params, time_t time);
    // An HTTP state verb for Stop, Pause and Continue: success when it is
    // answered 200 (and not refused in its text).
    int32_t StateVerb(const char* verb, int32_t success, int32_t* error);
    // Stop, Pause, Continue and Start: action on the local service when one
    // was opened, else the HTTP verb (none: the service's absence is the
    // error); success or failed as the result. error may be null.
    int32_t Control(int (CSCService::*action)(int*), const char* verb, int32_t success, int32_t failed,
                    int32_t* error);

    SystemdPlaces places;
    CStr serviceName;
    std::unique_ptr<CSCService> service;
    // Why there is no local service: 1 no manager, 2 no such service, 7 no
    // name given.
    int32_t serviceError = 7;
    std::unique_ptr<CHTTPClient> client;
    CStr host;
    int32_t port = 0;
    // Wiped when it is replaced or the client ends.
    CStr password;
    CStr token;
};
