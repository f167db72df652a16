/*
 * Sends an HTTP request and collects its answer, through the library when a session is open and a
 * path is set, else over its own socket. RequestOverSocket drives the socket exchange: it
 * connects, sends and reads the header, then by status reads the body, follows a redirect by
 * calling itself through FollowRedirect, or answers a digest or NTLM challenge and sends again.
 * Header and body gather in request until Request hands them over. The socket, timeouts and
 * redirect depth are shared fields, so a client can carry one request at a time.
 */
#include "net/http_client.h"

#include "net/http_chunked_decoder.h"
#include "net/http_digest_answer.h"
#include "net/net_result.h"
#include "net/ntlm_client.h"
#include "net/socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

namespace {

// The first request already counts as depth 1, so two redirects are followed and a third is
// returned as its status.
constexpr int kMaxRedirectDepth = 3;
// Challenges answered per request: the first, and those that call the
// nonce stale (the password was right). A challenge after a wrong password
// is not answered again, so that one request costs one failed login.
constexpr int kMaxDigestAnswers = 3;

// The status number of the status line; 200 when the header has none.
int StatusOf(const CStr& header)
{
    const char* line = header.data ? std::strstr(header.data, "HTTP/1.") : nullptr;
    // "HTTP/1.1 404" is 12 characters long, with the status digits at offsets 9 to 11.
    if (!line || std::strlen(line) < 12)
        return 200;
    return std::atoi(line + 9);
}

// Waits for a connect under way to complete; false when it failed or the
// time ran out.
bool ConnectFinished(CSocket& socket, int seconds)
{
    pollfd wanted = {socket.handle, POLLOUT, 0};
    // A refused connection can make the socket ready as well, so the socket's own error decides.
    return poll(&wanted, 1, seconds * 1000) == 1 && socket.GetSocketError() == 0;
}

const char* TextOf(const CSZBuf& text)
{
    return text.data ? text.data : "";
}

}  // namespace

CHTTPClient::CHTTPClient(int openSession, const char* agentName)
{
    if (openSession)
        OpenSession(agentName);
}

int CHTTPClient::Request(CStr** header, CStr** body, int connectSeconds, int receiveSeconds)
{
    int result;
    if (session && request.path.length > 0) {
        result = RequestOverLibrary(connectSeconds, receiveSeconds);
    } else {
        // RequestOverSocket raises the depth on each entry, nested ones included, so it is cleared
        // only here.
        redirectDepth = 0;
        result = RequestOverSocket(connectSeconds, receiveSeconds);
    }
    // The caller owns what it receives and must delete it; the pointer is null when there is no
    // such part. A part that was not asked for is freed by the resets below.
    if (header)
        *header = request.responseHeader.release();
    if (body)
        *body = request.responseBody.release();
    request.responseHeader.reset();
    request.responseBody.reset();
    return result;
}

bool CHTTPClient::ReceiveSome(CStr& out, int32_t maxLength)
{
    char* buffer = nullptr;
    int32_t length = 0;
    int rc = socket->ReceiveUntil(receiveTimeout, std::max(connectTimeout, receiveTimeout),
                                  &buffer, &length, 1, maxLength);
    // A timeout, a close and an error all give false, which the readers take as the end of the
    // data.
    bool got = rc == kNetOk && buffer && length > 0;
    if (got)
        out.Append(length, buffer);
    std::free(buffer);
    return got;
}

// Returns 0 with the bytes after the header in rest, 1 when the first bytes hold no "HTTP/" and
// are stored as the header as they are, or kNetFailed when nothing came or the header was refused.
int CHTTPClient::ReadHeader(CStr& rest)
{
    request.ResetResponse();
    CStr text;
    text.Set(0, "");
    CHTTPHeaderBlock block;
    bool first = true;
    int scan = kHeaderIncomplete;
    while (scan == kHeaderIncomplete && ReceiveSome(text, 0)) {
        if (first && !std::strstr(text.data, "HTTP/")) {
            request.SetResponseHeader(text.length, text.data);
            return 1;
        }
        first = false;
        // Feed is given the whole text gathered so far, not only the new bytes.
        scan = block.Feed(text.data, text.length);
    }
    if (text.length == 0 || (scan != kHeaderIncomplete && scan != kHeaderComplete))
        return kNetFailed;
    // A header cut off before its blank line is still used: all the text becomes the header and
    // rest is empty.
    int32_t end = scan == kHeaderComplete ? block.Length() : text.length;
    request.SetResponseHeader(end, text.data);
    rest.Set(text.length - end, text.data + end);
    return 0;
}

