/*
 * Runs client logins through the SASL library. CAuthClient holds the service name and local
 * endpoint and must outlive its mechanisms, which read both from it in Start. The caller fills in
 * the credentials, calls Start and First, then Step for each server reply, and Result turns the
 * library's codes into the ones used here.
 */
#include "net/auth_client.h"

#include "net/sasl_library.h"

#include <cstring>

int CClientMechanism::Start(const char*, const char*, int)
{
    stepCount = 0;
    lastResult = 0;
    return kAuthOk;
}

int CClientMechanism::First(CBinStr&)
{
    return kAuthNotImplemented;
}

int CClientMechanism::Step(const CBinStr*, CBinStr&)
{
    return kAuthNotImplemented;
}

int CSASLClientMechanism::Start(const char* serverName, const char* remoteHost, int remotePort)
{
    stepCount = 0;
    CStr local;
    owner->GetLocalEndpoint(local);
    CStr remote;
    // Both endpoints are written as host, semicolon and port, so host "mail" and port 25 give
    // "mail;25".
    remote.Format("%s;%d", remoteHost ? remoteHost : "", remotePort);
    lastResult = connection_.OpenClient(owner, &credentials, owner->GetService(), serverName, local.data,
                                        remote.data, 0);
    return lastResult == SASL_OK ? kAuthOk : kAuthError;
}

int CSASLClientMechanism::Result(int libraryResult)
{
    // The raw library code is kept in lastResult, because the return value folds every failure
    // into kAuthError.
    lastResult = libraryResult;
    if (libraryResult == SASL_OK)
        return kAuthOk;
    return libraryResult == SASL_CONTINUE ? kAuthContinue : kAuthError;
}

int CSASLClientMechanism::First(CBinStr& out)
{
    if (stepCount > 0)
        return kAuthError;
    const char* name = AuthMechName(credentials.mechanism);
    // Counted before the library is called, so a failed start cannot be repeated without a new
    // Start.
    ++stepCount;
    return Result(connection_.ClientStart(name ? name : "", out));
}

int CSASLClientMechanism::Step(const CBinStr* in, CBinStr& out)
{
    // If First has not run yet, this call does its work and the server's data in is not used.
    if (stepCount <= 0)
        return First(out);
    ++stepCount;
    return Result(connection_.ClientStep(in, out));
}

CAuthClient::~CAuthClient()
{
    CSASLLibrary::Instance().Release(this);
}

int CAuthClient::Init(const char* service, const char* localHost, int localPort, CLog* log)
{
    if (!service || !*service || !localHost || !*localHost)
        return kAuthBadParameter;
    service_.Set(static_cast<int32_t>(std::strlen(service)), service);
    localHost_.Set(static_cast<int32_t>(std::strlen(localHost)), localHost);
    localPort_ = localPort;
    log_ = log;
    // Later calls just replace the settings above.
    if (initialised_)
        return kAuthOk;
    initialised_ = true;
    return CSASLLibrary::Instance().InitClient(this, &saslResult_) == 0 ? kAuthOk : kAuthError;
}

CClientMechanism* CAuthClient::CreateMechanism(const char*)
{
    return new CSASLClientMechanism(this);
}

void CAuthClient::GetLocalEndpoint(CStr& out) const
{
    out.Format("%s;%d", localHost_.data ? localHost_.data : "", localPort_);
}

void CAuthClient::LogSASL(int level, const char* text)
{
    LogSASLMessage(log_, level, text);
}
