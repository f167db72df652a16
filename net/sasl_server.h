// The SASL library's side of an authenticator: mechanism objects whose
// exchanges the library runs, and the list of mechanisms it offers.
#pragma once

#include "net/auth_authenticator.h"
#include "net/sasl_connection.h"

#include <memory>

class CSASLServerMechanism : public CServerMechanism {
public:
    int GetMechanism() const override { return AuthMechFromName(name_.data); }
    const char* GetName() const override { return name_.data ? name_.data : "Unknown"; }
    // The first call starts the exchange with the name and the client's
    // initial data; later calls step it.
    int Step(const CBinStr* in, CBinStr& out) override;

    // Opens the library connection for the authenticator's service, server
    // name and realm; 0 or the library's code.
    virtual int CreateConnection(CAuthenticator* owner);
    virtual void SetName(const char* name);

    int ListMechanisms(CStr& out) { return connection_.ListMechanisms(out); }

private:
    CStr name_;
    CSASLConnection connection_;
};

class CSASLServer {
public:
    CSASLServer() = default;
    CSASLServer(const CSASLServer&) = delete;
    CSASLServer& operator=(const CSASLServer&) = delete;
    ~CSASLServer();

    // Starts the library's server side once per process; *result gets the
    // library's code. 0, or -1 when the library could not start.
    int Init(CAuthenticator* authenticator, int mask, int* result);
    void SetMask(int mask) { mask_ = mask; }

    CServerMechanism* CreateMechanism(const char* name);
    // The mechanisms of the mask that the library offers, in the order
    // PLAIN, CRAM-MD5, LOGIN, NTLM, DIGEST-MD5; 0, or -1 when the library's
    // list could not be read.
    int AppendMechanisms(CBinStr& out, const char* prefix, const char* separator, const char* suffix, int noPlain);

private:
    CSASLServerMechanism* NewMechanism();

    std::unique_ptr<CSASLServerMechanism> listing_;  // lists the offer; the next mechanism made
    CAuthenticator* authenticator_ = nullptr;  // not owned
    int mask_ = 0;
};
