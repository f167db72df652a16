// The blocking HTTP/HTTPS client. A caller fills in one request (URL,
// credentials, header lines, body), calls Request and gets the status, the
// raw response header and the body. Two transports: a libcurl session
// (proxy, Digest and NTLM handled by the library) and the own socket
// (redirects, chunked bodies and Digest answered here). A client is used by
// one thread at a time.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_info.h"
#include "net/host_port.h"
#include "net/http_client_request.h"

#include <memory>
#include <string>

class CSocket;

// Credential mechanisms the client answers.
enum HTTPClientMechanism {
    kHTTPAuthNTLM = 8,
    kHTTPAuthDigest = 128,
};

// Results besides a status number.
enum HTTPClientResult {
    kHTTPNotConnected = -1,  // no connection (or library request) was made
    kHTTPNotSent = -2,       // the request did not go out
    kHTTPNoHeader = -3,      // no response header arrived
    kHTTPBodyTooLarge = -5,  // the response body would pass the client's cap
};

class CHTTPClient {
public:
    CHostPort endpoint;
    CAuthInfo credentials;
    CHTTPClientRequest request;
    static constexpr int64_t kDefaultMaxBodyBytes = 268435456;

    int connectTimeout = 60;  // seconds
    int receiveTimeout = 60;  // seconds
    int redirectDepth = 0;
    int64_t maxBodyBytes = kDefaultMaxBodyBytes;  // a longer response body is refused
    std::unique_ptr<CSocket> socket;  // own-socket transport, made on first use
    void* session = nullptr;          // libcurl easy handle; null without a session
    std::string agent;
    int proxyType = -1;
    std::string proxy;                // "host:port" for proxy types 2 and 3
    std::string proxyUser;
    std::string proxyPassword;

    // With openSession, the library transport is opened with agent.
    explicit CHTTPClient(int openSession = 0, const char* agentName = nullptr);
    CHTTPClient(const CHTTPClient&) = delete;
    CHTTPClient& operator=(const CHTTPClient&) = delete;
    virtual ~CHTTPClient();

    // Performs the exchange: the status or a negative HTTPClientResult. The
    // raw header and the body are handed over through header and body (each
    // may be null; a pointer receives null when there is none; the caller
    // deletes what it gets). The library session serves when there is one
    // and a path is set; otherwise the own socket.
    virtual int Request(CStr** header, CStr** body, int connectSeconds, int receiveSeconds);
    virtual int RequestOverSocket(int connectSeconds, int receiveSeconds);
    virtual void OnCredentialsChanged() {}

    // (Re)opens the library session: direct access, no cached answers.
    int OpenSession(const char* agentName);
    // Takes "http://host[:port]/path", "https://..." or "host[:port]/path"
    // (SplitWebURL): sets the endpoint (default port 80, 443 for https),
    // the Host header and the path (WebRequestPath: no fragment, control
    // bytes and blanks escaped, "/" when none).
    void SetURL(const char* url);
    // Library transport only (type -1 leaves the setting): 1 and 4 the
    // system's proxy (from the environment), 2 an HTTP proxy, 3 a SOCKS
    // proxy, others direct. Type 4 makes user and password the NTLM
    // credentials; otherwise they log in to the proxy.
    void SetProxy(int type, const char* host, int port, const char* user, const char* password);
    // Sets If-Modified-Since (the library keeps no cache to bypass).
    void SetIfModifiedSince(int64_t time);

private:
    int RequestOverLibrary(int connectSeconds, int receiveSeconds);
    // A fresh connection to the endpoint (TLS when it says so).
    bool Connect();
    // Reads the response header (and the start of the body) into request;
    // 0 once one arrived, -1 when none did (or it passed the header limits),
    // 1 when the answer had no status line (the first block is all there is).
    int ReadHeader(CStr& rest);
    // Reads the body that follows the header; false when it would pass the cap.
    bool ReadBody(CStr& rest);
    bool ReadChunkedBody(CStr& rest);
    // Receives once into out (appending); false when nothing came.
    bool ReceiveSome(CStr& out, int32_t maxLength);
    int FollowRedirect(int status);
    // Sets the Authorization header that answers the Digest challenge of
    // the last response, after answered earlier answers (then only a stale
    // nonce is answered); false when it cannot be answered.
    bool AnswerDigest(int answered);
};

// Points *start past the "scheme://" of url (SplitWebURL) and gives the
// host's length (letters, digits, '-', '.' and '_' before '/', '\', '?',
// '#' or the port's ':') and the port (80, 443 for https, or the number
// after the last ':'). Returns whether the URL is https.
int ParseURLHost(const char* url, const char** start, int* hostLength, int* port);
// Host (without port) and path ("/" when none) of url; whether it is https.
int ParseURLParts(const char* url, CStr& host, CStr& path);
