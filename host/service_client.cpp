/*
 * Sends administration commands to a service over HTTP and can also hold a handle to that service
 * from the service manager. Setup or SetEndpoint has to make the client first; without one Send
 * answers kHTTPNotConnected. Command builds the parameters, Send forms the request and
 * RequestWithRetries carries it out; on the way back a compressed body is expanded and the HTTP
 * status becomes a result code. GetToken makes clients of its own for the same host and port, and
 * a 401 there or in Send drops the stored token.
 */
#include "host/service_client.h"

#include "foundation/codecs/compressed_str.h"
#include "foundation/containers/sz_list.h"
#include "net/http_client.h"
#include "core/service/admin_result.h"
#include "core/service/sc_manager.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Time-outs in seconds (connect, answer) of administration requests, and of
// the library's token request.
constexpr int kConnectSeconds = 45;
constexpr int kAnswerSeconds = 210;
constexpr int kTokenConnectSeconds = 35;
constexpr int kTokenAnswerSeconds = 45;
// Attempts while no answer header arrives.
constexpr int kAttempts = 3;
constexpr const char* kAgent = "quarn";
constexpr const char* kAdministrator = "Administrator";

// Replaces text with a copy of value (null: empty).
void SetClientText(CStr& text, const char* value)
{
    text.Set(0, "");
    if (value)
        text.AppendSz(value);
}

// Wipes the secret's bytes, then empties it.
void ForgetSecret(CStr& text)
{
    // Emptying the text alone could leave the bytes in memory, and a plain memset may be optimised
    // away; explicit_bzero may not.
    if (text.data)
        explicit_bzero(text.data, text.length);
    text.Set(0, "");
}

bool HasControlCharacter(const char* text, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// The status of the answer's status line when it is another 2xx than 200:
// the own-socket transport reports every 2xx as 200.
int SuccessStatus(int status, const CStr* header)
{
    if (status != 200 || !header || header->length < 12 || strncmp(header->data, "HTTP/1.", 7) != 0)
        return status;
    // In "HTTP/1.1 204 No Content" the status starts at offset 9, and 9 plus three digits gives
    // the minimum length of 12. Here 200 becomes 204.
    int line = atoi(header->data + 9);
    return line >= 200 && line < 300 ? line : status;
}

// Sends the client's request up to kAttempts times while no answer header
// arrives; the status, with the body moved into reply.
int RequestWithRetries(CHTTPClient& client, int connectSeconds, int answerSeconds, CStr& reply)
{
    int status = kHTTPNoHeader;
    CStr* header = nullptr;
    CStr* body = nullptr;
    // The first value of status lets the first attempt run; a result other than kHTTPNoHeader ends
    // the loop. What an earlier attempt left behind is deleted before the pointers are used again.
    for (int attempt = 0; attempt < kAttempts && status == kHTTPNoHeader; attempt++) {
        delete header;
        delete body;
        header = nullptr;
        body = nullptr;
        status = client.Request(&header, &body, connectSeconds, answerSeconds);
    }
    status = SuccessStatus(status, header);
    reply.Set(0, "");
    if (body)
        reply.MoveFrom(*body);
    delete header;
    delete body;
    return status;
}

// The result code of an HTTP status.
int32_t CodeOfStatus(int status)
{
    // A 204 from the own-socket transport arrives here as such because SuccessStatus read it from
    // the header. Statuses not listed, such as 403, become kAdminCommsError.
    switch (status) {
    case 200:
        return kAdminSuccess;
    case 204:
        return 9;
    case 304:
        return kAdminNotModified;
    case 400:
        return kAdminBadParameter;
    case 401:
        return kAdminNotAuthorized;
    case 404:
        return kAdminFileNotFound;
    case 500:
        return kAdminInternal;
    case 501:
        return kAdminNotHandled;
    default:
        return kAdminCommsError;
    }
}

}  // namespace

CServiceClient::CServiceClient(const SystemdPlaces& places) : places(places) {}

// The members would free themselves; the password is wiped explicitly before its memory is
// released.
CServiceClient::~CServiceClient()
{
    ForgetService();
    ForgetEndpoint();
    ForgetSecret(password);
}

void CServiceClient::ForgetService()
{
    service.reset();
    serviceName.Set(0, "");
    serviceError = kAdminBadParameter;
}

void CServiceClient::ForgetEndpoint()
{
    // The password is kept, so a new endpoint goes on using it.
    client.reset();
    host.Set(0, "");
    port = 0;
    token.Set(0, "");
}

void CServiceClient::MakeClient(const char* hostText, int32_t portNumber, int useLibrary)
{
    // This empties host before hostText is copied, so hostText must not point into host.
    ForgetEndpoint();
    SetClientText(host, hostText);
    port = portNumber;
    client = std::make_unique<CHTTPClient>(useLibrary ? 1 : 0, kAgent);
    client->endpoint.Set(host.data, port, 0);
}

int32_t CServiceClient::Setup(const char* name, const char* hostText, int32_t portNumber, int useLibrary)
{
    ForgetService();
    ForgetEndpoint();
    // The endpoint decides the result only when no name is given. With a name, the manager's
    // result replaces it, and a service that cannot be opened shows in serviceError alone.
    int32_t result = kAdminBadParameter;
    if (hostText && *hostText && portNumber > 16) {
        MakeClient(hostText, portNumber, useLibrary);
        result = kAdminSuccess;
    }
    if (name && *name) {
        SetClientText(serviceName, name);
        CSCManager manager(places);
        result = manager.Open(nullptr, nullptr, kSCManagerAllAccess);
        if (result == kAdminSuccess) {
            service.reset(manager.OpenService(serviceName.data));
            serviceError = service ? kAdminSuccess : kAdminDoesNotExist;
        } else {
            serviceError = result;
        }
    }
    return result;
}

