#include "net/http_connection.h"

#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/secret_mask.h"
#include "net/server_socket.h"
#include "net/socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <tuple>

namespace {

// A trim walks every arena of the process, which costs more than the
// request whose buffers it gives back: it runs at most once in this many
// seconds.
constexpr int64_t kTrimSeconds = 10;
// Process-wide: the heap is the process's; atomic.
std::atomic<int64_t> lastTrim{0};
// Counts the waits for a header block begun by every server's connections.
std::atomic<uint64_t> headerWaits{0};

// Gives back the buffer of text when it grew beyond keep; the bytes freed.
int64_t Shrink(CStr& text, int32_t keep)
{
    if (text.capacity <= keep)
        return 0;
    int64_t freed = text.capacity;
    text.ReplaceBuffer(1024);
    return freed;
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
    chunks.Reset();
    bodyReceived = 0;
    partCount = 0;
    partTail.Set(0, "");
}

uint64_t CHTTPConnection::AwaitingRequestOrder() const
{
    if (!IsActive() || closing || GetState() != HTTP_WAITCOMMAND || responding || send.source ||
        send.Unsent() > 0)
        return 0;
    return waitingOrder > 0 ? waitingOrder : UINT64_MAX;
}

int CHTTPConnection::Disconnect()
{
    ResetRequestState();
    pending.Set(0, "");
    requestText.Set(0, "");
    head.Reset();
    waitingSince = 0;
    waitingOrder = 0;
    request.Clear();
    ReleaseLargeBuffers();
    return CServerConnection::Disconnect();
}

void CHTTPConnection::ReleaseLargeBuffers()
{
    int64_t freed = Shrink(requestText, kKeptBufferBytes) + Shrink(pending, kKeptBufferBytes) +
                    Shrink(partTail, kKeptBufferBytes);
    if (receive.capacity > kKeptBufferBytes && receive.length == 0) {
        freed += receive.capacity;
        receive.ReplaceBuffer(kReceiveCapacity);
    }
    if (send.text.capacity > kKeptBufferBytes && send.Unsent() == 0) {
        freed += send.text.capacity;
        send.text.ReplaceBuffer(CSendBuffer::kInitialCapacity);
    }
    // Large blocks freed in the middle of the heap stay with the process
    // until it is trimmed.
    if (freed > 4 * kKeptBufferBytes) {
        int64_t now = machine->clockSource();
        int64_t last = lastTrim.load();
        if (now - last >= kTrimSeconds && lastTrim.compare_exchange_strong(last, now))
            malloc_trim(0);
    }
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
        request.Clear();
        if (request.minorVersion == 0 && !answerKeepsAlive) {
            SetReceiving(0);
            SetSending(0);
            return HTTP_FINISHED;
        }
        // The answer is out: the connection waits for its next request like
        // a new one, and may give its slot up as one.
        responding = 0;
        requestText.Set(0, "");
        head.Reset();
        waitingSince = 0;
        waitingOrder = 0;
        SetSending(0);
        ReleaseLargeBuffers();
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
    int64_t now = machine->clockSource();
    // A connection closed after its answer is not disconnected: what its
    // last client left is dropped when the next one is accepted.
    if (!machine->stateFlag) {
        machine->stateFlag = 1;
        ResetRequestState();
        pending.Set(0, "");
        requestText.Set(0, "");
        head.Reset();
        ReleaseLargeBuffers();
        waitingSince = 0;
    }
    if (waitingSince == 0) {
        waitingSince = now;
        waitingOrder = ++headerWaits;
    }
    head.maxBlock = server->maxHeaderBytes;
    head.maxLine = std::min(server->maxHeaderBytes, CHTTPHeaderBlock::kDefaultMaxLine);
    int rc = head.Feed(receive.data, receive.length);
    if (rc == kHeaderComplete)
        return StartRequest();
    if (rc == kHeaderLineTooLong || rc == kHeaderBlockTooLong)
        return Refuse(431);
    if (rc == kHeaderMalformed)
        return Refuse(400);
    // The whole block must arrive within the header time, however slowly
    // its bytes trickle in.
    if (now - waitingSince >= server->headerTimeout) {
        if (receive.length == 0) {
            ResetReceive();
            return HTTP_FINISHED;
        }
        return Refuse(408);
    }
    ExpireBy(waitingSince + server->headerTimeout);
    return HTTP_WAITCOMMAND;
}

int CHTTPConnection::StartRequest()
{
    ResetRequestState();
    headerLength = head.Length();
    bodyStart = lastBodyActivity = machine->clockSource();
    requestText.Set(headerLength, receive.data);
    KeepRest(headerLength);

    // Only the header block says how the body is framed, and only one way.
    if (head.AmbiguousBodyFraming())
        return Refuse(400);
    chunked = head.TransferCoding() == kCodingChunked;
    int64_t length = head.ContentLength();
    if (length == kBadContentLength)
        return Refuse(400);
    if (!chunked)
        contentLength = length;
    if (contentLength > server->maxBodyBytes)
        return Refuse(413);
    const char* type = head.Get("Content-Type");
    int multipart = type && GetMultipartBoundary(type, boundary);

    const CServerSocket* peer = Accepted();
    const char* address = peer && peer->peerAddress.data ? peer->peerAddress.data : "";
    request.uploadFolder.Set(0, "");
    request.uploadFolder.Append(server->uploadFolder.length, server->uploadFolder.data);
    request.maxParts = server->maxParts;
    request.Set(socket && socket->tls ? 1 : 0, address, headerLength, &requestText, nullptr);
    request.SetHeaders(std::move(head));
    head.Reset();
    if (!multipart && !type && !chunked && contentLength == kNoContentLength)
        multipart = server->ImpliedMultipartBoundary(&request, boundary);
    if (contentLength <= 0 && !chunked && !multipart)
        return Dispatch();

    // Nothing of the body is read before the server has settled, from the
    // request line and headers alone, that it wants it.
    request.bodyPending = 1;
    send.Empty();
    send.offset = 0;
    if (server->AdmitBody(&request, &send) != kBodyAdmitted) {
        ResetRequestState();
        pending.Set(0, "");
        ResetReceive();
        SetReceiving(0);
        send.closeAfterSend = 1;
        SetSending(1);
        server->CountRequest();
        return HTTP_RESPONSE;
    }
    if (multipart) {
        spool = std::make_unique<CHTTPSpoolFile>();
        if (spool->Create(server->uploadFolder.data) != 0) {
            spool.reset();
            return Refuse(500);
        }
        // The first delimiter opens the body without a line break before it.
        partTail.Set(2, "\r\n");
    }
    chunks.maxBody = server->maxBodyBytes;
    chunks.Reset();
    // A client that waits to be told to send its body is told so now that
    // the request is admitted, unless the body has begun to arrive anyway;
    // an HTTP/1.0 request's expectation is ignored.
    if (request.minorVersion >= 1 && receive.length == 0 &&
        request.Headers().HasToken("Expect", "100-continue")) {
        send.text.AppendSz("HTTP/1.1 100 Continue\r\n\r\n");
        SetReceiving(1);
        SetSending(1);
        ExpireBy(lastBodyActivity + kBodyTimeout);
        return HTTP_WAITBODY;
    }
    return WaitBody();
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

bool CHTTPConnection::BodyTooSlow(int64_t now)
{
    if (now - lastBodyActivity > kBodyTimeout)
        return true;
    ExpireBy(lastBodyActivity + kBodyTimeout);
    if (server->minBodyRate <= 0)
        return false;
    // The body may lag behind the minimum rate by the header time.
    int64_t allowed = server->headerTimeout + bodyReceived / server->minBodyRate;
    if (now - bodyStart > allowed)
        return true;
    ExpireBy(bodyStart + allowed);
    return false;
}

int CHTTPConnection::WaitBody()
{
    int rc = TakeBody();
    if (rc >= 400)
        return Refuse(rc);
    if (rc == 1)
        return Dispatch();
    SetReceiving(1);
    SetSending(0);
    if (BodyTooSlow(machine->clockSource())) {
        ResetReceive();
        return HTTP_FINISHED;
    }
    return HTTP_WAITBODY;
}

void CHTTPConnection::CountParts(const char* data, int32_t length)
{
    CStr mark;
    mark.AppendSz("\r\n--");
    mark.Append(boundary.length, boundary.data);
    // A delimiter that starts in the tail of earlier bytes and ends here.
    int32_t head = std::min(length, mark.length - 1);
    CStr seam;
    seam.Append(partTail.length, partTail.data);
    seam.Append(head, data);
    for (const char* at = static_cast<const char*>(memmem(seam.data, seam.length, mark.data, mark.length));
         at && at - seam.data < partTail.length;
         at = static_cast<const char*>(memmem(at + 1, seam.data + seam.length - at - 1, mark.data, mark.length)))
        ++partCount;
    for (const char* at = static_cast<const char*>(memmem(data, length, mark.data, mark.length)); at;
         at = static_cast<const char*>(memmem(at + 1, data + length - at - 1, mark.data, mark.length)))
        ++partCount;
    int32_t keep = mark.length - 1;
    if (length >= keep) {
        partTail.Set(keep, data + length - keep);
    } else {
        seam.Set(0, "");
        seam.Append(partTail.length, partTail.data);
        seam.Append(length, data);
        int32_t from = seam.length > keep ? seam.length - keep : 0;
        partTail.Set(seam.length - from, seam.data + from);
    }
}

int CHTTPConnection::StoreBody(const char* data, int32_t length)
{
    if (length <= 0)
        return 0;
    bodyReceived += length;
    if (bodyReceived > server->maxBodyBytes)
        return 413;
    lastBodyActivity = machine->clockSource();
    if (!spool) {
        requestText.Append(length, data);
        return 0;
    }
    CountParts(data, length);
    // Every part but the last is followed by a delimiter; so is the last.
    if (partCount > static_cast<int64_t>(server->maxParts) + 1)
        return 413;
    return spool->Write(length, data) == 0 ? 0 : 500;
}

int CHTTPConnection::TakeBody()
{
    if (chunked) {
        CStr decoded;
        int32_t consumed = 0;
        int rc = chunks.Decode(receive.data, receive.length, decoded, &consumed);
        KeepRest(consumed);
        int stored = StoreBody(decoded.data, decoded.length);
        if (stored)
            return stored;
        if (rc == kChunkTooLarge)
            return 413;
        if (rc == kChunkLineTooLong || rc == kChunkMalformed)
            return 400;
        return rc == kChunkDone ? 1 : 0;
    }
    if (contentLength >= 0) {
        int64_t due = contentLength - bodyReceived;
        int32_t take = static_cast<int32_t>(due < receive.length ? due : receive.length);
        int stored = StoreBody(receive.data, take);
        if (stored)
            return stored;
        KeepRest(take);
        return bodyReceived >= contentLength ? 1 : 0;
    }
    return TakeMultipart();
}

int CHTTPConnection::TakeMultipart()
{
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
        int stored = StoreBody(receive.data, through);
        if (stored)
            return stored;
        KeepRest(receive.length);
        return 1;
    }
    int32_t keep = closing.length;
    if (receive.length > keep) {
        int stored = StoreBody(receive.data, receive.length - keep);
        if (stored)
            return stored;
        KeepRest(receive.length - keep);
    }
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
    CHTTPSpoolFile* handedSpool = spool.release();
    request.TakeBody(&handedSpool);
    request.peerClosed = peerClosed;
    send.Empty();
    send.offset = 0;
    server->Dispatch(&request, &send);
    server->CountRequest();
    // The send buffer's flags go when its text is sent.
    answerKeepsAlive = send.keepAlive;
    // A client that asks for the close gets it after the answer.
    if (request.Headers().HasToken("Connection", "close"))
        send.closeAfterSend = 1;
    // The request's files go with it; a handler that keeps one has moved it.
    request.DeleteFiles();
    ResetReceive();
    SetReceiving(0);
    SetSending(1);
    return HTTP_RESPONSE;
}

int CHTTPConnection::Refuse(int status)
{
    ResetRequestState();
    pending.Set(0, "");
    head.Reset();
    request.bodyPending = 0;
    SetReceiving(0);
    send.Empty();
    send.offset = 0;
    WriteHTTPHeader(send.text, status, "", -2, GetTime(), "text/html", 0, 0, nullptr, 1, 1);
    send.closeAfterSend = 1;
    SetSending(1);
    return HTTP_RESPONSE;
}
