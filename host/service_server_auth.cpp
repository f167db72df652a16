// The administrator's login: the password and token of an HTTP/1.0 request,
// and what counts as a login by the HTTP layer.
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "host/service_server.h"
#include "core/rsa_cipher.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <openssl/crypto.h>

int CServiceServer::IsLoopbackAddress(const char* address)
{
    if (!address)
        return 0;
    in_addr v4{};
    if (inet_pton(AF_INET, address, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 ? 1 : 0;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) != 1)
        return 0;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return 1;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127 ? 1 : 0;
}

int CServiceServer::LoggedInByCredentials(CWebSession* session, CHTTPRequest* request)
{
    if (!session || !session->HasUser())
        return 0;
    // The layer also finds sessions by id; a Digest nonce is sent in the
    // clear and names such a session, so only credentials on this very
    // request count.
    const char* authorization = request->GetHeader(14, "Authorization:");
    if (!authorization || !*authorization)
        return 0;
    return request->GetParam(3, "sid", 0) || request->GetParam(8, "secureid", 0) ||
                   request->GetFormField(8, "secureid", 0)
               ? 0
               : 1;
}

int CServiceServer::CheckPassword(CHTTPRequest* request, CSendBuffer* out, const char* client)
{
    const char* sent = request->GetParam(8, "password", 1);
    if (!sent || !*sent)
        sent = request->GetFormField(8, "password", 1);
    if (!sent || !*sent)
        return SendError(request, out, 401, "Missing password");

    CStr plain;
    int decrypted = UnwrapRSAString(static_cast<int32_t>(strlen(sent)), sent, plain);
    if (!decrypted && !request->secure && !IsLoopbackAddress(request->clientAddress.data)) {
        OPENSSL_cleanse(plain.data, static_cast<size_t>(plain.length));
        return SendError(request, out, 401,
                         "Password incorrect: a password in plain text is accepted only from this machine "
                         "or over TLS");
    }
    int32_t passwordLength = fixedPassword.length;
    int passwordOk = plain.length >= passwordLength &&
                     CRYPTO_memcmp(plain.data, fixedPassword.data, static_cast<size_t>(passwordLength)) == 0;
    int tokenOk = passwordOk && token.length > 0 && plain.length - passwordLength == token.length &&
                  memcmp(plain.data + passwordLength, token.data, static_cast<size_t>(token.length)) == 0;
    OPENSSL_cleanse(plain.data, static_cast<size_t>(plain.length));
    if (passwordOk && tokenOk)
        return 0;
    throttle.RecordFailure(client);
    return SendError(request, out, 401, passwordOk ? "Hash token incorrect" : "Password incorrect");
}