int32_t CServiceClient::SetEndpoint(const char* hostText, int32_t portNumber, int useLibrary)
{
    // Port 17 is the lowest accepted, as in Setup. The check comes before anything is forgotten,
    // so a refused call leaves the current endpoint in use.
    if (!hostText || !*hostText || portNumber < 17)
        return kAdminBadParameter;
    ForgetService();
    MakeClient(hostText, portNumber, useLibrary);
    return kAdminSuccess;
}

void CServiceClient::SetPassword(const char* text)
{
    ForgetSecret(password);
    if (text && *text)
        SetClientText(password, text);
}

int32_t CServiceClient::Send(const char* verb, const CStr* params, const CStr* body, const CSZList* headers,
                             CStr& reply)
{
    // Emptied before the checks, so a request that is not sent leaves no earlier answer in reply.
    reply.Set(0, "");
    if (!client || !verb || !*verb)
        return kHTTPNotConnected;
    // A line break would end the request line early: such a request is not
    // sent at all.
    if (HasControlCharacter(verb, static_cast<int32_t>(strlen(verb))) ||
        (params && HasControlCharacter(params->data, params->length)))
        return kHTTPNotConnected;

    CHTTPClientRequest& request = client->request;
    // The client is kept between commands, so headers, body and response of the previous one have
    // to go first.
    request.ClearHeaders();
    request.ClearBody();
    request.ResetResponse();
    CStr path("/service?action=");
    // The verb and params are added as they stand, so params must start with its own "&": verb "x"
    // with "&compress=true" gives "/service?action=x&compress=true".
    path.AppendSz(verb);
    if (params && params->length > 0)
        path.Append(params->length, params->data);
    request.SetPath(path.data);
    // HTTP/1.1: the server's HTTP layer authenticates the request.
    request.SetVersion("HTTP/1.1");
    if (password.length > 0)
        client->credentials.Set(kHTTPAuthDigest, kAdministrator, password.data, 0, nullptr);
    else
        client->credentials.Set(0, nullptr, nullptr, 0, nullptr);
    if (headers) {
        // The list holds names and values in turn; a last name without a value is left out.
        for (int32_t i = 0; i + 1 < headers->count; i += 2)
            request.SetHTTPHeaderSz(headers->GetItem(i), headers->GetItem(i + 1));
    }
    if (body && body->length > 0) {
        request.SetMethod("POST");
        request.SetValueLong("Content-Length:", body->length);
        request.AppendBody(body->data, body->length);
    } else {
        request.SetMethod("GET");
    }

    int status = RequestWithRetries(*client, kConnectSeconds, kAnswerSeconds, reply);
    if (status == 401)
        token.Set(0, "");
    request.ClearBody();
    return status;
}

void CServiceClient::AppendIfModifiedSince(CStr& params, time_t time)
{
    if (time < 0)
        return;
    params.AppendSz("&ifmodifiedsince=");
    // Sent as an offset from this machine's clock: a time of 1000 when the clock says 1060 gives
    // "&ifmodifiedsince=-60". Zero is a valid time here; a negative one adds no condition.
    params.AppendInt64(static_cast<int64_t>(time) - static_cast<int64_t>(::time(nullptr)));
}

int32_t CServiceClient::Command(const char* verb, time_t ifModifiedSince, const CStr* params, const CSZList* headers,
                                CStr& reply, int compress)
{
    CStr all;
    all.Set(0, "");
    if (params)
        all.Append(params->length, params->data);
    AppendIfModifiedSince(all, ifModifiedSince);
    if (compress)
        all.AppendSz("&compress=true");
    int status = Send(verb, &all, nullptr, headers, reply);
    // An answer the server left uncompressed (an empty one cannot be
    // compressed) comes as it is; a damaged one is no answer.
    if (compress && status == 200 && reply.length > 0) {
        CCompressedStr expanded;
        expanded.MoveFrom(reply);
        // Decompress runs only on a body marked as compressed, so a plain answer does not count as
        // damaged.
        int damaged = expanded.IsCompressed() && expanded.Decompress(0, nullptr) != 0;
        reply.MoveFrom(expanded);
        if (damaged)
            return kAdminCommsError;
    }
    return CodeOfStatus(status);
}

int32_t CServiceClient::GetToken()
{
    if (host.length == 0)
        return kHTTPNotConnected;
    CStr reply;
    int status;
    {
        // The library's transport goes first, with up to three attempts. The own-socket client
        // below is used just for kHTTPNotSent and makes a single attempt with the longer
        // time-outs.
        CHTTPClient library(1, kAgent);
        library.endpoint.Set(host.data, port, 0);
        library.request.SetPath("/ACTION=GETENCRYPT");
        status = RequestWithRetries(library, kTokenConnectSeconds, kTokenAnswerSeconds, reply);
    }
    if (status == kHTTPNotSent) {
        CHTTPClient own(0, kAgent);
        own.endpoint.Set(host.data, port, 0);
        own.request.SetPath("/ACTION=GETENCRYPT");
        CStr* body = nullptr;
        status = own.Request(nullptr, &body, kConnectSeconds, kAnswerSeconds);
        reply.Set(0, "");
        if (body)
            reply.MoveFrom(*body);
        delete body;
    }
    // A status other than 200 or 401 leaves the earlier token in place. The caller gets the HTTP
    // status, not a result code as from Command.
    if (status == 200)
        token.MoveFrom(reply);
    else if (status == 401)
        token.Set(0, "");
    return status;
}
