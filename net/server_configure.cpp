// The listening settings of a server's section, and its TLS credentials.
#include "foundation/containers/sz_list.h"
#include "net/multiplexed_server.h"
#include "net/net_result.h"
#include "net/self_signed_cert.h"
#include "net/tls_credentials.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"

// Chooses the log text by code: -13 adds the status in hex, -6 names the certificate, and any
// other code, such as the -1 LoadCredentials passes, gives the general text only.
void ReportSSLError(CLog* log, int code, uint32_t detail, const char* certificate)
{
    if (!log)
        return;
    if (!certificate)
        certificate = "";
    if (code == -13)
        log->Printf(kLogError, kLogCritical,
                    "AcquireCredentialsHandle failed to get suitable credentials using the "
                    "specified certificate (0x%x) (%s)",
                    detail, certificate);
    else if (code == -6)
        log->Printf(kLogError, kLogCritical, "Failed to find the specified certificate '%s'",
                    certificate);
    else
        log->Write(kLogError, kLogCritical, "Unknown SSL error");
}

// Tries the named certificate first and goes on to the self-signed one only on -6, which is also
// the starting value, so a null or empty name falls straight through. Another failure, -13 for
// instance, is returned as it is: a certificate that was found but cannot be used is not replaced.
// credentials must be set beforehand, as EnsureCredentials and ConfigureSSL do.
int CMultiplexedServer::LoadCredentials(const char* certificate)
{
    int rc = -6;
    if (certificate && *certificate) {
        uint32_t status = 0;
        rc = credentials->Load(certificate, &status, nullptr);
        if (rc == 0)
            return 0;
        ReportSSLError(log, rc, status, certificate);
    } else if (log) {
        log->Write(kLogWarning, kLogCritical,
                   "Your configuration must specify the name of a certificate to use SSL");
    }
    if (rc != -6)
        return rc;
    CStr name;
    std::string copy;
    // copy stays empty when the store already held a certificate for this host, so the message
    // about a saved copy is logged only when one was made now.
    if (FindOrCreateSelfSignedCertificate(name, &copy) != 0) {
        ReportSSLError(log, -1, 0, name.data);
        return kNetFailed;
    }
    uint32_t status = 0;
    rc = credentials->Load(name.data, &status, nullptr);
    if (rc != 0) {
        ReportSSLError(log, rc, status, name.data);
        return rc;
    }
    if (log)
        log->Printf(kLogConfig, kLogCritical,
                    "Suitable certificate not found, using autocreated self-signed certificate '%s'",
                    name.data);
    if (log && !copy.empty())
        log->Printf(kLogConfig, kLogCritical, "A copy of the self-signed certificate '%s' was saved as %s",
                    name.data, copy.c_str());
    return 0;
}

// Credentials already present give 0 without a look at certificate. After a failed load the object
// is dropped, so the next call tries again instead of taking an empty object for loaded
// credentials.
int CMultiplexedServer::EnsureCredentials(const char* certificate)
{
    if (credentials)
        return 0;
    credentials = std::make_unique<CSchannelCredentials>();
    int rc = LoadCredentials(certificate);
    if (rc != 0)
        credentials.reset();
    return rc;
}

void CMultiplexedServer::ConfigureSSL(CConfig* config, CXMLElement* root, const char* section,
                                      int32_t defaultSSLPort)
{
    int32_t enabled = 0;
    // Any non-zero result means off: SSL has to be switched on expressly, while the plain port is
    // on by default.
    if (config->GetBool(root, ConfigParam("sslportenable"), &enabled, section) != 0)
        enabled = 0;
    if (!enabled) {
        // Listen gives the SSL socket a bare pointer to these credentials, so the port is turned
        // off before they are destroyed.
        SetSSLPort(0);
        credentials.reset();
        return;
    }
    // Credentials already made are kept: a new certificate name takes
    // effect with a new server object.
    if (!credentials) {
        credentials = std::make_unique<CSchannelCredentials>();
        CStr certificate;
        config->GetString(root, ConfigParam("sslcert"), certificate, section);
        if (LoadCredentials(certificate.data) != 0) {
            // Nothing usable: SSL stays off, and the next configuration tries again.
            credentials.reset();
            SetSSLPort(0);
            return;
        }
    }
    int32_t port = defaultSSLPort;
    if (config->GetInt(root, ConfigParam("sslport"), &port, section) != 0)
        port = defaultSSLPort;
    // 0 is let through because it means off and is dealt with below. With 70000 configured, a
    // server listening on 443 gets kept = 443 and stays there; one not listening gets 0 and SSL is
    // disabled.
    if (port != 0 && !IsPortNumber(port)) {
        int32_t kept = ssl && ssl->listening ? ssl->port : 0;
        if (log)
            log->Printf(kLogError, kLogCritical, "SSL port %ld of [%s] is outside 1-65535: %s",
                        static_cast<long>(port), section,
                        kept ? "the server stays on its port" : "the port does not listen");
        port = kept;
    }
    CStr host;
    config->GetString(root, ConfigParam("sslhost"), host, section);
    // Reached with a configured 0 or with a rejected value while nothing listens. The credentials
    // stay loaded, so a later configuration that gives a port does not load them again.
    if (port == 0) {
        SetSSLPort(0);
        if (log)
            log->Printf(kLogWarning, kLogCritical, "SSL configured on port %ld so disabled", 0L);
        return;
    }
    SetSSLHost(host.data ? host.data : "");
    SetSSLPort(port);
    if (log && log->Passes(kLogConfig, kLogVerbose)) {
        if (host.length > 0)
            log->Printf(kLogConfig, kLogVerbose, "SSL configured on %s:%ld", host.data,
                        static_cast<long>(port));
        else
            log->Printf(kLogConfig, kLogVerbose, "SSL configured on port %ld",
                        static_cast<long>(port));
    }
}

// Returns 0 whatever the settings hold, since bad values are logged and replaced. log is set first
// because ConfigureSSL and LoadCredentials write to it.
int CMultiplexedServer::Configure(CConfig* config, CXMLElement* root, const char* section,
                                  int32_t defaultPort, int32_t defaultSSLPort, CLog* componentLog)
{
    log = componentLog;
    int32_t enabled = 1;
    if (config->GetBool(root, ConfigParam("portenable"), &enabled, section) < 0)
        enabled = 1;
    if (enabled) {
        int32_t port = defaultPort;
        if (config->GetInt(root, ConfigParam("port"), &port, section) != 0)
            port = defaultPort;
        // Unlike the SSL port, 0 counts as out of range here: a server listening on 25 stays on
        // 25. Clearing portenable is what turns the plain port off.
        if (!IsPortNumber(port)) {
            int32_t kept = plain.listening ? plain.port : 0;
            if (log)
                log->Printf(kLogError, kLogCritical, "Port %ld of [%s] is outside 1-65535: %s",
                            static_cast<long>(port), section,
                            kept ? "the server stays on its port" : "the port does not listen");
            port = kept;
        }
        CStr host;
        config->GetString(root, ConfigParam("host"), host, section);
        SetHost(host.data ? host.data : "");
        SetPort(port);
    } else {
        SetPort(0);
    }
    // A list taken out of the settings stops the tracing.
    CSZList* addresses = nullptr;
    // On -2 the present trace list stays. Any other result hands addresses over to traceList,
    // which owns it from then on; a null one leaves no list.
    if (config->GetList(root, ConfigParam("logips"), &addresses, section) != -2)
        traceList.reset(addresses);
    ConfigureSSL(config, root, section, defaultSSLPort);
    return 0;
}
