#include "net/http_connection.h"

#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/secret_mask.h"
#include "net/server_socket.h"
#include "net/socket.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <tuple>

namespace {

// The value of header name within the header block, or null.
const char* FindHeader(const char* block, int32_t length, const char* name, int32_t* valueLength)
{
    size_t nameLength = strlen(name);
    const char* end = block + length;
    const char* line = static_cast<const char*>(memchr(block, '\n', length));
    while (line && line + 1 < end) {
        ++line;
        const char* lineEnd = static_cast<const char*>(memchr(line, '\n', end - line));
        if (!lineEnd)
            lineEnd = end;
        if (static_cast<size_t>(lineEnd - line) > nameLength &&
            strncasecmp(line, name, nameLength) == 0) {
            const char* value = line + nameLength;
            while (value < lineEnd && (*value == ' ' || *value == '\t'))
                ++value;
            const char* valueEnd = lineEnd;
            while (valueEnd > value && (valueEnd[-1] == '\r' || valueEnd[-1] == ' '))
                --valueEnd;
            *valueLength = static_cast<int32_t>(valueEnd - value);
            return value;
        }
        line = lineEnd;
    }
    return nullptr;
}

}  // namespace

CHTTPConnection::CHTTPConnection(CHTTPServer* owner, ClockSource clock)
    : CServerConnection(-1, "\r\n", clock), server(owner)
{
}

CHTTPConnection::~CHTTPConnection() = default;

void CHTTPConnection::AddStates()
{
    for (auto [id, next, errorNext, name] :
         {std::tuple{HTTP_WAITCOMMAND, HTTP_WAITCOMMAND, HTTP_WAITCOMMAND, "waitcommand"},
          std::tuple{HTTP_WAITBODY, HTTP_WAITBODY, HTTP_WAITCOMMAND, "waitbody"},
          std::tuple{HTTP_RESPONSE, HTTP_FINISHED, HTTP_SENDBADREQUEST, "response"},
          std::tuple{HTTP_SENDBADREQUEST, HTTP_AWAITFURTHER, HTTP_FINISHED, "sendbadrequest"},
          std::tuple{HTTP_FINISHED, HTTP_AWAITFURTHER, HTTP_AWAITFURTHER, "finished"},
          std::tuple{HTTP_AWAITFURTHER, HTTP_AWAITFURTHER, HTTP_AWAITFURTHER, "awaitfurther"}}) {
        CState* state = new CState(id, next, errorNext, name);
        if (AddState(&state) != 0)
            delete state;
    }
    machine->timeout = 60;
    machine->startState = HTTP_WAITCOMMAND;
    machine->finishedState = HTTP_FINISHED;
    machine->failureState = HTTP_SENDBADREQUEST;
}

void CHTTPConnection::GetDescription(CStr& text)
{
    text.Set(0, "");
    if (requestText.length == 0)
        return;
    text.AppendSz("<request>");
    AppendMaskingSecrets(text, requestText.length < 200 ? requestText.length : 200, requestText.data);
    text.AppendSz("...</request>");
}

void CHTTPConnection::ResetRequestState()
{
    peerClosed = 0;
    responding = 0;
    spool.reset();
    boundary.Set(0, "");
    contentLength = -1;
    chunked = 0;
    chunkDue = -1;
    chunkPhase = 0;
    bodyReceived = 0;
}

int CHTTPConnection::Disconnect()
{
    ResetRequestState();
    pending.Set(0, "");
    requestText.Set(0, "");
    return CServerConnection::Disconnect();
}

