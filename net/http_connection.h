// One client of an HTTP server. Its state machine reads one request at a
// time from the receive buffer: the header block (within the server's header
// time), then, once the server has admitted the body on the strength of the
// request line and headers (and told a client that expects it "100
// Continue"), a body given by Content-Length, by the chunked
// coding, or as a multipart/form-data body spooled to a file as it arrives
// (at the server's minimum rate). The complete request goes to the server's
// Dispatch, which writes the whole response into the send buffer. After the
// response an HTTP/1.1 connection reads its next request, unless either
// side said "Connection: close"; an HTTP/1.0 one closes unless its answer
// said "Connection: keep-alive". Bytes of a pipelined request that came
// early are kept for it. A kept connection waits for its next request
// within the server's header time.
#pragma once

#include "foundation/text/binstr.h"
#include "net/http_chunked_decoder.h"
#include "net/http_header_block.h"
#include "net/http_request.h"
#include "net/server_connection.h"

#include <cstdint>
#include <memory>

class CHTTPServer;

class CHTTPConnection : public CServerConnection {
public:
    enum : int32_t {
        HTTP_WAITCOMMAND = 0,
        HTTP_WAITBODY = 1,
        HTTP_RESPONSE = 2,
        HTTP_SENDBADREQUEST = 34,
        HTTP_FINISHED = 65,
        HTTP_AWAITFURTHER = 66,
    };
    // Seconds a body may go without any byte.
    static constexpr int32_t kBodyTimeout = 60;
    // Buffers larger than this are given back when their request ends.
    static constexpr int32_t kKeptBufferBytes = 65536;

    CHTTPServer* server;          // not owned
    CStr requestText;             // header block, then the decoded body
    CStr pending;                 // bytes received after the current request
    CHTTPHeaderBlock head;        // the header block being read
    CHTTPChunkedDecoder chunks{0};
    int32_t headerLength = 0;     // through the blank line
    int64_t contentLength = -1;
    int chunked = 0;
    int64_t bodyReceived = 0;     // body bytes taken so far (decoded for chunked)
    int64_t partCount = 0;        // delimiters of a multipart body seen so far
    CStr partTail;                // the last bytes spooled, for a delimiter across writes
    CStr boundary;                // of a multipart/form-data body
    std::unique_ptr<CHTTPSpoolFile> spool;
    int64_t waitingSince = 0;     // when the header block became due; 0 until then
    // Where this wait stands among all connections' waits (AwaitingRequestOrder);
    // 0 until the header block became due.
    uint64_t waitingOrder = 0;
    int64_t bodyStart = 0;        // when the header block was complete
    int64_t lastBodyActivity = 0;
    int responding = 0;           // the answer is out and the request is being ended
    int peerClosed = 0;
    // The answer being sent told an HTTP/1.0 client "Connection: keep-alive".
    int answerKeepsAlive = 0;
    CHTTPRequest request;

    explicit CHTTPConnection(CHTTPServer* owner, ClockSource clock = SystemSeconds);
    ~CHTTPConnection() override;

    void AddStates() override;
    int GetProtocol() override { return kProtocolHTTP; }
    void GetDescription(CStr& text) override;
    int Disconnect() override;
    int DispatchCommand(CCommandState*) override { return HTTP_FINISHED; }
    int HandleState(CState* state) override;
    // Forgets the body state of the current request.
    void ResetRequestState();
    // Waiting for a whole header block (none yet, or part of one) with no
    // answer pending: the order in which the block became due, counted
    // across connections (waits begun in one second stay told apart), or
    // the last of all while the connection has not read yet.
    uint64_t AwaitingRequestOrder() const override;

private:
    int WaitHeader();
    // The header block is complete: its framing, the server's admission,
    // then the body or the dispatch.
    int StartRequest();
    int WaitBody();
    // Takes body bytes from the receive buffer; 1 when the body is complete,
    // 0 when more is due, else the status to refuse the request with.
    int TakeBody();
    int TakeMultipart();
    // Appends body bytes to the request text or the spool file; 0, or the
    // status to refuse the request with.
    int StoreBody(const char* data, int32_t length);
    // Counts the part delimiters of a multipart body in the bytes spooled.
    void CountParts(const char* data, int32_t length);
    int Dispatch();
    // Answers status with an error page and closes after it.
    int Refuse(int status);
    void KeepRest(int32_t consumed);
    // Whether the body has fallen behind the server's minimum rate or gone
    // quiet; the state time-out is moved to the same deadline.
    bool BodyTooSlow(int64_t now);
    // Gives back the request's buffers when they grew large.
    void ReleaseLargeBuffers();
};
