// Process-wide TLS settings: the lowest protocol version and the cipher
// security level of every TLS session, and the trust store of client
// sessions. The defaults are safe: TLS 1.2 and later, OpenSSL security
// level 2, the system's CA certificates.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

struct TLSSettings {
    int minimumVersion;   // an OpenSSL protocol version (TLS1_2_VERSION ...)
    int securityLevel;    // OpenSSL security level, 0 to 5
    std::string caFile;   // extra trusted certificates (PEM) for clients; empty for none
    TLSSettings();
};

// The version named by text ("1.2", "TLSv1.3" ...); 0 when text names none.
int ParseTLSVersion(const char* text);

// Takes effect for sessions started afterwards.
void SetTLSSettings(const TLSSettings& settings);
TLSSettings GetTLSSettings();

// Applies the version and level to a context.
void ApplyTLSSettings(SSL_CTX* context, const TLSSettings& settings);

// The shared context of client sessions, with a reference for the caller
// (SSL_CTX_free it); null when OpenSSL cannot make one.
SSL_CTX* AcquireClientContext();

// The log that receives the outcome of client certificate checks and the
// failed client handshakes (shared by every thread, so a locked log); null,
// the default, logs nothing. The log must outlive the sessions.
class CLockedLog;
void SetTLSLog(CLockedLog* log);
// Writes a line to that log: a warning about a failure, else a message.
void LogTLSLine(int warning, const char* text);