// False means that the body passes maxBodyBytes. A body that ends early is stored as far as it
// came and gives true.
bool CHTTPClient::ReadBody(CStr& rest)
{
    if (request.ResponseFields().TransferCoding() == kCodingChunked)
        return ReadChunkedBody(rest);
    int64_t length = request.GetContentLength();
    if (length > maxBodyBytes || rest.length > maxBodyBytes)
        return false;
    auto body = std::make_unique<CStr>();
    body->Set(0, "");
    // A body of known length gets its room at once: growing step by step
    // would copy a body of many megabytes over and over.
    if (length > 0)
        body->Reserve(static_cast<int32_t>(length), 0);
    body->Append(rest.length, rest.data);
    // A negative length means that none is known: pieces are read until no more come, and the cap
    // is checked after each one.
    while (length < 0 || body->length < length) {
        int32_t wanted = length < 0 ? 0 : static_cast<int32_t>(length - body->length);
        if (!ReceiveSome(*body, wanted))
            break;
        if (body->length > maxBodyBytes)
            return false;
    }
    // A receive may bring bytes past the length; they are not the body's.
    if (length >= 0 && body->length > length) {
        body->length = static_cast<int32_t>(length);
        body->data[length] = 0;
    }
    request.SetResponseBody(std::move(body));
    return true;
}

bool CHTTPClient::ReadChunkedBody(CStr& rest)
{
    auto body = std::make_unique<CStr>();
    body->Set(0, "");
    CHTTPChunkedDecoder decoder(maxBodyBytes);
    CStr input;
    input.Set(0, "");
    input.Append(rest.length, rest.data);
    for (;;) {
        int32_t consumed = 0;
        int rc = decoder.Decode(input.data, input.length, *body, &consumed);
        if (rc == kChunkTooLarge)
            return false;
        // A broken coding keeps what was decoded before it.
        if (rc != kChunkMore)
            break;
        // While the decoder wants more it has taken all its input, so nothing is lost by emptying
        // the buffer.
        input.Set(0, "");
        if (!ReceiveSome(input, 0))
            break;
    }
    request.SetResponseBody(std::move(body));
    return true;
}

bool CHTTPClient::AnswerDigest(int answered)
{
    std::string value;
    request.GetHeaderValue("WWW-Authenticate", value);
    HTTPDigestChallenge challenge;
    // After the first answer only a stale nonce is answered again: the
    // password was right.
    if (!ReadDigestChallenge(value, challenge) || (answered > 0 && !challenge.stale))
        return false;
    // The answer is computed over the method and path, so both must already be those that Format
    // will send.
    std::string answer = AnswerDigestChallenge(challenge, TextOf(credentials.user), TextOf(credentials.password),
                                               request.method.data ? request.method.data : "",
                                               request.path.data ? request.path.data : "/");
    if (answer.empty())
        return false;
    request.SetHTTPHeaderSz("Authorization", answer.c_str());
    return true;
}

// Points the client at the new location, runs a whole request there, and then restores endpoint,
// path, header lines and login, so that the caller's next request goes to the original server.
int CHTTPClient::FollowRedirect(int status)
{
    std::string location;
    if (!request.GetHeaderValue("Location", location))
        return status;
    location.resize(std::strcspn(location.c_str(), "\t"));
    std::string savedHost = endpoint.host.data ? endpoint.host.data : "";
    int savedPort = endpoint.port;
    int savedSsl = endpoint.ssl;
    std::string savedPath = request.path.data ? request.path.data : "";
    std::vector<std::string> savedLines = request.headerLines;
    // A location without scheme and host stays on the same server.
    if (location.compare(0, 1, "/") == 0)
        request.SetPath(location.c_str());
    else
        SetURL(location.c_str());
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    // A location that leads back to the same host, port and path would only loop, so its status is
    // returned instead.
    if (savedHost == host && savedPort == endpoint.port && savedPath == (request.path.data ? request.path.data : ""))
        return status;
    // The port and the TLS flag count too: going from TLS to plain HTTP on the same host is a
    // change of server, and the login is withheld.
    bool sameServer = strcasecmp(savedHost.c_str(), host) == 0 && savedPort == endpoint.port &&
                      savedSsl == endpoint.ssl;
    // The login, and any Authorization or Cookie line, stay with the server
    // they were meant for.
    int mechanism = credentials.mechanism;
    int flags = credentials.flags;
    // These must be copies, because the credentials they come from are cleared below for another
    // server.
    std::string user = TextOf(credentials.user);
    std::string password = TextOf(credentials.password);
    std::string domain = TextOf(credentials.domain);
    if (!sameServer) {
        credentials.Set(0, nullptr, nullptr, 0, nullptr);
        request.RemoveHeader("Authorization");
        request.RemoveHeader("Cookie");
    }
    socket->Close();
    int result = RequestOverSocket(connectTimeout, receiveTimeout);
    if (!sameServer)
        credentials.Set(mechanism, user.c_str(), password.c_str(), flags, domain.c_str());
    endpoint.Set(savedHost.c_str(), savedPort, savedSsl);
    request.SetPath(savedPath.c_str());
    request.headerLines = std::move(savedLines);
    return result;
}

