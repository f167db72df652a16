#include "net/tls_library.h"

#include <openssl/ssl.h>

int CSSPILibrary::Load()
{
    return OPENSSL_init_ssl(0, nullptr) == 1 ? 0 : -5;
}