int CHTTPConnection::HandleState(CState* state)
{
    switch (state->id) {
    case HTTP_WAITCOMMAND:
        return WaitHeader();
    case HTTP_WAITBODY:
        return WaitBody();
    case HTTP_RESPONSE:
        if (closing || send.closeAfterSend)
            return HTTP_RESPONSE;
        responding = 1;
        if (request.minorVersion == 0) {
            SetReceiving(0);
            SetSending(0);
            return HTTP_FINISHED;
        }
        requestText.Set(0, "");
        SetSending(0);
        SetReceiving(1);
        if (pending.length > 0) {
            receive.Append(pending.length, pending.data);
            pending.Set(0, "");
            return WaitHeader();
        }
        return HTTP_WAITCOMMAND;
    case HTTP_SENDBADREQUEST:
        SetSending(1);
        send.text.Set(0, "");
        send.offset = 0;
        WriteHTTPHeader(send.text, 400, "", -1, GetTime(), nullptr, 1, 0, nullptr, 1, 1);
        return HTTP_AWAITFURTHER;
    case HTTP_FINISHED:
        Disconnect();
        return HTTP_FINISHED;
    case HTTP_AWAITFURTHER:
        return HTTP_AWAITFURTHER;
    default:
        return HTTP_FINISHED;
    }
}

int CHTTPConnection::WaitHeader()
{
    SetReceiving(1);
    SetSending(0);
    const char* end = receive.length >= 4 ? static_cast<const char*>(
                                                memmem(receive.data, receive.length, "\r\n\r\n", 4))
                                          : nullptr;
    if (!end) {
        if (receive.length > server->maxHeaderBytes)
            return Refuse(431);
        return HTTP_WAITCOMMAND;
    }
    ResetRequestState();
    headerLength = static_cast<int32_t>(end + 4 - receive.data);
    if (headerLength > server->maxHeaderBytes)
        return Refuse(431);
    lastBodyActivity = GetTime();
    requestText.Set(headerLength, receive.data);

    // Only the header block says how the body is framed.
    int32_t length = 0;
    const char* value = FindHeader(requestText.data, headerLength, "Transfer-Encoding:", &length);
    chunked = value && length >= 7 && strncasecmp(value, "chunked", 7) == 0;
    value = FindHeader(requestText.data, headerLength, "Content-Length:", &length);
    if (value && !chunked) {
        char* stop = nullptr;
        CStr number(length, value);
        long long parsed = strtoll(number.data, &stop, 10);
        if (length == 0 || *stop || parsed < 0)
            return Refuse(400);
        contentLength = parsed;
    }
    if (contentLength > server->maxBodyBytes)
        return Refuse(413);
    value = FindHeader(requestText.data, headerLength, "Content-type:", &length);
    if (value) {
        CStr type(length, value);
        if (GetMultipartBoundary(type.data, boundary)) {
            spool = std::make_unique<CHTTPSpoolFile>();
            if (spool->Create(server->uploadFolder.data) != 0) {
                spool.reset();
                return Refuse(500);
            }
        }
    }
    KeepRest(headerLength);
    if (contentLength > 0 || chunked || spool)
        return WaitBody();
    return Dispatch();
}

void CHTTPConnection::KeepRest(int32_t consumed)
{
    if (consumed >= receive.length) {
        receive.Set(0, "");
    } else {
        std::memmove(receive.data, receive.data + consumed, receive.length - consumed);
        receive.length -= consumed;
        receive.data[receive.length] = 0;
    }
    scanOffset = 0;
}

int CHTTPConnection::WaitBody()
{
    int rc = TakeBody();
    if (rc == -2)
        return Refuse(413);
    if (rc < 0)
        return Refuse(400);
    if (rc > 0)
        return Dispatch();
    if (bodyReceived > server->maxBodyBytes)
        return Refuse(413);
    SetReceiving(1);
    SetSending(0);
    if (GetTime() - lastBodyActivity > kBodyTimeout) {
        ResetReceive();
        return HTTP_FINISHED;
    }
    return HTTP_WAITBODY;
}

int CHTTPConnection::StoreBody(const char* data, int32_t length)
{
    if (length <= 0)
        return 0;
    bodyReceived += length;
    lastBodyActivity = GetTime();
    if (spool)
        return spool->Write(length, data);
    requestText.Append(length, data);
    return 0;
}

