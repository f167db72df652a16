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

// Where the outcome of client certificate checks and failed client
// handshakes is reported: the application points this at its log (the sink
// must be safe to call from any thread). Null, the default, reports nowhere.
typedef void (*TLSLogSink)(int warning, const char* text);
void SetTLSLogSink(TLSLogSink sink);
// Hands a line to the sink; warning is 1 for lines about a failure.
void LogTLSLine(int warning, const char* text);
