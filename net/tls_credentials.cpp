/*
 * Builds an OpenSSL server context from a certificate and key found in the store, and keeps it
 * only when the two fit together.
 */
#include "net/tls_credentials.h"

#include "net/cert_store.h"
#include "net/net_result.h"
#include "net/tls_settings.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

void SSLContextRelease::operator()(SSL_CTX* context) const
{
    SSL_CTX_free(context);
}

CSchannelCredentials::~CSchannelCredentials() = default;

int CSchannelCredentials::Load(const char* certificateName, uint32_t* status, const char* keyFile)
{
    if (status)
        *status = 0;
    if (!certificateName || !*certificateName)
        return kNetEmptyName;
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    CCertificateStore store;
    if (store.Open() != 0 || store.Find(certificateName, &certificate, &key) != 0)
        return kNetNoCertificate;
    ERR_clear_error();
    // Without a key no context is made, and the call ends as kNetBadCertificate.
    SSL_CTX* fresh = key ? SSL_CTX_new(TLS_server_method()) : nullptr;
    bool usable = fresh != nullptr;
    if (usable) {
        ApplyTLSSettings(fresh, GetTLSSettings());
        usable = SSL_CTX_use_certificate(fresh, certificate) == 1 &&
                 SSL_CTX_use_PrivateKey(fresh, key) == 1 && SSL_CTX_check_private_key(fresh) == 1;
    }
    // The context took its own references, so these are released on success and failure alike.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable) {
        if (status)
            *status = static_cast<uint32_t>(ERR_peek_last_error());
        ERR_clear_error();
        SSL_CTX_free(fresh);
        return kNetBadCertificate;
    }
    // Replaced only here, so a failed Load leaves an earlier context in place.
    context.reset(fresh);
    return 0;
}
