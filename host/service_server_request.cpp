// One administration request: its verb, the login, and the command.
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"
#include "host/admin_reply.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "core/service/admin_result.h"

#include <cstring>
#include <openssl/rand.h>
#include <strings.h>

// Takes the verb from the ACTION parameter whenever there is one, else cuts it out of the request
// target after "/ACTION=" in any letter case. A target holding "/ACTION=GETLOG&lines=5" gives
// "GETLOG", as the cut ends at "&", a space or a line end. The verb stays empty when neither place
// has it, which HandleRequest answers with 400.
void CServiceServer::GetVerb(CHTTPRequest* request, CStr& verb)
{
    verb.Set(0, "");
    const char* action = request->GetParam(6, "ACTION", 1);
    if (action) {
        verb.AppendSz(action);
    } else {
        CStr target;
        request->ParseURL();
        request->GetTarget(target);
        static const char kMarker[] = "/ACTION=";
        const char* found = target.data ? strcasestr(target.data, kMarker) : nullptr;
        if (found) {
            found += sizeof kMarker - 1;
            verb.Set(static_cast<int32_t>(strcspn(found, "&\r\n ")), found);
        }
    }
    // A verb that is too long is cut, not refused; the shortened text is then looked up like any
    // other verb.
    if (verb.length > kMaxVerbLength)
        verb.Set(kMaxVerbLength, verb.data);
}

// The token is made on the first call and kept, so every later call gives the same text: two hex
// digits for each random byte. If the random source fails, token stays empty, the caller gets "",
// and the next call tries again.
const char* CServiceServer::GetToken()
{
    if (token.length > 0)
        return token.data;
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return "";
    for (unsigned char byte : bytes)
        token.AppendFormat("%02x", static_cast<unsigned>(byte));
    return token.data;
}

// Runs in a fixed order: verb, token request, lockout, login, command. The return value is the
// HTTP status. When credentials are refused on an HTTP/1.1 request, *needAuth is set and nothing
// is written to out, so the challenge is left to the caller; the other paths fill out themselves.
int CServiceServer::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out,
                                  int* needAuth)
{
    const char* compressParam = request->GetParam(8, "compress", 1);
    int compress = compressParam && strcmp(compressParam, "true") == 0;
    const char* client = request->clientAddress.length > 0 ? request->clientAddress.data : "Unknown";
    *needAuth = 0;

    CStr verb;
    GetVerb(request, verb);
    if (verb.length == 0)
        return SendError(request, out, 400, "Service action missing");

    // Answered ahead of the password and lockout checks, so a client can fetch the token without
    // being logged in.
    if (strcasecmp(verb.data, "GETENCRYPT") == 0) {
        if (!*GetToken())
            return SendError(request, out, 500, "No random source for the token");
        CHTTPResponseHeader header;
        header.minorVersion = 0;
        header.Write(out->text);
        out->text.AppendSz(token.data);
        // No length: the answer ends when the connection does.
        out->closeAfterSend = 1;
        return 200;
    }

    // With no password configured nobody can log in, so every verb that gets this far is refused.
    if (fixedPassword.length == 0)
        return SendError(request, out, 401, nullptr);
    // Checked before the credentials are looked at: while the lock lasts, even the right password
    // gets 401.
    if (throttle.IsLocked(client))
        return SendError(request, out, 401, "Too many failed logins: try again later");

    int authenticated = 0;
    if (request->minorVersion == 1) {
        if (!LoggedInByCredentials(session, request)) {
            CountRefusedCredentials(request, client);
            *needAuth = 1;
            return 401;
        }
        authenticated = 1;
    } else {
        // CheckPassword gets out because it writes the refusal itself; its nonzero status is
        // passed on as it is, and 0 lets the request continue.
        int refused = CheckPassword(request, out, client);
        if (refused)
            return refused;
    }
    throttle.RecordSuccess(client);

    CAdminReply reply;
    // Without an application the code says "not handled", and SendReply makes an error answer of
    // it.
    int32_t code = application ? application->Command(verb.data, request, &reply) : kAdminNotHandled;
    return SendReply(authenticated, request, verb.data, code, compress, &reply, out);
}

// Decides from the request's head whether its body may be read. A small form is let in without a
// login, since the password may be inside it; HandleRequest still checks that login. Any other
// body needs a valid login in the headers or URL first, otherwise the refusal is already in out on
// return.
int CServiceServer::AdmitBody(CHTTPRequest* request, CSendBuffer* out)
{
    const CHTTPHeaderBlock& head = request->Headers();
    const char* type = head.Get("Content-Type");
    int64_t length = head.ContentLength();
    // A missing content type counts as a form. Only the first 33 characters are compared, so a ";
    // charset=utf-8" after the type does no harm. A coded body or one without a usable length is
    // not a small form.
    bool smallForm = (!type || !*type || strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0) &&
                     head.TransferCoding() == kCodingNone && length >= 0 && length <= kMaxLoginFormBytes;
    if (smallForm)
        return kBodyAdmitted;
    const char* client = request->clientAddress.length > 0 ? request->clientAddress.data : "Unknown";
    if (fixedPassword.length > 0 && !throttle.IsLocked(client)) {
        // A wrong guess sent with a large body counts like any other.
        if (request->minorVersion == 1) {
            if (HasValidCredentials(request))
                return kBodyAdmitted;
            CountRefusedCredentials(request, client);
        } else if (const char* sent = request->GetParam(8, "password", 1); sent && *sent) {
            int match = MatchPassword(request, sent);
            if (match == kPasswordMatches)
                return kBodyAdmitted;
            // A plain password that is refused for being plain is not a wrong guess, so it does
            // not count towards the lockout.
            if (match != kPlainPasswordRefused)
                RecordFailedLogin(request, client);
        }
    }
    if (request->minorVersion == 1 && fixedPassword.length > 0)
        SendChallenge(client, nullptr, 0, out);
    else
        SendError(request, out, 401, "A body of this size or kind needs a login in the request's headers or URL");
    return kBodyRefused;
}

// A request without an Authorization header is not counted, because clients commonly send one
// before they have seen the challenge. Basic credentials where Basic is not allowed are only
// logged; other refused credentials count as a failed login.
void CServiceServer::CountRefusedCredentials(CHTTPRequest* request, const char* client)
{
    const char* authorization = request->GetHeader(14, "Authorization:");
    if (authorization && strncasecmp(authorization, "Basic", 5) == 0 && !BasicAllowed(request))
        LogRefusedBasic(request, client);
    else if (authorization)
        RecordFailedLogin(request, client);
}