int CHTTPConnection::TakeBody()
{
    if (chunked) {
        int32_t consumed = 0;
        int rc = TakeChunked(receive.data, receive.length, &consumed);
        KeepRest(consumed);
        return rc;
    }
    if (contentLength >= 0) {
        int64_t due = contentLength - bodyReceived;
        int32_t take = static_cast<int32_t>(due < receive.length ? due : receive.length);
        if (StoreBody(receive.data, take) != 0)
            return -1;
        KeepRest(take);
        return bodyReceived >= contentLength ? 1 : 0;
    }
    // A multipart body without a length ends with its closing delimiter;
    // the last bytes stay behind in case a delimiter is split.
    CStr closing;
    closing.AppendSz("--");
    closing.Append(boundary.length, boundary.data);
    closing.AppendSz("--");
    const char* at = static_cast<const char*>(
        memmem(receive.data, receive.length, closing.data, closing.length));
    if (at) {
        int32_t through = static_cast<int32_t>(at - receive.data) + closing.length;
        StoreBody(receive.data, through);
        KeepRest(receive.length);
        return 1;
    }
    int32_t keep = closing.length;
    if (receive.length > keep) {
        StoreBody(receive.data, receive.length - keep);
        KeepRest(receive.length - keep);
    }
    return 0;
}

int CHTTPConnection::TakeChunked(const char* data, int32_t length, int32_t* consumed)
{
    int32_t at = 0;
    while (at < length) {
        const char* rest = data + at;
        int32_t left = length - at;
        if (chunkPhase == 1) {
            int32_t take = static_cast<int32_t>(chunkDue < left ? chunkDue : left);
            if (StoreBody(rest, take) != 0)
                return -1;
            chunkDue -= take;
            at += take;
            if (chunkDue == 0)
                chunkPhase = 2;
            continue;
        }
        const char* lineEnd = static_cast<const char*>(memmem(rest, left, "\r\n", 2));
        if (!lineEnd)
            break;
        int32_t lineLength = static_cast<int32_t>(lineEnd - rest);
        at += lineLength + 2;
        if (chunkPhase == 2) {
            if (lineLength != 0)
                return -1;
            chunkPhase = 0;
        } else if (chunkPhase == 0) {
            char* stop = nullptr;
            CStr line(lineLength, rest);
            long long size = strtoll(line.data, &stop, 16);
            if (stop == line.data || size < 0)
                return -1;
            if (size > server->maxBodyBytes - bodyReceived)
                return -2;
            chunkDue = size;
            chunkPhase = size == 0 ? 3 : 1;
        } else if (lineLength == 0) {
            *consumed = at;
            return 1;  // the blank line after the last chunk and its trailer
        }
    }
    *consumed = at;
    return 0;
}

int CHTTPConnection::Dispatch()
{
    if (receive.length > 0) {
        pending.Append(receive.length, receive.data);
        receive.Set(0, "");
    }
    if (requestText.length == 0) {
        ResetReceive();
        return HTTP_FINISHED;
    }
    CServerSocket* peer = dynamic_cast<CServerSocket*>(socket.get());
    const char* address = peer && peer->peerAddress.data ? peer->peerAddress.data : "";
    request.uploadFolder.Set(0, "");
    request.uploadFolder.Append(server->uploadFolder.length, server->uploadFolder.data);
    CHTTPSpoolFile* handedSpool = spool.release();
    request.Set(socket && socket->tls ? 1 : 0, address, headerLength, &requestText, &handedSpool);
    request.peerClosed = peerClosed;
    send.Empty();
    send.offset = 0;
    server->Dispatch(&request, &send);
    server->CountRequest();
    ResetReceive();
    SetReceiving(0);
    SetSending(1);
    return HTTP_RESPONSE;
}

int CHTTPConnection::Refuse(int status)
{
    ResetRequestState();
    pending.Set(0, "");
    SetReceiving(0);
    send.Empty();
    send.offset = 0;
    WriteHTTPHeader(send.text, status, "", -2, GetTime(), "text/html", 0, 0, nullptr, 1, 1);
    send.closeAfterSend = 1;
    SetSending(1);
    return HTTP_RESPONSE;
}
