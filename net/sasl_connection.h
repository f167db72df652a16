// One connection of the Cyrus SASL library, server or client kind, with its
// own callbacks. Exchange data goes in with a length and comes out appended
// to a string; results are the library's codes (0 done, 1 continue).
#pragma once

#include "foundation/text/binstr.h"

#include <sasl/sasl.h>

class CAuthenticator;
class CAuthInfo;
class CAuthClient;

class CSASLConnection {
public:
    CSASLConnection() = default;
    CSASLConnection(const CSASLConnection&) = delete;
    CSASLConnection& operator=(const CSASLConnection&) = delete;
    ~CSASLConnection();

    // A server connection for service at serverName in realm (either may be
    // empty), with the library flags given.
    int OpenServer(CAuthenticator* authenticator, const char* service, const char* serverName, const char* realm,
                   unsigned flags);
    // A client connection whose callbacks answer from credentials.
    int OpenClient(CAuthClient* client, const CAuthInfo* credentials, const char* service, const char* serverName,
                   const char* localEndpoint, const char* remoteEndpoint, unsigned flags);

    int ServerStart(const char* mechanism, const CBinStr* in, CBinStr& out);
    int ServerStep(const CBinStr* in, CBinStr& out);
    int ClientStart(const char* mechanism, CBinStr& out);
    int ClientStep(const CBinStr* in, CBinStr& out);

    // The mechanisms the library offers on this connection, blank-separated.
    int ListMechanisms(CStr& out);
    // The authenticated user's name ("" before success).
    const char* UserName() const;

    bool IsOpen() const { return connection_ != nullptr; }
    CAuthenticator* Authenticator() const { return authenticator_; }
    CAuthClient* Client() const { return client_; }
    const CAuthInfo* Credentials() const { return credentials_; }
    // The credentials' password in the library's secret form, kept until the
    // connection closes.
    sasl_secret_t* MakeSecret();

private:
    void Close();
    template <class Call>
    int Exchange(CBinStr& out, Call call);

    sasl_conn_t* connection_ = nullptr;
    sasl_callback_t callbacks_[8] = {};
    CAuthenticator* authenticator_ = nullptr;   // not owned
    CAuthClient* client_ = nullptr;             // not owned
    const CAuthInfo* credentials_ = nullptr;    // not owned
    sasl_secret_t* secret_ = nullptr;
    size_t secretSize_ = 0;
};
