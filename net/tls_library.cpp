/*
 * Initialises OpenSSL with its default options and reports failure as kNetNoTls.
 */
#include "net/tls_library.h"

#include "net/net_result.h"

#include <openssl/ssl.h>

int CSSPILibrary::Load()
{
    return OPENSSL_init_ssl(0, nullptr) == 1 ? kNetOk : kNetNoTls;
}
