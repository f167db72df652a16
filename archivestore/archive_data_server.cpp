/*
 * Decides who may use the archive store's data ports before a derived port sees the request.
 * AdmitBody and HandleRequest both go through Admits and call the port's own handler only when it
 * agrees. Admits lets loopback clients pass, checks the password of others and writes the
 * challenge itself on a refusal, so callers only return. The password must be set, and the
 * throttle if one is used, before requests arrive.
 */
#include "archivestore/archive_data_server.h"

#include "core/logs/log.h"
#include "host/login_throttle.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"
#include "net/ip_text.h"
#include "net/send_buffer.h"
#include "platform/environment_number.h"

#include <cstring>
#include <ctime>
#include <openssl/crypto.h>
#include <strings.h>

CArchiveDataServer::CArchiveDataServer(const char* name, int32_t connections, int32_t port)
    : CHTTPServer(name, connections, port)
{
    headerTimeout = PositiveEnvironmentNumber("OSTREL_HEADER_TIMEOUT_S", kDefaultHeaderTimeout);
    authenticates = 0;
    realm.Set(0, "");
    realm.AppendSz("ostrel@tarnwick");
    fixedUser.Set(0, "");
    fixedUser.AppendSz(kArchiveStoreUser);
}

const char* CArchiveDataServer::ActionOf(CHTTPRequest* request)
{
    // The parameters come from the parsed URL, so this has to precede GetParam.
    request->ParseURL();
    return request->GetParam(6, "action", 1);
}

CArchiveDataServer::~CArchiveDataServer()
{
    // Wiped before the member's destructor gives the memory back.
    if (fixedPassword.data)
        OPENSSL_cleanse(fixedPassword.data, static_cast<size_t>(fixedPassword.length));
}

void CArchiveDataServer::SetPassword(const CStr& password)
{
    // The old password is wiped first, since setting the new one may release or only partly
    // overwrite its buffer.
    if (fixedPassword.data)
        OPENSSL_cleanse(fixedPassword.data, static_cast<size_t>(fixedPassword.length));
    fixedPassword.Set(password.length, password.data ? password.data : "");
}

bool CArchiveDataServer::Admits(CHTTPRequest* request, CSendBuffer* out)
{
    const char* client = request->clientAddress.data ? request->clientAddress.data : "";
    if (IsLoopbackIPText(client))
        return true;
    // While an address is locked its credentials are not checked, so even the right password is
    // refused, and no further failure is recorded.
    bool locked = throttle && throttle->IsLocked(client);
    if (!locked && HasValidCredentials(request)) {
        if (throttle)
            throttle->RecordSuccess(client);
        return true;
    }
    // Basic credentials in the clear from elsewhere are not looked at.
    const char* authorization = request->GetHeader(14, "Authorization:");
    // A request without credentials is no failed login: a Digest client sends its first one bare
    // to get the challenge, and must not be locked out for it.
    bool tried = authorization && *authorization &&
                 (strncasecmp(authorization, "Basic", 5) != 0 || BasicAllowed(request));
    if (tried && !locked && throttle)
        throttle->RecordFailure(client);
    SendChallenge(client, nullptr, 0, out);
    if (log && refusedRequests.ShouldLog(client, time(nullptr)))
        log->Printf(kLogWarning, kLogGeneral,
                    "Refused a request from %s: %s (logged once a minute)", client,
                    locked ? "too many failed logins" :
                    tried  ? "wrong archive store password"
                           : "requests from other machines need the archive store password");
    return false;
}

int CArchiveDataServer::AdmitBody(CHTTPRequest* request, CSendBuffer* out)
{
    // The refusal comes before the body is read, and the 401 is already in out.
    if (!Admits(request, out))
        return kBodyRefused;
    return AdmitRequestBody(request, out);
}

int CArchiveDataServer::HandleRequest(CWebSession*, CHTTPRequest* request, CSendBuffer* out, int*)
{
    // A request with a body was admitted before its body was read; this
    // second look finds it the same.
    if (!Admits(request, out))
        return 401;
    return HandleDataRequest(request, out);
}
