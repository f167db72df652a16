// The client side of authentication: a protocol client logs in to other
// servers with mechanisms the SASL library runs, from credentials it fills
// in per login.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_info.h"
#include "net/auth_result.h"
#include "net/sasl_connection.h"

class CLog;
class CAuthClient;

class CClientMechanism {
public:
    explicit CClientMechanism(CAuthClient* owner) : owner(owner) {}
    CClientMechanism(const CClientMechanism&) = delete;
    CClientMechanism& operator=(const CClientMechanism&) = delete;
    virtual ~CClientMechanism() = default;

    virtual int Start(const char* serverName, const char* remoteHost, int remotePort);
    virtual int GetMechanism() const = 0;
    // The client's first data (appended to out).
    virtual int First(CBinStr& out);
    // The answer to the server's data in (null when it sent none).
    virtual int Step(const CBinStr* in, CBinStr& out);

    CAuthClient* owner;  // not owned
    int stepCount = -1;
    int lastResult = 0;
    CAuthInfo credentials;
};

class CSASLClientMechanism : public CClientMechanism {
public:
    using CClientMechanism::CClientMechanism;

    // Opens the library connection: 0, or -1 when the library refused.
    int Start(const char* serverName, const char* remoteHost, int remotePort) override;
    int GetMechanism() const override { return credentials.mechanism; }
    int First(CBinStr& out) override;
    int Step(const CBinStr* in, CBinStr& out) override;

private:
    int Result(int libraryResult);

    CSASLConnection connection_;
};

class CAuthClient {
public:
    CAuthClient() = default;
    CAuthClient(const CAuthClient&) = delete;
    CAuthClient& operator=(const CAuthClient&) = delete;
    virtual ~CAuthClient();

    // -4 when service or local host is empty; otherwise stores them and
    // starts the library's client side once: 0, or -1 when it cannot start.
    int Init(const char* service, const char* localHost, int localPort, CLog* log);
    // A new mechanism object owned by the caller; the mechanism that runs is
    // the one its credentials name.
    CClientMechanism* CreateMechanism(const char* name);

    void LogSASL(int level, const char* text);

    const char* GetService() const { return service_.data ? service_.data : ""; }
    // Local host, ';' and local port.
    void GetLocalEndpoint(CStr& out) const;
    CLog* GetLog() const { return log_; }
    int GetSASLResult() const { return saslResult_; }

private:
    bool initialised_ = false;
    int saslResult_ = 0;
    CLog* log_ = nullptr;  // not owned
    CStr service_;
    CStr localHost_;
    int localPort_ = 0;
};
