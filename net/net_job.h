// A job against a network account: the job plus the endpoint it talks to,
// the protocol, a trace flag and the login. Its debug text and XML carry
// the user and the login mechanism, never the password.
#pragma once

#include "net/auth_info.h"
#include "net/host_port.h"
#include "net/job.h"

template <class TJob, class TOp>
class CNetJob : public CJob<TJob, TOp> {
public:
    CHostPort endpoint;
    int32_t protocol = 0;
    int32_t trace = 0;  // the connection that runs the job writes a trace file
    CAuthInfo credentials;

    // The job's attributes, then host, port, prot, ssl, u and l.
    void WriteAttributes(CStr* out) override
    {
        if (!out)
            return;
        CJob<TJob, TOp>::WriteAttributes(out);
        AppendJobTextAttribute(out, "host", endpoint.host.data, endpoint.host.length);
        AppendJobNumberAttribute(out, "port", endpoint.port);
        AppendJobNumberAttribute(out, "prot", protocol);
        AppendJobNumberAttribute(out, "ssl", endpoint.ssl ? 1 : 0);
        AppendJobTextAttribute(out, "u", credentials.user.data,
                               static_cast<int32_t>(credentials.user.length));
        AppendJobNumberAttribute(out, "l", credentials.mechanism);
    }
    // "h:%s p:%ld pr:%ld ssl:%ld u:%s lgn:%ld", then the operations' texts
    // when withOps is set.
    void AppendDebugText(CStr* out, bool withOps) override
    {
        if (!out)
            return;
        out->AppendFormat("h:%s p:%ld pr:%ld ssl:%ld u:%s lgn:%ld",
                          endpoint.host.data ? endpoint.host.data : "",
                          static_cast<long>(endpoint.port), static_cast<long>(protocol),
                          static_cast<long>(endpoint.ssl ? 1 : 0),
                          credentials.user.data ? credentials.user.data : "",
                          static_cast<long>(credentials.mechanism));
        if (withOps)
            this->AppendOpsDebugText(out);
    }
    // Made ready to run by its connection; nothing here.
    virtual void Prepare() {}

protected:
    const char* XMLOpening() const override { return "<job type=\"net\" "; }
};
