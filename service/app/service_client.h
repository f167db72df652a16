// The administration client: controls a running instance of the service
// (or of a sibling service that speaks the same protocol) from another
// process. Given the name of a local service, start, stop, pause, continue
// and status go through the service manager; everything else, and every
// operation once an endpoint was set, is an HTTP request to the
// administration server.
#pragma once

#include "foundation/binstr.h"

#include <cstdint>
#include <ctime>

class CHTTPClient;
class CSCManager;
class CSCService;
class CSZList;

class CServiceClient {
public:
    CServiceClient();
    ~CServiceClient();
    CServiceClient(const CServiceClient&) = delete;
    CServiceClient& operator=(const CServiceClient&) = delete;

    // Keeps host and port (host not empty, port above 16) and makes the HTTP
    // client (wininet: the library transport, else the own socket); opens
    // the local service when serviceName is not empty. The manager's open
    // result when a service name was given, else 0 or 7.
    int32_t Setup(const char* serviceName, const char* host, int32_t port, int wininet);
    // From now on everything goes over HTTP. 7 for an empty host or a port
    // below 17, else 0.
    int32_t SetEndpoint(const char* host, int32_t port, int wininet);
    // Sends "/service?action=" + verb + params: the HTTP status, or a
    // negative result of the HTTP client (-1 without client or verb).
    int32_t Send(const char* verb, const CStr* params, const CStr* body, const CSZList* headers, CStr& reply);
    // Send, with the condition and compression; a result code.
    int32_t Command(const char* verb, time_t ifModifiedSince, const CStr* params, const CSZList* headers,
                    CStr& reply, int compress);
    // GETENCRYPT; the HTTP status.
    int32_t GetToken();
    // State codes: 0 start or continue pending, 1 stop or pause pending,
    // 2 paused, 3 running, 4 stopped, 5 other.
    int32_t GetStatus(int32_t* error);
    int32_t Stop(int32_t* error);
    int32_t Pause(int32_t* error);
    int32_t Continue(int32_t* error);
    int32_t Start(int32_t* error);
    int32_t GetConfig(CStr& text, time_t ifModifiedSince);
    int32_t SetConfig(const char* text);
    int32_t GetStatistics(CStr& text);
    int HasService() const { return service != nullptr; }
    int32_t Close() { return 0; }

    // The administrator password sent as HTTP credentials (copied; null for
    // none).
    void SetPassword(const char* text);
    const CStr& GetTokenText() const { return token; }

private:
    char* serviceName = nullptr;
    CSCManager* manager = nullptr;
    CSCService* service = nullptr;
    CHTTPClient* client = nullptr;
    char* host = nullptr;
    int32_t port = 0;
    char* password = nullptr;
    CStr token;
};
