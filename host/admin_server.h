// What the application needs of its administration server: a component
// ("ServiceServer", section "service") that listens on the administration
// port and whose connections the main loop serves. The application makes a
// CServiceServer (service_server.h) unless a product (or a test) installed
// a factory of its own.
#pragma once

#include "core/service/component.h"

class CHTTPRequest;
class CServiceApp;
class CSocketSet;

class CAdminServer : public CServiceAppComponent {
public:
    CAdminServer() : CServiceAppComponent("ServiceServer", "service") {}

    // Starts listening on the configured ports; 1 when it counts as started.
    virtual int StartListening() = 0;
    // 1 while the plain or the SSL port listens.
    virtual int IsListening() = 0;
    // Why the last bind failed, and the bind host ("" for every address).
    virtual const char* GetErrorText() = 0;
    virtual const char* GetHost() = 0;
    // Adds the sockets of the listening ports and connections to set.
    virtual void AddSockets(CSocketSet* set) = 0;
    // Serves the connections after a wait on set; non-zero when any did work.
    virtual int PollConnections(CSocketSet* set) = 0;
    // Closes the listening sockets. Called from the fault handler, so it may
    // only close descriptors: no heap, no locks, no logging.
    virtual void StopListeningAtFault() = 0;

    // The request's "ifmodifiedsince" read as a number: a negative n gives
    // now + n (n seconds ago); none, 0 or a positive value gives kServiceNotFound.
    static int64_t GetIfModifiedSince(CHTTPRequest* request, int64_t now);
};

// Makes the administration server of an application for a port above 1024.
typedef CAdminServer* (*AdminServerFactory)(int port, CServiceApp* app);

// Installs the factory (null: none); returns the one installed before.
AdminServerFactory SetAdminServerFactory(AdminServerFactory factory);
AdminServerFactory GetAdminServerFactory();
