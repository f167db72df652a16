// One client of an HTTP server. Its state machine reads one request at a
// time from the receive buffer: the header block, then a body given by
// Content-Length, by the chunked coding, or as a multipart/form-data body
// spooled to a file as it arrives. The complete request goes to the server's
// Dispatch, which writes the whole response into the send buffer. After the
// response an HTTP/1.0 connection closes and an HTTP/1.1 one reads its next
// request; bytes of a pipelined request that came early are kept for it.
#pragma once

#include "foundation/binstr.h"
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
    static constexpr int32_t kBodyTimeout = 60;

    CHTTPServer* server;          // not owned
    CStr requestText;             // header block, then the decoded body
    CStr pending;                 // bytes received after the current request
    int32_t headerLength = 0;     // through the blank line
    int64_t contentLength = -1;
    int chunked = 0;
    int64_t chunkDue = -1;        // bytes left of the current chunk; -1: a size line is due
    int chunkPhase = 0;           // 0 size line, 1 data, 2 line end after data, 3 trailer
    int64_t bodyReceived = 0;     // body bytes taken so far (decoded for chunked)
    CStr boundary;                // of a multipart/form-data body
    std::unique_ptr<CHTTPSpoolFile> spool;
    int64_t lastBodyActivity = 0;
    int responding = 0;
    int peerClosed = 0;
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

private:
    int WaitHeader();
    int WaitBody();
    // Takes body bytes from the receive buffer; 1 when the body is complete,
    // 0 when more is due, -1 on a malformed chunked body, -2 when a chunk
    // would pass the body limit.
    int TakeBody();
    int TakeChunked(const char* data, int32_t length, int32_t* consumed);
    int StoreBody(const char* data, int32_t length);
    int Dispatch();
    // Answers status with an error page and closes after it.
    int Refuse(int status);
    void KeepRest(int32_t consumed);
};
