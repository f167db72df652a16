// The administrator's login: the password and token of an HTTP/1.0 request,
// and what counts as a login by the HTTP layer.
#include "foundation/codecs/base64.h"
#include "net/http_header_params.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/ip_text.h"
#include "host/service_server.h"
#include "core/logs/log.h"
#include "core/crypto/rsa_cipher.h"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <strings.h>

// Decides whether a request comes from the administrator and records the attempts that fail.
// CheckPassword finds the password an HTTP/1.0 request carries, has MatchPassword compare it with
// fixedPassword and token, and sends the error answer itself when it does not match.
// RecordFailedLogin counts a failure in the throttle and logs it, while LogRefusedBasic logs
// without counting; both take the user name from LoginUser. MatchPassword does not make the token,
// so until GETENCRYPT has handed one out no password is accepted.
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
    // A request that names a session by any of these parameters does not count, even with an
    // Authorization header, since the user may then come from the session.
    return request->GetParam(3, "sid", 0) || request->GetParam(8, "secureid", 0) ||
                   request->GetFormField(8, "secureid", 0)
               ? 0
               : 1;
}

// With a password of 4 characters and a token of 32, the text must be 36 long: the first 4 are
// compared with the password, the other 36 - 4 = 32 with the token. A right password with a
// missing or old token gives kTokenWrong.
int CServiceServer::MatchPassword(CHTTPRequest* request, const char* sent)
{
    CStr plain;
    int decrypted = UnwrapRSAString(static_cast<int32_t>(strlen(sent)), sent, plain);
    // Refused before any comparison, so the answer tells the sender nothing about whether the
    // password was right.
    if (!decrypted && !request->secure && !IsLoopbackIPText(request->clientAddress.data)) {
        OPENSSL_cleanse(plain.data, static_cast<size_t>(plain.length));
        return kPlainPasswordRefused;
    }
    int32_t passwordLength = fixedPassword.length;
    // The length is tested first so that the comparison never reads past the end of plain.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    int passwordOk = plain.length >= passwordLength &&
                     CRYPTO_memcmp(plain.data, fixedPassword.data, static_cast<size_t>(passwordLength)) == 0;
    // The lengths must be equal, so extra characters after the token fail too. The token is no
    // secret, as GETENCRYPT gives it without a login, so plain memcmp will do.
    int tokenOk = passwordOk && token.length > 0 && plain.length - passwordLength == token.length &&
                  memcmp(plain.data + passwordLength, token.data, static_cast<size_t>(token.length)) == 0;
    // Wiped once both results are known and before either return below.
    OPENSSL_cleanse(plain.data, static_cast<size_t>(plain.length));
    if (!passwordOk)
        return kPasswordWrong;
    return tokenOk ? kPasswordMatches : kTokenWrong;
}

int CServiceServer::CheckPassword(CHTTPRequest* request, CSendBuffer* out, const char* client)
{
    const char* sent = request->GetParam(8, "password", 1);
    // An empty parameter in the URL counts as absent, so the form field still gets its turn.
    if (!sent || !*sent)
        sent = request->GetFormField(8, "password", 1);
    // A request without a password is answered but not counted as a failed login.
    if (!sent || !*sent)
        return SendError(request, out, 401, "Missing password");

    int match = MatchPassword(request, sent);
    if (match == kPasswordMatches)
        return 0;
    if (match == kPlainPasswordRefused)
        return SendError(request, out, 401,
                         "Password incorrect: a password in plain text is accepted only from this machine "
                         "or over TLS");
    // A wrong token counts towards the lockout just as a wrong password does. The two cases
    // answered above do not get here, as no password was compared in them.
    RecordFailedLogin(request, client);
    return SendError(request, out, 401, match == kTokenWrong ? "Hash token incorrect" : "Password incorrect");
}

// The name is for log lines and plays no part in the login decision.
void CServiceServer::LoginUser(CHTTPRequest* request, CStr& user)
{
    user.Set(0, "");
    const char* authorization = request->GetHeader(14, "Authorization:");
    CStr name;
    if (authorization && strncasecmp(authorization, "Basic", 5) == 0) {
        CStr encoded(authorization + 5);
        encoded.Trim();
        char* decoded = nullptr;
        int32_t length = Base64Decode(encoded.data, &decoded);
        if (decoded) {
            // Only the user name: the password after the colon is wiped.
            const void* colon = memchr(decoded, ':', static_cast<size_t>(length));
            // For "Administrator:pw" the colon is at 13, so 13 characters are taken. Without a
            // colon the name is left empty, because the whole text might be a password.
            int32_t nameLength = colon ? static_cast<int32_t>(static_cast<const char*>(colon) - decoded) : 0;
            name.Set(nameLength, decoded);
            OPENSSL_cleanse(decoded, static_cast<size_t>(length));
            free(decoded);
        }
    } else if (authorization && strncasecmp(authorization, "Digest", 6) == 0) {
        CHeaderParams params;
        params.Parse(authorization + 6);
        params.Get(9, "username=", name);
    } else {
        // Also reached for an Authorization of another scheme, which is then logged under the
        // fixed user.
        name.AppendSz(fixedUser.data ? fixedUser.data : "");
    }
    // Shown in a log line: no line breaks or other control bytes, and not
    // without end.
    for (int32_t i = 0; i < name.length && i < kMaxLoggedUser; ++i) {
        // Through unsigned char, bytes from 0x80 up keep their value and pass; as negative chars
        // they would fall below 0x20 and turn into '?'. A name sent as "ad", a line feed and "min"
        // is logged as "ad?min".
        unsigned char c = static_cast<unsigned char>(name.data[i]);
        user.AppendChar(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
}

void CServiceServer::RecordFailedLogin(CHTTPRequest* request, const char* client)
{
    CStr user;
    LoginUser(request, user);
    // Counted before the log is looked up, so that the lockout works without a log too.
    int locked = throttle.RecordFailure(client);
    CLog* serverLog = GetLog();
    if (!serverLog)
        return;
    serverLog->Printf(kLogWarning, kLogGeneral, "Failed administrator login from %s as '%s'", client,
                      user.data ? user.data : "");
    if (locked) {
        // Logs the throttle's key beside the address, since failures are counted by that key and
        // it may differ from the address shown.
        serverLog->Printf(kLogWarning, kLogGeneral,
                          "Too many failed logins from %s (counted as %s): refused for %d seconds", client,
                          CLoginThrottle::AddressKey(client).c_str(), static_cast<int>(CLoginThrottle::kLockSeconds));
    }
    // On disk at once: whoever looks into the log after a refusal must find
    // why, not wait for the next flush.
    serverLog->Flush(1);
}

// Does not touch the throttle: the password was not checked, so this is no failed guess.
void CServiceServer::LogRefusedBasic(CHTTPRequest* request, const char* client)
{
    CStr user;
    LoginUser(request, user);
    if (CLog* serverLog = GetLog()) {
        serverLog->Printf(kLogWarning, kLogGeneral,
                          "Basic login from %s as '%s' refused: a password in the clear is accepted only from "
                          "this machine or over TLS (use Digest)",
                          client, user.data ? user.data : "");
    }
}
