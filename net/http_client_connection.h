// One connection of the HTTP job client: it carries one job at a time
// through connect, request, response and completion. The request goes out
// in pieces that the job produces; the response header is read with the
// shared header reader, the body (chunked or not) goes to a file (or to the
// request's body text) under the job's size cap, redirects and meta
// refreshes are followed by requeueing the job, and the outcome is handed
// to the job client.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/files/file_stream.h"
#include "net/client_connection.h"
#include "net/http_chunked_decoder.h"
#include "net/http_header_block.h"

#include <cstdint>
#include <memory>
#include <string>

class CHTTPJob;
class CHTTPJobClient;

class CHTTPClientConnection : public CClientConnection {
public:
    enum : int32_t {
        kConnectState = 1,
        kRequestState = 2,
        kConnectTimeoutState = 5,
        kFinishedState = 6,
    };
    static constexpr int kMaxRedirects = 3;
    // Requests of one job that carry a Digest answer: the first, and those
    // after a stale nonce.
    static constexpr int kMaxDigestAnswers = 3;
    static constexpr const char* kTempFolder = "temp/httpclient";

    CHTTPJob* job = nullptr;  // the job carried; owned by the client's job list
    int status = -4;          // of the current response; -4 none
    int headerComplete = 0;
    CStr refreshURL;          // from a meta refresh of a chunked HTML body
    int64_t expectedLength = -1;
    int chunked = 0;
    std::unique_ptr<CFileStream> output;  // the body's file, from its first bytes

    // A connection of client's pool; creates the temporary body folder
    // when it is missing.
    explicit CHTTPClientConnection(CHTTPJobClient& client, ClockSource clock = SystemSeconds);
    ~CHTTPClientConnection() override;

    // Takes job (its endpoint becomes the connection's) with an empty send
    // buffer and a fresh response state.
    void StartJob(CHTTPJob* newJob);
    // Lets go of the job without touching it; the job or null.
    CHTTPJob* ReleaseJob();
    // Status -4, no refresh URL, no length, not chunked, no header, and an
    // output file not handed over closed and deleted.
    void ResetResponseState();
    // Whether the response has fewer body bytes than it announced (or no
    // header yet), so that a close by the server is a failure.
    bool ResponseCutShort() const;
    // A complete response: follows a redirect or refresh (requeueing the
    // job) or completes the job. The job is let go either way.
    // A 401 with a Digest challenge to a Digest job is followed by
    // requeueing the job, which answers it, too.
    void CompleteResponse();
    // Applies the redirect to target (the Location for 301-303): cookies of
    // the response go along to the same host only, a new host loses the
    // login, a 303 turns the request into a plain GET. False when the job
    // already followed kMaxRedirects, there is no target, or its URL is
    // refused.
    bool FollowRedirect(const char* target, int code);
    // followed: back to the front of the pending list; otherwise the body
    // is handed to the job's request, event 4 raised and the job completed.
    void Finish(bool followed);

    void AddStates() override;
    int GetProtocol() override { return kProtocolHTTP; }
    const char* GetProtocolName() override { return "HTTP"; }
    // "<uri>" + the path escaped for XML + "</uri>"; empty without a job.
    void GetDescription(CStr& text) override;
    void GetTitle(CStr& text) override { text.Set(0, ""); }
    // A job still held when the connection is reset (a time-out while
    // awaiting data) is retried or failed.
    void OnFinished(int flag) override;
    // With an outside-mail job the target is resolved and checked first.
    int Connect(char** errorText) override;
    const char* ConnectHost() override;
    // *code 1 when the response ended normally, 0 when not.
    int ReadResponse(CState* state, int* code, CStr& text) override;
    int HandleResponse(CState* state, int code, const char* text) override;
    int SendCommand(CState* state) override;

private:
    CHTTPJobClient* jobClient;  // not owned: the client that made the connection

    // The client while it holds the connection; null once its pool let go
    // (the multiplexer clears the owner before deleting its connections).
    CHTTPJobClient* Client() const { return owner ? jobClient : nullptr; }
    // Reads the header from the receive buffer; false when it is broken.
    bool ReadHeader(bool* complete);
    // Takes the body bytes; false on a fault (failCode says which).
    bool TakeBody(const char* data, int32_t length, bool* complete);
    bool WriteBody(const char* data, int32_t length);
    void FindRefresh(const char* data, int32_t length);
    bool OpenOutput();
    // For a Digest job about to send its head: a job with a body first asks
    // for a fresh challenge, once, by a bodyless GET of the same target,
    // so that no body goes out only to be refused (a server that refuses
    // unread closes, and its answer may be lost in the reset); otherwise
    // the challenge its server gave last is answered (the Authorization
    // header set). Whether that GET goes first.
    bool PrepareDigest();
    void AppendDigestProbe(CStr& out) const;
    // Keeps the Digest challenge of a 401 for the job's server and, when
    // the job may answer it, readies the job to go again; whether it does.
    bool AnswerDigest();

    CHTTPHeaderBlock header;
    CHTTPChunkedDecoder decoder{0};
    int64_t bodyBytes = 0;
    int bodyDone = 0;
    int requestFault = 0;  // the job could not produce its body
    bool probing = false;  // the request out is PrepareDigest's bodyless GET
    int failCode = 0;      // a fault that no retry mends, with its text
    std::string failText;
    std::string checkedAddress;  // the address an outside-mail job may dial
};