bool CHTTPClient::Connect()
{
    if (!socket)
        socket = std::make_unique<CSocket>();
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    // The steps run in order and stop at the first failure. TLS is requested on the socket before
    // it connects, and since the socket is non-blocking, ConnectFinished has to wait for the
    // outcome.
    bool connected =
        socket->Create(kSocketNonBlocking | kSocketKeepAlive | kSocketDontLinger | kSocketReuseAddress,
                       SOCK_STREAM) == kNetOk &&
        (!endpoint.ssl ||
         socket->StartTLS(nullptr, kTLSClient, host, endpoint.verifyPeer) == kNetOk) &&
        socket->Connect(host, endpoint.port, 1) == kNetOk && ConnectFinished(*socket, connectTimeout);
    if (!connected)
        socket->Close();
    return connected;
}

int CHTTPClient::RequestOverSocket(int connectSeconds, int receiveSeconds)
{
    redirectDepth++;
    connectTimeout = connectSeconds;
    receiveTimeout = receiveSeconds;
    std::unique_ptr<CNTLMClient> ntlm;
    if (credentials.mechanism == kHTTPAuthNTLM && credentials.user.length != 0) {
        const char* user = credentials.user.data;
        const char* backslash = std::strchr(user, '\\');
        ntlm = std::make_unique<CNTLMClient>(backslash ? backslash + 1 : user,
                                             TextOf(credentials.password), 1);
        CBinStr token, error;
        ntlm->Step(nullptr, token, error);
        // NTLM authenticates the connection rather than the single request, so the connection
        // should stay open between the rounds.
        request.SetHTTPHeaderSz("Connection", "Keep-Alive");
    } else if (credentials.mechanism == kHTTPAuthDigest) {
        request.SetVersion("HTTP/1.1");
    }
    if (!Connect())
        return kHTTPNotConnected;
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    int result = kHTTPNotSent;
    int digestAnswers = 0;
    // The loop needs no limit of its own: another round takes either a digest answer, of which
    // there are at most kMaxDigestAnswers, or a new NTLM token.
    for (int attempt = 0;; attempt++) {
        CStr text;
        text.Set(0, "");
        request.Format(host, text);
        bool sent = socket->SendAll(connectTimeout, receiveTimeout, text.data, text.length) == kNetOk;
        // A server that closed after its challenge gets the answer on a new connection.
        if (!sent && attempt > 0 && Connect())
            sent = socket->SendAll(connectTimeout, receiveTimeout, text.data, text.length) == kNetOk;
        // In a later round the result is still the 401 of the challenge, so a failed send or
        // reconnect then reports 401 and not kHTTPNotSent.
        if (!sent)
            break;
        CStr rest;
        int header = ReadHeader(rest);
        if (header < 0) {
            result = kHTTPNoHeader;
            break;
        }
        if (header > 0) {
            result = 200;
            break;
        }
        int status = StatusOf(*request.responseHeader);
        result = status;
        bool again = false;
        if ((status >= 200 && status < 300) || status == 500) {
            // Any 2xx is reported as 200, so a 204 reaches the caller as 200, while a 500 keeps
            // its number and its body.
            result = !ReadBody(rest) ? kHTTPBodyTooLarge : status == 500 ? 500 : 200;
        } else if ((status == 301 || status == 302) && redirectDepth < kMaxRedirectDepth) {
            result = FollowRedirect(status);
        } else if (status == 401 && credentials.mechanism == kHTTPAuthDigest && digestAnswers < kMaxDigestAnswers) {
            // The count is passed as it was before this answer, so the first challenge sees 0 and
            // need not be marked stale.
            again = AnswerDigest(digestAnswers++);
        } else if (status == 401 && ntlm) {
            CBinStr token, error;
            int step = ntlm->Step(request.responseHeader->data, token, error);
            // Without a token there is nothing to send, and the 401 goes to the caller.
            if (step != kNetFailed && token.length > 0) {
                std::string value = "NTLM ";
                value.append(token.data, token.length);
                request.SetHTTPHeaderSz("Authorization", value.c_str());
                again = true;
            }
        }
        if (!again)
            break;
        // The challenge's own body, perhaps still on its way, must not be
        // read as the next answer; a server that closes after it gets the
        // answer on a new connection.
        if (request.GetContentLength() > 0 || request.ResponseFields().TransferCoding() != kCodingNone)
            ReadBody(rest);
        if (request.ResponseFields().HasToken("Connection", "close")) {
            socket->Close();
            if (!Connect())
                break;
        }
    }
    // No connection is kept for the next request, which opens its own.
    if (socket)
        socket->Close();
    return result;
}
