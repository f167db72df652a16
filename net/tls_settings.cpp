/*
 * Keeps one set of TLS settings, one client context built from them and one log pointer for the
 * whole process, all behind a single mutex. The client context is made when a session first asks
 * for it and is thrown away by SetTLSSettings, so the next request builds a new one from the new
 * values.
 */
#include "net/tls_settings.h"

#include "core/logs/locked_log.h"

#include <cstring>
#include <mutex>
#include <openssl/ssl.h>
#include <strings.h>

namespace {

// Process-wide: the TLS settings are the installation's; guards those below.
std::mutex settingsLock;
// Process-wide: the TLS settings are the installation's; under settingsLock.
TLSSettings current;
// Process-wide: under settingsLock.
SSL_CTX* clientContext = nullptr;  // made on first use, dropped when the settings change
// Process-wide: the TLS trace log of the installation; under settingsLock.
CLockedLog* tlsLog = nullptr;

}  // namespace

TLSSettings::TLSSettings() : minimumVersion(TLS1_2_VERSION), securityLevel(2) {}

int ParseTLSVersion(const char* text)
{
    if (!text)
        return 0;
    // The longer prefix is tried first: with "TLS" first, "TLSv1.2" would leave "v1.2", which
    // matches no entry.
    if (strncasecmp(text, "TLSv", 4) == 0)
        text += 4;
    else if (strncasecmp(text, "TLS", 3) == 0)
        text += 3;
    static const struct {
        const char* name;
        int version;
    } kVersions[] = {{"1", TLS1_VERSION}, {"1.0", TLS1_VERSION}, {"1.1", TLS1_1_VERSION},
                     {"1.2", TLS1_2_VERSION}, {"1.3", TLS1_3_VERSION}};
    for (const auto& entry : kVersions) {
        if (std::strcmp(text, entry.name) == 0)
            return entry.version;
    }
    return 0;
}

void SetTLSSettings(const TLSSettings& settings)
{
    std::lock_guard<std::mutex> hold(settingsLock);
    current = settings;
    // This gives up the cache's own reference and does nothing on null. Holders of a reference
    // from AcquireClientContext keep the old context alive until they free theirs.
    SSL_CTX_free(clientContext);
    clientContext = nullptr;
}

TLSSettings GetTLSSettings()
{
    std::lock_guard<std::mutex> hold(settingsLock);
    return current;
}

void ApplyTLSSettings(SSL_CTX* context, const TLSSettings& settings)
{
    SSL_CTX_set_min_proto_version(context, settings.minimumVersion);
    SSL_CTX_set_security_level(context, settings.securityLevel);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
}

SSL_CTX* AcquireClientContext()
{
    std::lock_guard<std::mutex> hold(settingsLock);
    if (!clientContext) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context)
            return nullptr;
        ApplyTLSSettings(context, current);
        SSL_CTX_set_default_verify_paths(context);
        if (!current.caFile.empty())
            SSL_CTX_load_verify_locations(context, current.caFile.c_str(), nullptr);
        clientContext = context;
    }
    // Counted for the caller while the lock is held, so a settings change on another thread cannot
    // free the context before it is returned.
    SSL_CTX_up_ref(clientContext);
    return clientContext;
}

void SetTLSLog(CLockedLog* log)
{
    std::lock_guard<std::mutex> hold(settingsLock);
    tlsLog = log;
}

void LogTLSLine(int warning, const char* text)
{
    CLockedLog* log;
    {
        // The lock covers the copy of the pointer alone, so a slow write does not hold up threads
        // that need the settings.
        std::lock_guard<std::mutex> hold(settingsLock);
        log = tlsLog;
    }
    if (log)
        log->Write(warning ? kLogWarning : kLogMessage, kLogGeneral, text);
}
